// Cutting a program's text into statements: ";" ends a statement outside
// quotes, /* ... */ is a comment, a statement that begins with "*" is a
// comment up to its ";".
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/frontend/program.h"

namespace qor_front {

struct statement_text {
    std::size_t offset = 0;  // of its first byte in the program
    std::string text;        // comments blanked, the ";" not included
};

// Comments become blanks of the same length, so offsets stay true.
std::vector<statement_text> split_statements(const std::string& source, std::vector<syntax_error>& errors);

}  // namespace qor_front
