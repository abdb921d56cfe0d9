// psftp's wildcard rules (see the header for what was measured).
#include "client/psftp_wildcards.h"
#include "client/star_matching.h"

namespace qor {

namespace {

constexpr std::size_t none = std::string_view::npos;

unsigned char byte_at(std::string_view text, std::size_t at) { return static_cast<unsigned char>(text[at]); }

// One member of a class at `at`: "\x" or a byte. The position after it, or
// `none` when the pattern ends first.
std::size_t class_member(std::string_view pattern, std::size_t at, unsigned char* value) {
    if (at >= pattern.size()) return none;
    if (pattern[at] == '\\') {
        if (at + 1 >= pattern.size()) return none;
        *value = byte_at(pattern, at + 1);
        return at + 2;
    }
    *value = byte_at(pattern, at);
    return at + 1;
}

// The class that begins with "[" at `at`: whether `byte` belongs to it, and
// the position after its "]". `none` when the class is not closed.
std::size_t read_class(std::string_view pattern, std::size_t at, unsigned char byte, bool* member) {
    ++at;  // "["
    bool negated = false;
    if (at < pattern.size() && pattern[at] == '^') {
        negated = true;
        ++at;
    }
    bool found = false;
    for (;;) {
        if (at >= pattern.size()) return none;
        if (pattern[at] == ']') break;
        unsigned char low = 0;
        at = class_member(pattern, at, &low);
        if (at == none) return none;
        unsigned char high = low;
        // A range takes whatever follows its "-" as its end, "]" included.
        if (at + 1 < pattern.size() && pattern[at] == '-') {
            at = class_member(pattern, at + 1, &high);
            if (at == none) return none;
        }
        if (high < low) {
            const unsigned char swap = low;
            low = high;
            high = swap;
        }
        if (low <= byte && byte <= high) found = true;
    }
    *member = found != negated;
    return at + 1;
}

// Whether every element of the pattern can be read.
bool readable(std::string_view pattern) {
    for (std::size_t at = 0; at < pattern.size();) {
        if (pattern[at] == '\\') {
            if (at + 1 >= pattern.size()) return false;
            at += 2;
        } else if (pattern[at] == '[') {
            bool member = false;
            at = read_class(pattern, at, 0, &member);
            if (at == none) return false;
        } else {
            ++at;
        }
    }
    return true;
}

// Whether the element at `at` (not "*") takes `byte`; *next is the element
// after it.
bool element_takes(std::string_view pattern, std::size_t at, unsigned char byte, std::size_t* next) {
    switch (pattern[at]) {
        case '?':
            *next = at + 1;
            return true;
        case '[': {
            bool member = false;
            *next = read_class(pattern, at, byte, &member);
            return member;
        }
        case '\\':
            *next = at + 2;
            return byte_at(pattern, at + 1) == byte;
        default:
            *next = at + 1;
            return byte_at(pattern, at) == byte;
    }
}

bool wildcard_byte(char byte) { return byte == '*' || byte == '?' || byte == '['; }

}  // namespace

wildcard_result psftp_wildcard_match(std::string_view pattern, std::string_view name) {
    if (!readable(pattern)) return wildcard_result::bad_pattern;
    const bool matched = star_matches(pattern, name, [&](std::size_t at, unsigned char byte, std::size_t* next) {
        return element_takes(pattern, at, byte, next);
    });
    return matched ? wildcard_result::match : wildcard_result::no_match;
}

bool psftp_has_wildcard(std::string_view text) {
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\\') {
            ++at;
        } else if (wildcard_byte(text[at])) {
            return true;
        }
    }
    return false;
}

std::size_t psftp_exact_pattern(std::string_view name, char* out, std::size_t room) {
    std::size_t length = 0;
    const auto put = [&](char byte) {
        if (length < room) out[length] = byte;
        ++length;
    };
    for (std::size_t at = 0; at < name.size(); ++at) {
        const char byte = name[at];
        if (at + 1 == name.size()) {
            put('[');
            put('\\');
            put(byte);
            put(']');
        } else {
            if (wildcard_byte(byte) || byte == ']' || byte == '\\') put('\\');
            put(byte);
        }
    }
    return length;
}

bool psftp_pattern_may_match_line_feed(std::string_view pattern) {
    if (!readable(pattern)) return true;
    for (std::size_t at = 0; at < pattern.size();) {
        if (pattern[at] == '*') return true;
        std::size_t next = at;
        if (element_takes(pattern, at, '\n', &next)) return true;
        at = next;
    }
    return false;
}

std::size_t psftp_any_case_pattern(std::string_view name, const unsigned char* fold, char* out, std::size_t room) {
    std::size_t length = 0;
    const auto put = [&](char byte) {
        if (length < room) out[length] = byte;
        ++length;
    };
    for (std::size_t at = 0; at < name.size(); ++at) {
        const auto byte = static_cast<unsigned char>(name[at]);
        int members = 0;
        for (int other = 1; other < 256; ++other) {
            if (fold[other] == fold[byte] && other != '\n') ++members;
        }
        if (members <= 1 && at + 1 < name.size()) {
            if (wildcard_byte(static_cast<char>(byte)) || byte == ']' || byte == '\\') put('\\');
            put(static_cast<char>(byte));
            continue;
        }
        // Every member escaped: none can negate, make a range or end it. A
        // last byte is a class even alone, so that psftp reads a pattern.
        put('[');
        if (members <= 1) {
            put('\\');
            put(static_cast<char>(byte));
        }
        for (int other = 1; members > 1 && other < 256; ++other) {
            if (fold[other] != fold[byte] || other == '\n') continue;
            put('\\');
            put(static_cast<char>(other));
        }
        put(']');
    }
    return length;
}

}  // namespace qor
