// Emptying a fileref record of what it owns.
#include "assign/record_contents.h"

#include "assign/shared_connection.h"
#include "frame/host_services.h"

namespace qor {
void release_record_contents(fileref_record* record) {
    quit_client_session(record);
    // After the client: its session runs through the master until it ends.
    leave_shared_connection(record);
    host_allocator* allocator = record->allocator;
    text_release(allocator, record->path);
    text_release(allocator, record->remote_path);
    text_release(allocator, record->file_name);
    text_release(allocator, record->buffer_a);
    text_release(allocator, record->buffer_b);
    text_release(allocator, record->terminator);
    text_release(allocator, record->client_program);
    text_release(allocator, record->client_directory);
    record->path_length = 0;
    record->remote_path_length = 0;
    record->file_name_length = 0;
    record->terminator_length = 0;
    record->client_program_length = 0;
    record->client_directory_length = 0;
    record->separator_index = 0;
    record->buffer_size = 0;
}

}  // namespace qor
