// The two checks of line_feed_check.h.
#include "client/line_feed_check.h"

#include <cstring>

#include "client/client_dialect.h"
#include "client/list_remote_directory.h"
#include "client/listing_line.h"
#include "client/reply_lines.h"
#include "frame/host_services.h"

namespace qor {

namespace {

// Uppercases the line into a stack copy of line_gatherer::longest_line bytes, so it relies on
// lines no longer than that. It then checks the dialect's general refusal lines before the
// listing-specific starts.
bool is_probe_refusal(const client_dialect& dialect, std::string_view line) {
    char upper[line_gatherer::longest_line];
    for (std::size_t at = 0; at < line.size(); ++at) {
        const char byte = line[at];
        upper[at] = upper_ascii(byte);
    }
    const std::string_view upper_line(upper, line.size());
    if (is_refusal_line(dialect, upper_line)) return true;
    for (std::string_view start : dialect.listing_refusal_starts) {
        if (starts_with(upper_line, start)) return true;
    }
    return false;
}

}  // namespace

// ---- psftp's probe

void line_feed_names::feed(std::string_view bytes) {
    // Bytes may arrive in any chunks; the gatherer hands over each complete line, flagging one too
    // long to hold.
    lines_.feed(bytes, [this](std::string_view line, bool overflow) { take_line(line, overflow); });
}

void line_feed_names::take_line(std::string_view line, bool overflow) {
    if (overflow) return;  // no entry makes such a line
    const client_dialect& dialect = dialect_of(context_);
    if (!is_long_listing_line(line, dialect.unknown_links)) {
        // Before the first entry only the header and a refusal can come:
        // every later line is part of a name.
        if (!entries_seen_ && is_probe_refusal(dialect, line)) refused_ = true;
        return;
    }
    // From the first entry on, no line is tested as a refusal again.
    entries_seen_ = true;
    // After a failed allocation, lines still count as entries seen but are no longer recorded.
    if (memory_failure_ != 0) return;
    // A line too long for an entry is not indexed; only the fact that one appeared is kept, so
    // judge cannot count its copies.
    if (line.size() > static_cast<std::size_t>(listing_text_size)) {
        long_line_seen_ = true;
        return;
    }
    // The entry's type field counts the line's copies (at most 127: beyond,
    // every copy is doubted).
    if (listing_entry* seen = index_.find(line); seen != nullptr) {
        if (seen->type < 127) ++seen->type;
        return;
    }
    // A line not yet seen becomes a new indexed entry; failing to make or index it stops all
    // further recording.
    listing_entry* entry = make_listing_entry(context_, line.data(), static_cast<std::int32_t>(line.size()), 1);
    if (entry == nullptr || !index_.add(entry)) memory_failure_ = status::entry_not_allocated;
}

// Each probe copy of a line is used up by one judgment. A line the probe saw twice has type 2: it
// is doubtful on its first judgment (2 to 1) and its second (1 to 0), then an entry. A line the
// probe never saw is an entry.
line_role line_feed_names::judge(std::string_view line, bool entry_shaped, std::string_view) {
    // A line of no entry's shape is the rest of the name before it.
    if (!entry_shaped) return line_role::continuation;
    if (line.size() > static_cast<std::size_t>(listing_text_size)) {
        // With no copy count for such lines, any long line in the probe makes every long line
        // doubtful.
        return long_line_seen_ ? line_role::doubtful : line_role::entry;
    }
    listing_entry* probed = index_.find(line);
    if (probed == nullptr || probed->type == 0) return line_role::entry;
    if (probed->type < 127) --probed->type;
    return line_role::doubtful;
}

// ---- sftp's second listing

short_listing_lines::~short_listing_lines() {
    // Reads the pool from the context instead of calling listing_pool, so the destructor frees
    // only what grow allocated from an existing pool.
    host_pool* pool = context_->listing_pool;
    if (pool == nullptr) return;
    if (text_ != nullptr) host().pool_free(pool, text_);
    if (ends_ != nullptr) host().pool_free(pool, ends_);
}

void short_listing_lines::feed(std::string_view bytes) {
    lines_.feed(bytes, [this](std::string_view line, bool overflow) { take_line(line, overflow); });
}

bool short_listing_lines::grow(std::int64_t bytes_needed) {
    host_pool* pool = listing_pool(context_);
    if (pool == nullptr) return false;
    // Text capacity starts at 16384 and doubles until the line fits. With 16000 bytes held and
    // 1000 more needed, 16384 becomes 32768; the old bytes are copied before the old block is
    // freed.
    if (text_size_ + bytes_needed > text_capacity_) {
        std::int64_t capacity = text_capacity_ == 0 ? 16384 : text_capacity_ * 2;
        while (capacity < text_size_ + bytes_needed) capacity *= 2;
        auto* text = static_cast<char*>(host().pool_allocate(pool, capacity, not_zeroed));
        if (text == nullptr) return false;
        if (text_size_ > 0) std::memcpy(text, text_, static_cast<std::size_t>(text_size_));
        if (text_ != nullptr) host().pool_free(pool, text_);
        text_ = text;
        text_capacity_ = capacity;
    }
    // grow runs before each stored line, so one free slot in ends_ is all a line needs; capacity
    // starts at 1024 and doubles.
    if (count_ == ends_capacity_) {
        const std::uint32_t capacity = ends_capacity_ == 0 ? 1024 : ends_capacity_ * 2;
        auto* ends = static_cast<std::uint32_t*>(
            host().pool_allocate(pool, static_cast<std::int64_t>(capacity) * sizeof(std::uint32_t), not_zeroed));
        if (ends == nullptr) return false;
        if (count_ > 0) std::memcpy(ends, ends_, count_ * sizeof(std::uint32_t));
        if (ends_ != nullptr) host().pool_free(pool, ends_);
        ends_ = ends;
        ends_capacity_ = capacity;
    }
    return true;
}

void short_listing_lines::take_line(std::string_view line, bool overflow) {
    // The terminal's echo of the sync line (see reply_buffer.h) is no name.
    if (line == std::string_view(context_->sync_word, static_cast<std::size_t>(context_->sync_word_length))) return;
    // The command's echo is skipped only before the first other line. A later line equal to the
    // command is kept as a name.
    if (!past_echo_ && is_echo_of(line, command_)) return;
    past_echo_ = true;
    if (memory_failure_ != 0) return;
    // Line ends are stored as 32-bit offsets, so the total text may not pass UINT32_MAX.
    if (overflow || text_size_ + static_cast<std::int64_t>(line.size()) > UINT32_MAX) {
        disagreed_ = true;  // a line no name makes: nothing can be paired with it
        return;
    }
    if (!grow(static_cast<std::int64_t>(line.size()))) {
        memory_failure_ = status::entry_not_allocated;
        return;
    }
    if (!line.empty()) std::memcpy(text_ + text_size_, line.data(), line.size());
    text_size_ += static_cast<std::int64_t>(line.size());
    // ends_ holds each line's end offset, and a line begins where the previous one ends. For "ab"
    // then "cde", ends_ is 2, 5, and line_at(1) is the bytes from 2 to 5.
    ends_[count_++] = static_cast<std::uint32_t>(text_size_);
}

std::string_view short_listing_lines::line_at(std::uint32_t at) const {
    const std::uint32_t begin = at == 0 ? 0 : ends_[at - 1];
    return std::string_view(text_ + begin, ends_[at] - begin);
}

// Long-listing lines are paired in order with the short names. A shaped line whose parsed name
// equals the next short name is an entry. Otherwise it is a continuation, and disagreement is
// recorded only when the whole line differs from that short line. Running out of short names is
// also disagreement.
line_role short_listing_lines::judge(std::string_view line, bool entry_shaped, std::string_view name) {
    if (next_ >= count_) {
        disagreed_ = true;
        return line_role::continuation;
    }
    const std::string_view short_line = line_at(next_++);
    if (entry_shaped && name == short_line) return line_role::entry;
    if (line != short_line) disagreed_ = true;
    return line_role::continuation;
}

}  // namespace qor
