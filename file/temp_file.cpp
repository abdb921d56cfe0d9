// Assigning, locating and opening the TEMP file of an open.
#include "file/temp_file.h"

#include <cstring>

#include "frame/host_services.h"

namespace qor {

namespace {

constexpr char temp_engine[8] = {'T', 'E', 'M', 'P', ' ', ' ', ' ', ' '};

// The get and the put name the TEMP file by its path: without one no transfer
// could be made, and records written would never be uploaded.
status_code no_temp_path() {
    static constexpr char text[] = "The host gave no physical path for the TEMP file of this open.";
    set_message_args({text_arg(text, sizeof text)});
    return status::failed;
}

}  // namespace

status_code prepare_temp_file(file_context* context) {
    auto* request = static_cast<inner_open_request*>(default_alloc(sizeof(inner_open_request)));
    if (request == nullptr) return status::no_memory;
    context->inner_open_request = request;
    request->open_flags = context->open_flags;
    request->record_format = context->record_format;
    request->record_length = context->lrecl_inner;
    request->word_28 = 0;
    request->encoding_id = context->encoding_id;

    std::memset(context->temp_fileref, ' ', sizeof context->temp_fileref);
    status_code status =
        host().host_assign_temp(context->temp_fileref, context->allocator, temp_engine, 0, 0, 0);
    if (status != status::success) {
        // Whatever the host left in the name is not ours to deassign.
        std::memset(context->temp_fileref, ' ', sizeof context->temp_fileref);
        return status;
    }
    // The name is kept as every fileref key is: upper-cased.
    uppercase_bytes(context->temp_fileref, sizeof context->temp_fileref);

    path_information information{};
    status = host().host_fileref_path(nullptr, context->temp_fileref, context->allocator, 1, 0, &information);
    if (status != status::success) return status;
    if (information.path == nullptr || information.path_length <= 0) return no_temp_path();
    context->local_path = text_copy(context->allocator, information.path, information.path_length);
    if (context->local_path == nullptr) return status::no_memory;
    context->local_path_length = information.path_length;
    return status::success;
}

status_code open_temp_file(file_context* context) {
    inner_file* file = nullptr;
    const status_code status =
        host().host_open_inner(&file, context->temp_fileref, context->allocator, context->inner_open_request);
    if (status != status::success) return status;
    context->inner_file = file;
    return status::success;
}

}  // namespace qor
