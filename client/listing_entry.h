// One remote name of a listing, kept in the context's listing pool. The host
// reads only the name through the address handed out in member_info; the
// rest of the layout is the module's own.
#pragma once

#include "frame/host_contract.h"

namespace qor {

inline constexpr std::int32_t listing_text_size = 515;

// The listing's type letter of an entry that no listing line described (a
// name of an explicit MGET list, or of a line without the letter).
inline constexpr char type_unknown = 0;

struct listing_entry {
    listing_entry* next;
    std::int32_t length;
    char text[listing_text_size];
    // The first letter of the entry's permissions: '-' file, 'd' directory,
    // 'l' symbolic link, ..., or type_unknown.
    char type;
    // A plain file's size as its listing line showed it; -1 for anything
    // else (a name of an explicit list, a link, a directory).
    std::int64_t size;
};
// Every entry takes a 536-byte block: the name's 528 bytes and the size. A
// name that leaves room keeps a NUL after it (names of an explicit MGET list
// rely on it).
inline constexpr std::int64_t listing_entry_block = 536;
static_assert(sizeof(listing_entry) == listing_entry_block);
static_assert(offsetof(listing_entry, text) == 12);
static_assert(offsetof(listing_entry, type) == 527);
static_assert(offsetof(listing_entry, size) == 528);

}  // namespace qor
