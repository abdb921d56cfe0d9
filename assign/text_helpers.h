// Byte-string helpers with explicit lengths, used throughout the module.
#pragma once

#include <cstdint>

namespace qor {

struct text_piece {
    const char* text;
    std::int32_t length;
};

// Strips a quoted value in place: drops the first (quote) and last byte, turns
// each doubled quote into one, NUL-terminates; returns the new length.
std::int32_t unquote_text(char* text, std::int32_t length);
// First index of `pattern` in `data`, or -1. A negative pattern_length means
// the pattern is NUL-terminated; an empty or null pattern is found at 0.
std::int32_t find_text(const char* data, std::int32_t data_length, const char* pattern,
                       std::int32_t pattern_length);
// First index of `byte`, or -1 (also for null data).
std::int32_t find_byte(const char* data, std::int32_t length, char byte);

}  // namespace qor
