// The parsed options of an assignment or of an open.
#pragma once

#include "frame/host_contract.h"

namespace qor {

enum option_flag : std::uint32_t {
    option_debug = 0x1,
    option_cd = 0x2,
    option_ls = 0x4,
    option_dir = 0x8,
    option_new = 0x10,
    option_mget = 0x40,
    option_fileext = 0x200,
    option_lsa = 0x400,
    option_path = 0x800,
    option_batch = 0x1000,  // BATCHFILE, or "-b " inside OPTIONS or OPTIONSX
};

enum call_flag : std::uint32_t {
    call_allows_nbyte = 0x2,  // options given with an open
    call_host_owns = 0x10,    // the host keeps ownership of the option set
};

inline constexpr std::int32_t user_field_size = 128;
inline constexpr std::int32_t host_field_size = 128;
inline constexpr std::int32_t lsfile_field_size = 256;
inline constexpr std::int32_t nbyte_name_size = 32;

// Extra sessions an MGET input fetches ahead through: the default when
// PARALLEL is not given, and the most it may ask for (each extra session is
// one more login the server sees at once; OpenSSH's MaxStartups begins to
// refuse at 10 logins in progress, its MaxSessions at 10 channels).
inline constexpr std::int32_t default_parallel_sessions = 6;
inline constexpr std::int32_t most_parallel_sessions = 8;

// The NBYTE settings, copied whole from an open's options into the context.
struct nbyte_block {
    double* value;            // bound variable's value (reserved, zero in an option set)
    std::int32_t lookup_arg;  // nbyte_index: -1 once NBYTE is given
    std::int32_t name_length;
    char name[nbyte_name_size];  // blank padded; first byte 0: no name
};

struct option_set {
    host_allocator* allocator;
    std::uint32_t record_format;
    std::int32_t lrecl;
    char* cd_path;               // NUL-terminated, owned until assign takes it
    std::int32_t cd_path_length;
    std::uint32_t call_flags;
    std::uint32_t flags;         // option_flag bits
    char user[user_field_size];
    char host[host_field_size];
    char lsfile[lsfile_field_size];
    std::uint32_t encoding;
    char* options_text;          // owned, not NUL-terminated
    std::int32_t options_length;
    char* optionsx_text;
    std::int32_t optionsx_length;
    char* client_path;           // not NUL-terminated; assign takes it
    std::int32_t client_path_length;
    char* batch_file;            // NUL-terminated, owned
    std::int32_t batch_file_length;
    std::int32_t wait_milliseconds;
    nbyte_block nbyte;
    std::int32_t byte_mode;      // 1 unless NONBYTE
    std::int32_t parallel_plus_one;  // PARALLEL=N as N + 1; 0 when not given
};
inline constexpr std::int64_t option_set_size = 1064;
static_assert(sizeof(option_set) <= option_set_size);

}  // namespace qor
