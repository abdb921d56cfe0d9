// How the launcher splits a client command line into words. The module
// reads its options by this rule to find a password, and the host's launcher
// and front end use the same rule, so all of them agree on where a word
// begins and ends.
//
// Blanks (space, tab) separate words; a double quote starts or ends a group
// in which blanks are kept, and inside a group two double quotes stand for
// one. A group may be empty ("" gives an empty word). No other character is
// special. Header only, no allocation: the module includes it too.
#pragma once

#include <cstddef>
#include <string_view>

namespace qor {

// Where a word lies in the line: [begin, end).
struct command_word_extent {
    std::size_t begin = 0;
    std::size_t end = 0;
};

constexpr bool is_command_blank(char c) { return c == ' ' || c == '\t'; }

// Reads the word that begins at or after `at`: calls byte(c) for each byte
// of its value, sets `extent` and moves `at` past the word. False when only
// blanks remain.
template <class Byte>
constexpr bool next_command_word(std::string_view line, std::size_t& at, command_word_extent& extent, Byte&& byte) {
    while (at < line.size() && is_command_blank(line[at])) ++at;
    if (at >= line.size()) return false;
    extent.begin = at;
    bool grouped = false;
    for (; at < line.size(); ++at) {
        const char c = line[at];
        if (c == '"') {
            if (grouped && at + 1 < line.size() && line[at + 1] == '"') {
                byte('"');
                ++at;
            } else {
                grouped = !grouped;
            }
        } else if (is_command_blank(c) && !grouped) {
            break;
        } else {
            byte(c);
        }
    }
    extent.end = at;
    return true;
}

// Calls visit(word) for each word of `line`, its value in a buffer of
// `capacity` bytes (a longer value is cut there).
template <std::size_t capacity, class Visit>
void for_each_command_word(std::string_view line, Visit&& visit) {
    char word[capacity];
    std::size_t size = 0;
    std::size_t at = 0;
    command_word_extent extent;
    while (next_command_word(line, at, extent, [&](char c) {
        if (size < capacity) word[size++] = c;
    })) {
        visit(std::string_view(word, size));
        size = 0;
    }
}

}  // namespace qor
