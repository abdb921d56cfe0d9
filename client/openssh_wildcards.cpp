// OpenSSH sftp's wildcards (see the header for the measured rules).
#include "client/openssh_wildcards.h"

#include <cstddef>

#include "client/star_matching.h"

namespace qor {

namespace {

// A class that begins at pattern[at] (just after its "["). Sets *end to the
// index after its "]" and answers whether `byte` is in it; false with *end
// unchanged when the class has no "]".
bool class_holds(std::string_view pattern, std::size_t at, unsigned char byte, std::size_t* end, bool* closed) {
    *closed = false;
    bool negated = false;
    if (at < pattern.size() && pattern[at] == '!') {
        negated = true;
        ++at;
    }
    bool found = false;
    bool first = true;
    while (at < pattern.size()) {
        if (pattern[at] == ']' && !first) {
            *end = at + 1;
            *closed = true;
            return found != negated;
        }
        first = false;
        unsigned char low = static_cast<unsigned char>(pattern[at]);
        if (low == '\\' && at + 1 < pattern.size()) low = static_cast<unsigned char>(pattern[++at]);
        ++at;
        if (at + 1 < pattern.size() && pattern[at] == '-' && pattern[at + 1] != ']') {
            unsigned char high = static_cast<unsigned char>(pattern[at + 1]);
            at += 2;
            if (high == '\\' && at < pattern.size()) high = static_cast<unsigned char>(pattern[at++]);
            if (low <= byte && byte <= high) found = true;
            continue;
        }
        if (low == byte) found = true;
    }
    return false;
}

// Whether the pattern element at pattern[p] takes `byte`; *next is the
// index after the element.
bool element_takes(std::string_view pattern, std::size_t p, unsigned char byte, std::size_t* next) {
    const char token = pattern[p];
    if (token == '?') {
        *next = p + 1;
        return true;
    }
    if (token == '[') {
        std::size_t end = 0;
        bool closed = false;
        const bool holds = class_holds(pattern, p + 1, byte, &end, &closed);
        if (closed) {
            *next = end;
            return holds;
        }
        // No "]": the "[" is an ordinary byte.
        *next = p + 1;
        return byte == '[';
    }
    if (token == '\\' && p + 1 < pattern.size()) {
        *next = p + 2;
        return static_cast<unsigned char>(pattern[p + 1]) == byte;
    }
    *next = p + 1;
    return static_cast<unsigned char>(token) == byte;
}

// sftp reads a "\x" outside quotes as x, and keeps the "\" only before a
// byte its glob gives a meaning to.
bool glob_keeps_escape(char byte) { return byte == '*' || byte == '?' || byte == '[' || byte == '\\'; }

}  // namespace

std::size_t openssh_glob_pattern(std::string_view pattern, char* out, std::size_t room) {
    std::size_t length = 0;
    const auto put = [&](char byte) {
        if (length < room) out[length] = byte;
        ++length;
    };
    for (std::size_t at = 0; at < pattern.size(); ++at) {
        if (pattern[at] != '\\') {
            put(pattern[at]);
        } else if (at + 1 < pattern.size()) {
            if (glob_keeps_escape(pattern[at + 1])) put('\\');
            put(pattern[++at]);
        }
    }
    return length;
}

wildcard_result openssh_wildcard_match(std::string_view raw_pattern, std::string_view name) {
    char glob[1024];
    const std::size_t length = openssh_glob_pattern(raw_pattern, glob, sizeof glob);
    if (length > sizeof glob) return wildcard_result::no_match;
    std::string_view pattern(glob, length);
    // A leading "." is matched only by a "." written first.
    if (!name.empty() && name.front() == '.' && (pattern.empty() || pattern.front() != '.')) {
        return wildcard_result::no_match;
    }
    const bool matched = star_matches(pattern, name, [&](std::size_t at, unsigned char byte, std::size_t* next) {
        return element_takes(pattern, at, byte, next);
    });
    return matched ? wildcard_result::match : wildcard_result::no_match;
}

}  // namespace qor
