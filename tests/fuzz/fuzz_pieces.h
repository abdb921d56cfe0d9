// Cutting a driver's bytes into the pieces its input chooses, as the
// client's output arrives in reads of any size.
#pragma once

#include <cstddef>
#include <string_view>

namespace qor_fuzz {

// Hands `bytes` to `take` in pieces whose lengths are the bytes of
// `lengths`, used in turn (0 is an empty piece); the rest, if any, as one
// last piece. No lengths: one piece. Bounded: each round takes bytes off,
// or is one of at most `lengths.size()` empty pieces in a row.
template <class Take>
void in_pieces(std::string_view bytes, std::string_view lengths, Take&& take) {
    if (lengths.empty()) {
        take(bytes);
        return;
    }
    std::size_t at = 0;
    std::size_t turn = 0;
    std::size_t empty_in_a_row = 0;
    while (at < bytes.size() && empty_in_a_row < lengths.size()) {
        const std::size_t length = static_cast<unsigned char>(lengths[turn++ % lengths.size()]);
        take(bytes.substr(at, length));
        empty_in_a_row = length == 0 ? empty_in_a_row + 1 : 0;
        at += length;
    }
    if (at < bytes.size()) take(bytes.substr(at));
}

}  // namespace qor_fuzz
