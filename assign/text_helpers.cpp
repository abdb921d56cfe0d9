// Byte-string helpers with explicit lengths.
#include "assign/text_helpers.h"

#include <cstring>

namespace qor {

std::int32_t unquote_text(char* text, std::int32_t length) {
    if (text == nullptr || length <= 0) return 0;
    const char quote = text[0];
    const std::int32_t last = length - 1;  // the closing quote, dropped
    std::int32_t out = 0;
    for (std::int32_t in = 1; in < last; ++in) {
        text[out++] = text[in];
        // A doubled quote is copied once and its twin skipped: 'it''s' (length 7) becomes it's
        // with length 4.
        if (text[in] == quote && in + 1 < last && text[in + 1] == quote) ++in;
    }
    // out never passes last, so the NUL stays inside the original bytes.
    text[out] = '\0';
    return out;
}

std::int32_t find_text(const char* data, std::int32_t data_length, const char* pattern, std::int32_t pattern_length) {
    if (pattern == nullptr) return 0;
    // A negative length means a NUL-terminated pattern, measured here.
    if (pattern_length < 0) pattern_length = static_cast<std::int32_t>(std::strlen(pattern));
    if (pattern_length == 0) return 0;
    if (data == nullptr || data_length <= 0 || pattern_length > data_length) return -1;
    // Tries every start position in turn, comparing the whole pattern at each.
    for (std::int32_t at = 0; at <= data_length - pattern_length; ++at) {
        if (std::memcmp(data + at, pattern, static_cast<std::size_t>(pattern_length)) == 0) return at;
    }
    return -1;
}

std::int32_t find_byte(const char* data, std::int32_t length, char byte) {
    if (data == nullptr) return -1;
    // A zero or negative length finds nothing and gives -1.
    for (std::int32_t at = 0; at < length; ++at) {
        if (data[at] == byte) return at;
    }
    return -1;
}

}  // namespace qor
