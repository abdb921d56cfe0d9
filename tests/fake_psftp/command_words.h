// psftp's reading of a command line into words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fake_psftp {

// Blanks separate words; a double quote starts or ends quoting anywhere in a
// word; two double quotes stand for one literal quote, inside quotes or
// out; an unclosed quote ends at the line end. Nothing else is special.
std::vector<std::string> split_words(std::string_view line);

}  // namespace fake_psftp
