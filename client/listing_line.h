// One line of the client's directory listing.
#pragma once

#include <string_view>

namespace qor {

// A long listing line: permissions, links, owner, group, size, month, day,
// time or year, one blank, then the name (which may hold blanks, and may
// begin or end with them). Gives the name.
bool parse_long_listing_line(std::string_view line, std::string_view* name);
inline bool is_long_listing_line(std::string_view line) {
    std::string_view name;
    return parse_long_listing_line(line, &name);
}

// The name of a line in any other form: its last blank-separated word.
std::string_view last_word(std::string_view line);

}  // namespace qor
