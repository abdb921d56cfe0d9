// The per-assignment record of a fileref and the registry list it hangs in.
#pragma once

#include "frame/host_contract.h"

namespace qor {

enum record_flag : std::uint32_t {
    record_launch_pending = 0x400,    // no client started yet (or batch mode: start anew)
    record_directory_pending = 0x800, // the client was started without its cd into the remote directory
    record_directory = 0x100000,      // the assignment names a remote directory (DIR)
};

inline constexpr std::int64_t reply_buffer_size = 16385;

// Lives from assign to deassign in the list under the anchor "QORXBAMS".
struct fileref_record {
    fileref_record* next;
    char key[8];
    instance_record* anchor;
    char* path;                   // owned, NUL-terminated
    std::int32_t path_length;
    char* remote_path;            // owned directory for the client's cd (DIR path or CD value)
    std::int32_t remote_path_length;
    option_set* options;          // the assignment's option set
    std::int32_t open_count;
    host_allocator* allocator;
    std::uint32_t flags;          // record_flag bits
    char* file_name;              // owned file-name part of the path, or null
    std::int32_t file_name_length;
    char* terminator;             // owned "\r\n"
    std::int32_t terminator_length;
    qor::client_process* client_process;
    qor::journal* journal;
    qor::launcher* launcher;
    std::int32_t separator_index;
    char* buffer_a;               // the last reply, upper-cased, NUL-terminated
    char* buffer_b;               // the last reply as received
    std::int64_t buffer_size;
    char* client_program;         // owned, not NUL-terminated
    std::int32_t client_program_length;
    // The absolute directory the client reported when it last entered the
    // fileref's directory ("Remote directory is now ..."); owned, or null.
    char* client_directory;
    std::int32_t client_directory_length;
    // The SSH connection this fileref's client shares with other filerefs
    // (OpenSSH's sftp), or null; see assign/shared_connection.h.
    struct shared_connection* shared;
    // Which of its masters the running client was started through (the
    // master's generation), or 0 when it logged in on its own.
    std::int32_t shared_generation;
};
inline constexpr std::int64_t fileref_record_size = 456;
static_assert(sizeof(fileref_record) <= fileref_record_size);

// The block under the anchor's registry_cell.
struct registry_list {
    fileref_record* first;
};
inline constexpr std::int64_t registry_list_size = 8;
static_assert(sizeof(registry_list) == registry_list_size);

}  // namespace qor
