// Text substitution before a statement is parsed, as a host user knows it:
//
//   %let conn = host='127.0.0.1' user='u';   defines &conn (the rest of the statement, trimmed)
//   filename f sftp "&dir/data.txt" &conn;    &name (or &name. before text) is replaced
//   %let dir = %sysget(REMOTE_DIR);           %sysget(NAME) gives an environment variable
//
// References resolve in plain text and inside double quotes, never inside
// single quotes, so a single-quoted value always stays exactly as typed.
//
// A variable holds at most 16 MiB, all of them together at most 64 MiB, and
// substitution never makes a statement longer than 16 MiB: a program that
// doubles a variable in a loop, or fills one variable after another, fails
// with a clear error instead of taking all memory.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace qor_front {

inline constexpr std::size_t longest_macro_text = 16 * 1024 * 1024;
inline constexpr std::size_t longest_macro_total = 64 * 1024 * 1024;

class macro_table {
public:
    // A "%let" statement: defines its variable and returns true; false with
    // `error` set for a malformed one. Not a "%let": returns false, error empty.
    bool define(const std::string& statement, std::string& error, std::size_t& error_offset);
    // The text with every reference replaced; none when a reference cannot be
    // resolved (error and its offset in `text` set).
    std::optional<std::string> expand(const std::string& text, std::string& error, std::size_t& error_offset,
                                      std::size_t& error_length) const;

private:
    std::map<std::string, std::string> values_;  // names upper-cased
    std::size_t total_ = 0;                      // the bytes of every value
};

}  // namespace qor_front
