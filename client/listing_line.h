// One line of the client's directory listing.
#pragma once

#include <cstdint>
#include <string_view>

namespace qor {

// A long listing line: permissions, links, owner, group, size, month, day,
// time or year, one blank, then the name (which may hold blanks, and may
// begin or end with them). Gives the name, which is empty when the line ends
// right after that blank (the client splits a name that begins with a line
// feed so), and the type letter the permissions begin with, in lower case
// ('-' file, 'd' directory, 'l' symbolic link, ...). The links field is a
// number, or `unknown_links` when that is not empty (OpenSSH's sftp prints
// "?" there).
// When `size` is given it receives the size field (-1 when it does not fit
// 63 bits).
bool parse_long_listing_line(std::string_view line, std::string_view* name, char* type,
                             std::string_view unknown_links = {}, std::int64_t* size = nullptr);
inline bool is_long_listing_line(std::string_view line, std::string_view unknown_links = {}) {
    std::string_view name;
    char type = 0;
    return parse_long_listing_line(line, &name, &type, unknown_links);
}

}  // namespace qor
