// Keeping the whole reply in the record's two buffers.
#include "client/reply_buffer.h"

#include <algorithm>
#include <cstring>

#include "frame/fileref_record.h"
#include "frame/host_services.h"

namespace qor {

namespace {

// Usable room is one byte less than the buffer so a NUL always fits after the kept bytes, capped
// at longest_kept_reply; a 4096-byte buffer gives 4095. A missing buffer or a size of 1 or less
// gives 0, and every function below then does nothing or returns an empty view.
std::int32_t room_of(const fileref_record* record) {
    if (record == nullptr || record->buffer_a == nullptr || record->buffer_b == nullptr) return 0;
    std::int64_t room = std::min<std::int64_t>(record->buffer_size - 1, longest_kept_reply);
    return room > 0 ? static_cast<std::int32_t>(room) : 0;
}

}  // namespace

void reply_reset(file_context* context) {
    context->reply_length = 0;
    fileref_record* record = context->record;
    // reply_length is zeroed even when there are no buffers, so a later record with buffers starts
    // empty.
    if (room_of(record) == 0) return;
    record->buffer_a[0] = '\0';
    record->buffer_b[0] = '\0';
}

void reply_append(file_context* context, const char* bytes, std::int32_t length) {
    fileref_record* record = context->record;
    std::int32_t room = room_of(record);
    if (room == 0 || length <= 0) return;
    // A piece longer than the whole room keeps only its last `room` bytes: with room 4095 and
    // length 5000, `bytes` moves on by 905.
    if (length > room) {
        bytes += length - room;
        length = room;
    }
    // Clamping keeps every copy below inside the buffers even if reply_length was set out of
    // range.
    std::int32_t kept = std::clamp(context->reply_length, 0, room);
    // Old bytes leave from the front: kept 4000, length 200, room 4095 gives drop 105, so 3895
    // bytes stay and the new 200 land at 3895..4094, with the NUL at 4095.
    if (kept + length > room) {
        std::int32_t drop = kept + length - room;
        std::memmove(record->buffer_a, record->buffer_a + drop, kept - drop);
        std::memmove(record->buffer_b, record->buffer_b + drop, kept - drop);
        kept -= drop;
    }
    // Both buffers get the same bytes at the same offsets, and only buffer_a is upper-cased;
    // callers map a line found in one buffer to the other by its offset.
    std::memcpy(record->buffer_b + kept, bytes, length);
    std::memcpy(record->buffer_a + kept, bytes, length);
    uppercase_bytes(record->buffer_a + kept, length);
    context->reply_length = kept + length;
    record->buffer_a[context->reply_length] = '\0';
    record->buffer_b[context->reply_length] = '\0';
}

// The subtraction is done in 64 bits and floored at 0, so a count larger than the reply empties
// it.
void reply_drop_end(file_context* context, std::int64_t count) {
    fileref_record* record = context->record;
    if (room_of(record) == 0 || count <= 0) return;
    const std::int32_t kept = std::clamp(context->reply_length, 0, room_of(record));
    context->reply_length = static_cast<std::int32_t>(std::max<std::int64_t>(0, kept - count));
    record->buffer_a[context->reply_length] = '\0';
    record->buffer_b[context->reply_length] = '\0';
}

// The search runs over buffer_b, as received, so letter case must match `word` exactly; the view
// is rebuilt each pass because every cut shortens the reply.
void reply_drop_echoed_word(file_context* context, std::string_view word) {
    fileref_record* record = context->record;
    if (room_of(record) == 0 || word.empty()) return;
    std::int32_t length = std::clamp(context->reply_length, 0, room_of(record));
    std::size_t from = 0;
    for (;;) {
        const std::string_view kept(record->buffer_b, static_cast<std::size_t>(length));
        const std::size_t at = kept.find(word, from);
        if (at == std::string_view::npos) break;
        std::size_t end = at + word.size();
        while (end < kept.size() && kept[end] == '\r') ++end;
        // A match needs a line feed after it, so a word at the very end with no line feed yet
        // stays in the reply.
        const bool whole_line = (at == 0 || kept[at - 1] == '\n') && end < kept.size() && kept[end] == '\n';
        if (!whole_line) {
            from = at + 1;
            continue;
        }
        // The cut takes the word, its carriage returns and the line feed: at 10, an 8-byte word
        // and one CR give end 19 and cut 10. The search resumes at `at`, where the following line
        // now begins.
        const std::size_t cut = end + 1 - at;
        std::memmove(record->buffer_a + at, record->buffer_a + end + 1, kept.size() - end - 1);
        std::memmove(record->buffer_b + at, record->buffer_b + end + 1, kept.size() - end - 1);
        length -= static_cast<std::int32_t>(cut);
        from = at;
    }
    context->reply_length = length;
    record->buffer_a[length] = '\0';
    record->buffer_b[length] = '\0';
}

// Both views have the same length and stay valid until the reply next changes.
std::string_view reply_as_received(const file_context* context) {
    const fileref_record* record = context->record;
    if (room_of(record) == 0) return {};
    return {record->buffer_b, static_cast<std::size_t>(std::clamp(context->reply_length, 0, room_of(record)))};
}

std::string_view reply_upper(const file_context* context) {
    const fileref_record* record = context->record;
    if (room_of(record) == 0) return {};
    return {record->buffer_a, static_cast<std::size_t>(std::clamp(context->reply_length, 0, room_of(record)))};
}

}  // namespace qor
