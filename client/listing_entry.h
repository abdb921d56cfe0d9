// One remote name of a listing, kept in the context's listing pool.
#pragma once

#include "frame/host_contract.h"

namespace qor {

inline constexpr std::int32_t listing_text_size = 516;

struct listing_entry {
    listing_entry* next;
    std::int32_t length;
    char text[listing_text_size];
};
// Entries made from an explicit MGET list take 528-byte blocks and keep a NUL
// after the name, so such a name holds at most 515 bytes.
inline constexpr std::int64_t listing_entry_block = 528;
static_assert(sizeof(listing_entry) <= listing_entry_block);
static_assert(offsetof(listing_entry, text) == 12);

}  // namespace qor
