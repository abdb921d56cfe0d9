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
// is unreadable.
#pragma once

#include <string_view>

#include "client/psftp_wildcards.h"

namespace qor {

// Whether `name` is one of the names `pattern` stands for, by sftp's rules.
wildcard_result openssh_wildcard_match(std::string_view pattern, std::string_view name);

}  // namespace qor
