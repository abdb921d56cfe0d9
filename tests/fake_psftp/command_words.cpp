/*
 * Splits a command line into words the way psftp reads them, taking the quotes off as it goes.
 */
#include "tests/fake_psftp/command_words.h"

namespace fake_psftp {

std::vector<std::string> split_words(std::string_view line) {
    std::vector<std::string> words;
    std::size_t at = 0;
    for (;;) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        if (at >= line.size()) break;
        std::string word;
        bool quoted = false;
        while (at < line.size() && (quoted || (line[at] != ' ' && line[at] != '\t'))) {
            // Doubled quotes give a literal quote even outside quoting, so a word typed as ""
            // yields a one-char word holding a quote, not an empty word.
            if (line[at] == '"') {
                if (at + 1 < line.size() && line[at + 1] == '"') {
                    word += '"';
                    at += 2;
                    continue;
                }
                quoted = !quoted;
                ++at;
                continue;
            }
            word += line[at++];
        }
        words.push_back(std::move(word));
    }
    return words;
}

}  // namespace fake_psftp
