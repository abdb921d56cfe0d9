// Emptying a fileref record of what it owns.
#include "assign/record_contents.h"

#include "client/launch_client.h"
#include "frame/host_services.h"

namespace qor {
namespace {

void free_text(host_allocator* allocator, char*& text) {
    text_free(allocator, text);
    text = nullptr;
}

}  // namespace

void release_record_contents(fileref_record* record) {
    end_client_session(record);
    host_allocator* allocator = record->allocator;
    free_text(allocator, record->path);
    free_text(allocator, record->remote_path);
    free_text(allocator, record->file_name);
    free_text(allocator, record->buffer_a);
    free_text(allocator, record->buffer_b);
    free_text(allocator, record->terminator);
    free_text(allocator, record->client_program);
    free_text(allocator, record->client_directory);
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
