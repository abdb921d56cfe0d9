// One open remote directory (DIR fileref), from slot 26 to slot 22.
#pragma once

#include "frame/host_contract.h"

namespace qor {

struct fileref_record;

enum directory_flag : std::uint32_t { directory_listing_needed = 0x1 };

struct directory_handle {
    char fileref_key[8];
    fileref_record* record;
    instance_record* anchor;
    file_context* context;      // holds the current listing; null until the first read
    host_allocator* allocator;
    std::uint32_t flags;        // directory_flag bits
};

}  // namespace qor
