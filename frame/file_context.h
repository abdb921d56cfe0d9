// The per-open state of the module: one per open, directory listing, member
// open or existence check, handed to the host and given back with each call.
#pragma once

#include <string_view>

#include "frame/host_contract.h"
#include "frame/option_set.h"

namespace qor {

struct fileref_record;
struct listing_entry;
struct parallel_fetch;

inline constexpr std::int32_t command_buffer_size = 4096;
inline constexpr std::int32_t default_wait_milliseconds = 3000;
inline constexpr std::int32_t sync_word_size = 48;

struct file_context {
    char fileref_key[8];
    instance_record* anchor;
    std::uint32_t open_flags;     // open_flag bits
    std::uint32_t record_format;  // record_format_bit bits
    std::int32_t lrecl;           // longest record of a stream read
    std::int32_t lrecl_result;    // written back into the open request
    std::int32_t lrecl_inner;     // given to the inner open, reported by slot 8
    std::uint32_t option_flags;   // option_flag bits in force for this open
    char host_name[host_field_size];
    char user_name[user_field_size];
    fileref_record* record;       // not owned
    option_set* open_options;     // owned unless open_option_flags2 has call_host_owns
    option_set* assign_options;   // not owned
    qor::record_vector* record_vector;  // not owned
    host_allocator* allocator;
    const char* lsfile_text;      // inside an option set, not owned
    std::int32_t lsfile_length;
    listing_entry* listing_cursor;
    host_pool* listing_pool;      // owned
    listing_entry* listing_first;
    char* path_copy;              // owned, NUL-terminated
    std::int32_t path_copy_length;
    std::uint32_t open_option_flags2;
    std::int32_t encoding_id;
    std::uint32_t byte_mode;
    char* options_text;           // owned copy of OPTIONS
    std::int32_t options_length;
    char* optionsx_text;          // owned copy of OPTIONSX
    std::int32_t optionsx_length;
    char command_buffer[command_buffer_size];
    std::int32_t command_length;
    // The sync word sent after the last command; its answer ends the reply.
    // sync_pending is 0 when no answer is awaited (batch runs, the login
    // before its prompt, a reply already over).
    char sync_word[sync_word_size];
    std::int32_t sync_word_length;
    std::uint32_t sync_pending;
    qor::inner_file* inner_file;
    char* local_path;             // owned, NUL-terminated path of the TEMP file
    std::int32_t local_path_length;
    char temp_fileref[8];         // eight blanks while none is assigned
    std::int32_t reply_length;
    std::uint32_t reply_complete;
    qor::inner_open_request* inner_open_request;  // owned, from the default pool
    char* file_name_copy;         // owned, NUL-terminated remote name for get/put
    std::int32_t file_name_copy_length;
    status_code last_status;
    information_item* filename_item;
    nbyte_block nbyte;            // nbyte_value, nbyte_lookup_arg, nbyte_name_length, nbyte_name
    std::int32_t wait_milliseconds;
    // Nonzero: this open names the remote directory in its commands' paths,
    // so a client started for it need not move into the directory first.
    std::uint32_t directory_may_wait;
    // Whether this context raised the record's open_count (close lowers it
    // only then, so opens and closes stay balanced).
    std::uint32_t counted_open;
    // The failure that ended the reading of an MGET input (a fetch or the
    // reopen of the next file failed): every later read answers it, never a
    // clean end of the data.
    status_code read_failure;
    // Extra sessions an MGET input may fetch ahead through, and the ones it
    // runs (owned; null while none runs).
    std::int32_t parallel_sessions;
    parallel_fetch* parallel;
    // This context drives an extra session of another open: what goes wrong
    // with it ends that session only and is not reported (the open goes on
    // without it, or its own session does the work again).
    std::uint32_t extra_session;
    // MGET: the entry of the file delivered last (its name and size for the
    // host's file boundary), whether the host was told it begins, the entry
    // told last with its place in the list, and the names listed.
    const listing_entry* mget_entry;
    std::uint32_t mget_told;
    const listing_entry* mget_told_entry;
    std::int32_t mget_number;
    std::int32_t mget_count;
};

// The fileref's name as the user wrote it: its key without the padding.
inline std::string_view shown_fileref_name(const file_context* context) {
    std::size_t length = sizeof context->fileref_key;
    while (length > 0 && (context->fileref_key[length - 1] == ' ' || context->fileref_key[length - 1] == '\0')) {
        --length;
    }
    return {context->fileref_key, length};
}

}  // namespace qor
