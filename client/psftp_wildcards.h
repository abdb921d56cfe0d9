// psftp's wildcards, as its "ls" (and mget, rm, mv) apply them to the names
// of a remote directory. Measured against psftp 0.78:
//   *      any run of bytes, none included; a leading "." too ("*" lists "." and "..")
//   ?      any one byte (a two-byte UTF-8 letter needs "??")
//   [...]  one byte of the class: single bytes and ranges "a-z" (either order,
//          "c-a" is "a-c"); "^" first negates ("!" is an ordinary byte); "-"
//          first is an ordinary byte; "]" right after "[" or "[^" ends an empty
//          class; "\x" is the byte x
//   \x     the byte x, outside a class too
// Letter case counts. A pattern psftp cannot read (a class without its "]",
// a range or "\" at the end) is an error: psftp then lists every name that
// reaches the error, so such a pattern matches nothing here.
// A text without an unescaped "*", "?" or "[" is no pattern: psftp lists it
// as a path, with each "\x" read as x.
#pragma once

#include <cstddef>
#include <string_view>

namespace qor {

enum class wildcard_result { match, no_match, bad_pattern };

// Whether `name` is one of the names `pattern` stands for, by psftp's rules.
wildcard_result psftp_wildcard_match(std::string_view pattern, std::string_view name);

// Whether psftp reads `text` as a pattern rather than as a path.
bool psftp_has_wildcard(std::string_view text);

// A pattern that stands for `name` alone and that psftp still reads as a
// pattern: every wildcard byte and "\" escaped, the last byte as a class of
// one ("my file.tx[\t]"). Writes at most `room` bytes; returns the length the
// pattern needs (more than `room` when it did not fit). An empty name gives 0.
std::size_t psftp_exact_pattern(std::string_view name, char* out, std::size_t room);

// Whether a name holding a line feed could be among the names `pattern`
// stands for (a pattern psftp cannot read counts as one that could). When
// not, psftp's listing of the pattern prints whole lines of whole names only.
bool psftp_pattern_may_match_line_feed(std::string_view pattern);

// A pattern that stands for the names `fold` makes equal to `name` and for
// no other: each byte that shares its folded form (fold[byte], for all 256
// bytes) with others a class of all of them ("d-1.c" gives
// "[\d\D]-1.[\c\C]" with ASCII letters folded), other wildcard bytes and
// "\" escaped, and a last
// byte without others a class of one. Same room and result as
// psftp_exact_pattern.
std::size_t psftp_any_case_pattern(std::string_view name, const unsigned char* fold, char* out, std::size_t room);

}  // namespace qor
