// Slot 18: the next record of an input open.
#include "client/listing_entry.h"
#include "file/mget_files.h"
#include "file/no_file_status.h"
#include "frame/host_services.h"
#include "frame/slots.h"

namespace qor {

namespace {

// LS and LSA hand out the listed names; the texts live until close.
status_code next_listed_name(file_context* context, const void** record, std::int32_t* length) {
    const listing_entry* entry = context->listing_cursor;
    if (entry == nullptr) return status::end_of_data;
    *record = entry->text;
    *length = entry->length;
    context->listing_cursor = entry->next;
    return status::success;
}

}  // namespace

status_code read_record(file_context* context, const void** record, std::int32_t* length, void* extra) {
    if (context == nullptr) return status::nothing_open;
    if ((context->option_flags & (option_ls | option_lsa)) != 0) return next_listed_name(context, record, length);
    if (context->path_copy_length == 0 && context->file_name_copy_length == 0) return status::end_of_data;
    if (context->inner_file == nullptr || context->read_failure != status::success) return no_file_status(context);
    if ((context->option_flags & option_batch) != 0) return status::end_of_data;

    const std::int32_t asked = *length;
    const bool mget = (context->option_flags & option_mget) != 0;
    if (mget) tell_mget_file_begins(context);
    status_code status = context->inner_file->inner_read(context->inner_file, record, length, extra);
    // MGET: at the end of one file the same call goes on with the first
    // record of the next file the client delivers (an empty one is passed,
    // its begin and end still told to the host).
    while (mget && status::is_end_of_file(status)) {
        tell_mget_file_complete(context);
        const status_code moved = open_next_mget_file(context);
        if (moved != status::success) return moved;
        tell_mget_file_begins(context);
        *length = asked;
        status = context->inner_file->inner_read(context->inner_file, record, length, extra);
    }
    return status;
}

}  // namespace qor
