// The listing context of a directory read or an existence check: a
// file_context with the fileref's path and file name, its client settings
// resolved and a client running for it.
#include "dir/open_listing_context.h"
#include "client/client_command_line.h"
#include "client/client_session.h"
#include "file/release_context.h"
#include "frame/fileref_registry.h"
#include "frame/host_services.h"


namespace qor {

void release_directory_listing(directory_handle* handle) {
    if (handle == nullptr || handle->context == nullptr) return;
    // The context owns the listing pool: releasing it deletes the pool once.
    release_context(handle->context);
    handle->context = nullptr;
}

status_code open_listing_context(file_context** context_out, directory_handle* handle, const char name[8],
                                 host_allocator* allocator, bool names_directory) {
    if (context_out == nullptr) return status::nothing_open;
    *context_out = nullptr;

    fileref_record* record = nullptr;
    instance_record* anchor = nullptr;
    status_code found = find_fileref_record(name, allocator, &record, &anchor);
    if (found != status::success) return found;

    file_context* context = new_file_context();
    if (context == nullptr) return status::no_memory;
    context->allocator = allocator;
    make_fileref_key(name, context->fileref_key);
    context->anchor = anchor;
    context->assign_options = record->options;
    context->record = record;
    if (record->path_length != 0) {
        context->path_copy = text_copy(allocator, record->path, record->path_length);
        context->path_copy_length = record->path_length;
    }
    if (record->file_name_length != 0) {
        context->file_name_copy = text_copy(allocator, record->file_name, record->file_name_length);
        context->file_name_copy_length = record->file_name_length;
    }
    if ((record->path_length != 0 && context->path_copy == nullptr) ||
        (record->file_name_length != 0 && context->file_name_copy == nullptr)) {
        release_context(context);
        return status::no_memory;
    }
    context->wait_milliseconds = default_wait_milliseconds;

    status_code built = build_client_command_line(context, nullptr);
    if (built != status::success) {
        release_context(context);
        return built;
    }
    context->directory_may_wait = names_directory ? 1u : 0u;
    status_code launched = ensure_client_session(context, allocator);
    if (launched != status::success) {
        release_context(context);
        return launched;
    }

    if (handle != nullptr && (context->option_flags & option_dir) != 0) {
        // A new cycle replaces the listing of the last one.
        if (handle->context != context) release_directory_listing(handle);
        handle->context = context;
    }
    *context_out = context;
    return status::success;
}

}  // namespace qor
