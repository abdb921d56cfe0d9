// Every entry of the method table, by the name of what it does.
#pragma once

#include "frame/host_contract.h"

namespace qor {

// Fifteen slots of the method table hold this one entry: 4 to 6, 12 to 17, 20, 31 to 34 and 37.
status_code unsupported();
// Slot 7 is the only slot that holds no_operation.
status_code no_operation();

// fileref assignment
status_code assign_fileref(char name[8], host_allocator* allocator, const char anchor_name[8], const char* path,
                           std::int32_t path_length, option_set* options);
// An array parameter such as name[8] decays to a plain pointer, so the eight bytes are a contract
// with the caller, not something the compiler checks.
status_code deassign_fileref(char name[8], host_allocator* allocator, void* unused);
status_code check_fileref(char name[8], host_allocator* allocator);
status_code file_information(file_context* context, char name[8], host_allocator* allocator, void* unused_a,
                             void* unused_b, file_information_record* info);
// Slot 30. The parsed result comes back through *options and the amount used through *consumed.
status_code parse_option(void* unused_a, host_allocator* allocator, void* unused_b, std::uint32_t call_flags,
                         host_token_source* source, std::int32_t* consumed, option_set** options);
status_code release_options(char name[8], host_allocator* allocator, option_set* options);

// file access
status_code open_file(file_context** context_out, char name[8], host_allocator* allocator, open_request* request);
status_code read_record(file_context* context, const void** record, std::int32_t* length, void* extra);
status_code write_record(file_context* context, const void* record, std::int32_t length, std::uint32_t flag);
// Unlike read_record in slot 18, this entry has no place in the method table.
status_code read_stream_record(file_context* context, const void** record, std::int32_t* length, void* extra);
// close_file fills slot 21 and close_file_plain fills slot 27; the two share one signature.
status_code close_file(file_context* context, close_disposition disposition, void* unused_b, void* unused_c);
status_code close_file_plain(file_context* context, close_disposition disposition, void* unused_b,
                             void* unused_c);

// directory access
status_code check_exists(char name[8], host_allocator* allocator, void* unused_a, void* unused_b);
status_code open_directory(directory_handle** handle_out, char name[8], host_allocator* allocator);
// Slot 25. Together with open_directory in slot 26 and close_directory in slot 22, it makes up the
// directory entries.
status_code read_directory_member(void** cursor, directory_handle* handle, char* name_buffer,
                                  std::int32_t* name_length, char extension[8], std::uint32_t request,
                                  member_info* info);
status_code close_directory(directory_handle* handle);
// Slots 9 and 10 pair this with release_filename_item, and slots 23 and 24 pair the directory
// forms.
status_code make_filename_item(file_context* context, information_item** item_out);
status_code release_filename_item(file_context* context, information_item* item);
status_code make_directory_item(directory_handle* handle, information_item** item_out);
status_code release_directory_item(void* unused, information_item* item);
status_code make_record_vector(file_context* context, record_vector** vector_out);
// open_member fills slot 29 and check_member fills slot 28. Both name the member by pointer and
// length, with a separate extension.
status_code open_member(file_context** context_out, directory_handle* handle, const char* name,
                        std::int32_t length, const char* extension, open_request* request);
status_code check_member(directory_handle* handle, const char* name, std::int32_t length, const char* extension);

}  // namespace qor
