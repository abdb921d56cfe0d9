// OpenSSH sftp's reading of a command line into words (its makeargv), as
// measured against sftp 9.2: blanks separate words; double or single quotes
// group; inside quotes "\" before the quote or a backslash takes it
// literally (any other "\" stays), and "*", "?" and "[" are literal; outside
// quotes "\x" is x, literal for the wildcards too; a "\" at the end is
// dropped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fake_psftp {

struct sftp_word {
    std::string text;     // the bytes the word stands for
    std::string pattern;  // the same as a glob pattern: literal wildcard bytes and backslashes escaped
    bool has_wildcard = false;  // a "*", "?" or "[" outside quotes and unescaped
};

// False (and no words) for a quote that is never closed.
bool split_sftp_words(std::string_view line, std::vector<sftp_word>* words);

// Whether `name` is one of the names the glob pattern stands for (OpenBSD's
// glob, as sftp applies it: no leading "." unless written, "!" negates a
// class, "^" is an ordinary byte, one byte per "?").
bool sftp_glob_match(const std::string& pattern, const std::string& name);

}  // namespace fake_psftp
