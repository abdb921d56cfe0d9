// One open remote directory (DIR fileref), from slot 26 to slot 22.
#pragma once

#include "frame/host_contract.h"

namespace qor {

struct fileref_record;

enum directory_flag : std::uint32_t { directory_listing_needed = 0x1 };

// What the caller of slot 25 asks for besides the name.
enum member_request : std::uint32_t {
    request_split_extension = 0x2,  // the name is handed out without its extension
    request_member_info = 0x8,      // fill member_info and tell a directory from a file
    request_copy_extension = 0x20,  // the extension is copied, the name kept whole
};

// Type bits of member_info; ORed in, never cleared.
enum member_type : std::uint32_t { member_is_directory = 0x2, member_is_file = 0x4 };

// The extension field of slot 25, 28 and 29: eight bytes, blank padded.
inline constexpr std::int32_t extension_field_size = 8;

struct directory_handle {
    char fileref_key[8];
    fileref_record* record;
    instance_record* anchor;
    file_context* context;      // holds the current listing; null until the first read
    host_allocator* allocator;
    std::uint32_t flags;        // directory_flag bits
};

// Releases the listing context the handle holds, with its listing, and
// forgets it; does nothing when the handle holds none.
void release_directory_listing(directory_handle* handle);

}  // namespace qor
