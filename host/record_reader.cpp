// Reading records of V, F and S files, with and without an encoding.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "host/record_engine.h"
#include "host/temp_files.h"

namespace qor_host {

namespace {

constexpr std::size_t smallest_window = 64 * 1024;
const char empty_record[] = "";

}  // namespace

qor::status_code record_file::read(const void** record, std::int32_t* length) {
    if (failure_ != 0) return failure_;
    if (closed_) return fail(engine_status::not_open, path_ + " is closed", false);
    if (output_) return fail(engine_status::bad_request, path_ + " is open for output, not input", false);

    const bool converted = !encoding_name_.empty();
    const char* bytes = nullptr;
    std::size_t size = 0;
    qor::status_code status = 0;
    switch (layout_) {
        case record_layout::variable:
            status = converted ? read_variable_converted(&bytes, &size) : read_variable(&bytes, &size);
            break;
        case record_layout::fixed:
            status = read_fixed(&bytes, &size);
            break;
        case record_layout::stream: {
            const std::size_t wanted = *length > 0 ? static_cast<std::size_t>(*length) : lrecl_;
            status = converted ? read_stream_converted(wanted, &bytes, &size) : read_stream(wanted, &bytes, &size);
            break;
        }
    }
    if (status == engine_status::end_of_file) {
        *record = empty_record;
        *length = 0;
        return status;
    }
    if (status != 0) return status;
    if (size > static_cast<std::size_t>(INT32_MAX))
        return fail(engine_status::conversion_error, "a record of " + path_ + " is too long once converted", true);
    *record = bytes;
    *length = static_cast<std::int32_t>(size);
    return 0;
}

// Makes at least `wanted` unread bytes available, fewer only at the end of
// the file. The window grows with what is really read, not with the ask:
// it doubles when it is full of unread bytes, never beyond `most` (at least
// `wanted`), so a file far shorter than LRECL costs no more than its bytes.
qor::status_code record_file::fill(std::size_t wanted, std::size_t most) {
    most = std::max(most, wanted);
    while (available() < wanted && !at_end_) {
        if (end_ == window_.size()) {
            if (begin_ > 0) {
                std::memmove(window_.data(), window_.data() + begin_, available());
                end_ -= begin_;
                begin_ = 0;
            }
            if (end_ == window_.size()) {
                const std::size_t grown = std::max(smallest_window, std::min(window_.size() * 2, most));
                if (!window_.resize(grown))
                    return fail(engine_status::out_of_memory,
                                "no memory to read " + std::to_string(grown) + " bytes of " + path_, true);
            }
        }
        const ssize_t count = ::read(descriptor_, window_.data() + end_, window_.size() - end_);
        if (count < 0) {
            if (errno == EINTR) continue;
            return fail_system("read", errno);
        }
        if (count == 0)
            at_end_ = true;
        else
            end_ += static_cast<std::size_t>(count);
    }
    return 0;
}

// LRECL + 2 bytes always show the line end (CR LF) of a line that fits one
// record, so a longer line is cut without looking further. The bytes are
// read as far as the next line end only: short lines keep the window small
// whatever LRECL says.
qor::status_code record_file::read_variable(const char** record, std::size_t* length) {
    const std::size_t view = lrecl_ + 2;
    std::size_t scanned = 0;
    for (;;) {
        const std::size_t seen = std::min(available(), view);
        if (seen > scanned && std::memchr(unread() + scanned, '\n', seen - scanned) != nullptr) break;
        scanned = seen;
        if (seen >= view || at_end_) break;
        if (qor::status_code status = fill(available() + 1, view); status != 0) return status;
    }
    if (available() == 0) return engine_status::end_of_file;
    const char* start = unread();
    const auto* line_feed = static_cast<const char*>(std::memchr(start, '\n', std::min(available(), view)));
    if (line_feed != nullptr) {
        const std::size_t line = static_cast<std::size_t>(line_feed - start);
        std::size_t content = line;
        if (content > 0 && start[content - 1] == '\r') --content;
        if (content <= lrecl_) {
            *record = start;
            *length = content;
            begin_ += line + 1;
            if (content < line) ++tally_->crlf_line_ends;
            line_piece(content);
            line_ended();
            return 0;
        }
    }
    // A piece of a long line, or the last line of a file without its LF.
    const std::size_t piece = std::min(available(), lrecl_);
    *record = start;
    *length = piece;
    begin_ += piece;
    line_piece(piece);
    if (at_end_ && available() == 0) {
        line_ended();
        ++tally_->unended_last_lines;
    }
    return 0;
}

// The line end is found in the file's bytes; the line's content is converted
// into at most LRECL bytes of UTF-8. A line whose converted form is longer
// goes on in the next record.
qor::status_code record_file::read_variable_converted(const char** record, std::size_t* length) {
    converted_.clear();
    if (line_pending_) {
        // The last record filled LRECL exactly: its line end may come next.
        if (qor::status_code status = fill(2); status != 0) return status;
        const char* start = unread();
        if (available() >= 1 && start[0] == '\n') {
            begin_ += 1;
            line_pending_ = false;
        } else if (available() >= 2 && start[0] == '\r' && start[1] == '\n') {
            begin_ += 2;
            line_pending_ = false;
            ++tally_->crlf_line_ends;
        } else if (available() == 0) {
            line_pending_ = false;
            ++tally_->unended_last_lines;
        }
        if (!line_pending_) line_ended();  // the last record was the line's end
    }
    if (!line_pending_) {
        if (qor::status_code status = fill(1); status != 0) return status;
        if (available() == 0) return engine_status::end_of_file;
        converter_.reset();
    }

    // The line is converted as it is read, so the window holds little more
    // than one read's bytes however long the line.
    const std::size_t room = lrecl_;
    std::size_t wanted = 1;
    for (;;) {
        if (!converted_.empty() && converted_.size() >= room) {
            line_pending_ = true;
            break;
        }
        if (qor::status_code status = fill(wanted, lrecl_ + 2); status != 0) return status;
        const char* start = unread();
        const auto* line_feed = static_cast<const char*>(std::memchr(start, '\n', available()));
        std::size_t content = line_feed != nullptr ? static_cast<std::size_t>(line_feed - start) : available();
        // A CR before the LF belongs to the line end; one at the end of the
        // window may still be followed by the LF.
        if (content > 0 && start[content - 1] == '\r' && (line_feed != nullptr || !at_end_)) --content;
        const bool line_ends = line_feed != nullptr || at_end_;

        const conversion_result result = converter_.convert(start, content, converted_, room - converted_.size());
        begin_ += result.consumed;
        if (result.outcome == conversion_outcome::invalid)
            return fail(engine_status::conversion_error,
                        "a line of " + path_ + " holds bytes that are not " + encoding_name_, true);
        if (result.outcome == conversion_outcome::output_full) {
            line_pending_ = true;
            break;
        }
        if (result.outcome == conversion_outcome::incomplete && line_ends)
            return fail(engine_status::conversion_error,
                        "a line of " + path_ + " ends inside a character of " + encoding_name_, true);
        if (result.outcome == conversion_outcome::complete && line_ends) {
            if (line_feed != nullptr && content < static_cast<std::size_t>(line_feed - start))
                ++tally_->crlf_line_ends;
            if (line_feed == nullptr) ++tally_->unended_last_lines;
            begin_ = line_feed != nullptr ? static_cast<std::size_t>(line_feed + 1 - window_.data()) : end_;
            line_pending_ = false;
            break;
        }
        // The line goes on beyond the window: read further.
        wanted = available() + 1;
    }
    // A record that fills LRECL may still be the whole line: that is known
    // once the next read finds the line end.
    line_piece(converted_.size());
    if (!line_pending_) line_ended();
    *record = converted_.data();
    *length = converted_.size();
    return 0;
}

qor::status_code record_file::read_fixed(const char** record, std::size_t* length) {
    if (qor::status_code status = fill(lrecl_); status != 0) return status;
    if (available() == 0) return engine_status::end_of_file;
    const std::size_t size = std::min(available(), lrecl_);  // the last record may be short
    const char* start = unread();
    begin_ += size;
    if (encoding_name_.empty()) {
        *record = start;
        *length = size;
        return 0;
    }
    converted_.clear();
    converter_.reset();
    const conversion_result result = converter_.convert_all(start, size, converted_);
    if (result.outcome != conversion_outcome::complete)
        return fail(engine_status::conversion_error,
                    "a record of " + path_ + " holds bytes that are not whole characters of " + encoding_name_, true);
    *record = converted_.data();
    *length = converted_.size();
    return 0;
}

qor::status_code record_file::read_stream(std::size_t wanted, const char** record, std::size_t* length) {
    if (qor::status_code status = fill(wanted); status != 0) return status;
    if (available() == 0) return engine_status::end_of_file;
    const std::size_t size = std::min(available(), wanted);
    *record = unread();
    *length = size;
    begin_ += size;
    return 0;
}

// Up to `wanted` bytes of UTF-8; the conversion runs on across reads, so a
// character split by the window is completed by the next bytes.
qor::status_code record_file::read_stream_converted(std::size_t wanted, const char** record, std::size_t* length) {
    converted_.clear();
    std::size_t ask = 1;  // converted as read: the window stays small
    for (;;) {
        if (converted_.size() >= wanted) break;
        if (qor::status_code status = fill(ask, wanted); status != 0) return status;
        if (available() == 0) {
            if (converted_.empty()) return engine_status::end_of_file;
            break;
        }
        const conversion_result result =
            converter_.convert(unread(), available(), converted_, wanted - converted_.size());
        begin_ += result.consumed;
        if (result.outcome == conversion_outcome::invalid)
            return fail(engine_status::conversion_error, path_ + " holds bytes that are not " + encoding_name_, true);
        if (result.outcome == conversion_outcome::output_full) break;
        if (result.outcome == conversion_outcome::incomplete && at_end_)
            return fail(engine_status::conversion_error, path_ + " ends inside a character of " + encoding_name_, true);
        if (at_end_ && available() == 0) break;
        ask = available() + 1;
    }
    *record = converted_.data();
    *length = converted_.size();
    return 0;
}

}  // namespace qor_host
