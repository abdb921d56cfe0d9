// OpenSSH sftp's wildcards, as its "ls" (and get, put, rm) apply them to the
// names of a remote directory (the glob of OpenBSD that sftp carries).
// Measured against OpenSSH 9.2's sftp:
//   *      any run of bytes, none included, but never a leading "." ("*" does
//          not list ".hidden"; ".*" does)
//   ?      any one byte, never a leading "." (a two-byte UTF-8 letter needs "??")
//   [...]  one byte of the class, never a leading ".": single bytes and ranges
//          "a-z" ("c-a" matches nothing); "!" first negates ("^" is an ordinary
//          byte); "]" right after "[" or "[!" is a byte of the class; "\x" is x
//   \x     the byte x, outside a class too; a "\" at the end is dropped
// A "[" without its "]" is an ordinary byte. Letter case counts. No pattern
// is unreadable. sftp itself reads "\x" as x before its glob sees the
// pattern, keeping the "\" only before "*", "?", "[" and "\" ("[\!]" and
// "[a\]]" reach the glob as "[!]" and "[a]]").
#pragma once

#include <cstddef>
#include <string_view>

#include "client/psftp_wildcards.h"

namespace qor {

// Whether `name` is one of the names `pattern` stands for, by sftp's rules.
// A pattern longer than 1024 bytes matches nothing.
wildcard_result openssh_wildcard_match(std::string_view pattern, std::string_view name);

// The pattern sftp's glob receives for `pattern`: each "\x" read as x except
// before a byte the glob gives a meaning to; a "\" at the end dropped.
// Writes at most `room` bytes; returns the length it needs.
std::size_t openssh_glob_pattern(std::string_view pattern, char* out, std::size_t room);

}  // namespace qor
