// How OpenSSH's sftp reads the words of a command line, and how a name or a
// pattern is written so that it reads exactly it. Measured against OpenSSH
// 9.2's sftp: blanks separate words; inside double quotes a blank belongs to
// the word, "\"" stands for a quote, "\\" for a backslash, and "*", "?" and
// "[" are literal (get, put, ls, rm and rename expand them only outside
// quotes); outside quotes "\x" stands for x, keeping x literal for the
// wildcards; a single quote also opens quoting.
#pragma once

#include <cstddef>
#include <string_view>

namespace qor {

// Writes `name` as one sftp word read literally: inside double quotes, each
// quote and backslash after a backslash. The name must not be empty. Writes
// at most `room` bytes; returns the length the word needs.
std::size_t openssh_quote_word(std::string_view name, char* out, std::size_t room);

// Writes a pattern as one sftp word whose wildcards sftp expands: no
// quotes; a blank or a quote gets a backslash; a "\x" of the pattern (x
// taken literally) stays "\x"; a "\" at its end is dropped, as sftp drops it.
std::size_t openssh_quote_pattern(std::string_view pattern, char* out, std::size_t room);

// Bytes sftp's line editor gives a meaning of their own (TAB completes a
// name, ^A moves the cursor, ESC begins a key sequence, ...): no control
// byte and no DEL can be sent inside a name.
bool openssh_sendable_byte(unsigned char byte);

}  // namespace qor
