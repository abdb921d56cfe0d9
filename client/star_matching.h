// The matching loop both clients' wildcards share: "*" takes any run of
// bytes, every other element of the pattern one byte, as the client's own
// rule for that element says.
#pragma once

#include <cstddef>
#include <string_view>

namespace qor {

// `takes(at, byte, &next)` says whether the element at `at` takes `byte`
// and where the next element begins. Greedy, returning to the last "*" on a
// mismatch: each "*" met later supersedes the earlier one, so the work
// stays bounded by the pattern's length times the name's.
template <class ElementTakes>
bool star_matches(std::string_view pattern, std::string_view name, ElementTakes takes) {
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star_p = none;
    std::size_t star_n = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star_p = ++p;
            star_n = n;
            continue;
        }
        std::size_t next = 0;
        if (p < pattern.size() && takes(p, static_cast<unsigned char>(name[n]), &next)) {
            p = next;
            ++n;
            continue;
        }
        if (star_p == none) return false;
        p = star_p;
        n = ++star_n;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace qor
