// What the front end tells its user: "ERROR:", "WARNING:" and "NOTE:" lines
// on standard error, and the statement line with a marker under the part
// that is at fault.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qor_front {

struct program;

void error_line(std::string_view text);
void warning_line(std::string_view text);
void note_line(std::string_view text);

// Shows the program line that holds [offset, offset + length) of the
// program's source, with its line number, and "^" under that part. A
// password given with -pw is shown masked, the marker still under its part.
void show_marker(const program& p, std::size_t offset, std::size_t length);
// The same for a statement after macro substitution: `text` is the statement
// as substituted, `first_line` the program line it begins on.
void show_substituted_marker(const std::string& program_name, std::size_t first_line, const std::string& text,
                             std::size_t offset, std::size_t length);

// The line number (from 1) of an offset.
std::size_t line_of(const std::string& source, std::size_t offset);

}  // namespace qor_front
