// How psftp reads the words of a command line, and how a name is written so
// that psftp reads exactly it. Measured against psftp 0.78: blanks separate
// words; inside a word, a run of k double quotes stands for k/2 literal
// quotes (rounded down) and, when k is odd, one switch of quoting on or off;
// a blank inside quoting belongs to the word; backslashes and single quotes
// are ordinary bytes. So "\"\"\"\"" is the name "" (two quotes), never the
// name " in quotes.
#pragma once

#include <cstddef>
#include <string_view>

namespace qor {

// Writes `name` as one psftp word: inside double quotes with each quote
// doubled, except a name made of quotes alone, which is written bare (its
// quotes doubled), because quotes around it would merge with its own. The
// name must not be empty: no word stands for the empty name. Writes at most
// `room` bytes; returns the length the word needs.
std::size_t psftp_quote_word(std::string_view name, char* out, std::size_t room);

}  // namespace qor
