/*
 * Splits a command line into sftp_word records and matches glob patterns against names. Each
 * record holds the bytes the word stands for, the same bytes as an escaped pattern, and whether it
 * has an unquoted wildcard. split_sftp_words walks the line once, carrying the open quote as its
 * state. sftp_glob_match rewrites the pattern before handing it to fnmatch.
 */
#include "tests/fake_psftp/openssh_words.h"

#include <fnmatch.h>

namespace fake_psftp {

namespace {

bool is_wildcard(char byte) { return byte == '*' || byte == '?' || byte == '['; }
bool is_blank(char byte) { return byte == ' ' || byte == '\t'; }

void add_literal(sftp_word& word, char byte) {
    word.text += byte;
    // Literal bytes go into pattern escaped, so a quoted "*" matches only a name "*".
    if (is_wildcard(byte) || byte == '\\') word.pattern += '\\';
    word.pattern += byte;
}

}  // namespace

bool split_sftp_words(std::string_view line, std::vector<sftp_word>* words) {
    words->clear();
    std::size_t at = 0;
    for (;;) {
        while (at < line.size() && is_blank(line[at])) ++at;
        if (at >= line.size()) return true;
        sftp_word word;
        char quote = 0;
        // Blanks inside quotes stay in the word, and quotes may begin mid-word, so a"b c" gives
        // "ab c".
        while (at < line.size() && (quote != 0 || !is_blank(line[at]))) {
            const char byte = line[at++];
            if (quote != 0) {
                if (byte == quote) {
                    quote = 0;
                } else if (byte == '\\' && at < line.size() && (line[at] == quote || line[at] == '\\')) {
                    add_literal(word, line[at++]);
                } else {
                    add_literal(word, byte);
                }
            } else if (byte == '"' || byte == '\'') {
                quote = byte;
            } else if (byte == '\\') {
                // A "\" at the very end adds nothing.
                if (at < line.size()) add_literal(word, line[at++]);
            } else {
                word.text += byte;
                word.pattern += byte;
                if (is_wildcard(byte)) word.has_wildcard = true;
            }
        }
        if (quote != 0) {
            words->clear();
            return false;
        }
        words->push_back(std::move(word));
    }
}

bool sftp_glob_match(const std::string& pattern, const std::string& name) {
    // fnmatch reads "[^" as a negation; sftp's glob takes "^" literally.
    std::string translated;
    for (std::size_t at = 0; at < pattern.size(); ++at) {
        translated += pattern[at];
        if (pattern[at] == '\\' && at + 1 < pattern.size()) {
            translated += pattern[++at];
        } else if (pattern[at] == '[' && at + 1 < pattern.size() && pattern[at + 1] == '^') {
            translated += "\\^";
            ++at;
        }
    }
    // FNM_PERIOD lets a leading "." in the name match only a literal "." in the pattern, so "*"
    // does not match ".profile".
    return fnmatch(translated.c_str(), name.c_str(), FNM_PERIOD) == 0;
}

}  // namespace fake_psftp
