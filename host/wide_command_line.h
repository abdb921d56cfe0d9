// The launcher's command line: UTF-8 bytes to the wide text the "exec"
// request carries and back, and the split into program and arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor_host {

// UTF-8 to UTF-16, up to the first NUL (or the end). A byte that is not part
// of valid UTF-8 becomes the lone surrogate U+DC00 + byte, so that
// narrow_text() gives back exactly the bytes given (names are bytes).
std::u16string widen_text(std::string_view bytes);

// UTF-16 to UTF-8, up to the first NUL. Lone surrogates U+DC80..U+DCFF give
// back their byte; any other lone surrogate makes the text unusable.
std::optional<std::string> narrow_text(const char16_t* text, std::size_t limit);

// Splits a command line as the launcher reads it (client/command_words.h):
// blanks (space, tab) separate words, a double quote starts or ends a group
// in which blanks are kept, and inside a group two double quotes stand for
// one. A group may be empty ("" gives an empty word). No other character is
// special: backslashes are path characters.
std::vector<std::string> split_command_line(std::string_view line);

}  // namespace qor_host
