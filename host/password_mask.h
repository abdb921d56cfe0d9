// Finding the password given to the client with "-pw VALUE" in a text that
// is about to be shown, so that it can be masked. The value is the word the
// launcher would hand the client (client/command_words.h: blanks separate,
// double quotes group, "" inside a group is one quote); a value in single
// quotes, as a shell user writes it, runs to the closing quote.
//
// Two kinds of text: a line such as a message or a command line, read as it
// stands; and program text, whose quoted strings are read with their doubled
// quotes undone (the option OPTIONS='-pw a''b' gives psftp "a'b"), so the
// span found covers the password exactly as it was typed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qor_host {

// What a password is shown as.
inline constexpr std::string_view password_mask = "****";

// [begin, end) of a text; spans are returned in order and never overlap.
struct text_span {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The -pw values in a message or command line.
std::vector<text_span> password_spans(std::string_view text);
// The -pw values in program text (statements, comments skipped).
std::vector<text_span> program_password_spans(std::string_view text);

// The text with each span replaced by the mask.
std::string mask_spans(std::string_view text, const std::vector<text_span>& spans);
std::string mask_passwords(std::string_view text);
std::string mask_program_passwords(std::string_view text);

}  // namespace qor_host
