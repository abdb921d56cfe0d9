// Slot 29: opens one member of an open directory for input or output.
#include <cstdint>

#include "assign/release_option_set.h"
#include "client/client_command_line.h"
#include "client/client_session.h"
#include "client/reply_classification.h"
#include "dir/directory_handle.h"
#include "dir/member_name.h"
#include "file/download_size.h"
#include "file/failure_subject.h"
#include "file/open_directions.h"
#include "file/release_context.h"
#include "file/temp_file.h"
#include "file/transfer_command.h"
#include "frame/catalog_numbers.h"
#include "frame/fileref_record.h"
#include "frame/fileref_registry.h"
#include "frame/host_services.h"
#include "frame/slots.h"

namespace qor {
namespace {

// "get" of the member into the TEMP file; the TEMP file is served only when
// the client's reply says the download went through.
status_code download_member(file_context* context) {
    const text_piece member{context->file_name_copy, context->file_name_copy_length};
    const text_piece subject = failure_subject(context);
    status_code status = announce_download_size(context, member);
    if (status != status::success) return status;
    status =
        run_transfer(context, transfer_verb::get, member, {context->local_path, context->local_path_length}, subject);
    if (status != status::success) return status;
    if (download_refused(context)) {
        return attach_catalog_text(catalog::request_failed, text_arg(subject.text, subject.length));
    }
    return status::success;
}

// A member open always deals with the one named member: the listing modes,
// MGET and the batch file of ordinary opens play no part here.
status_code transfer(file_context* context) {
    if ((context->open_flags & (open_input | open_output)) == 0) return status::success;
    status_code status = require_file_name(context);
    if (status == status::success) status = prepare_temp_file(context);
    // Input wins when both bits are set; output uploads at close.
    if (status == status::success && (context->open_flags & open_input) != 0) status = download_member(context);
    if (status == status::success) status = open_temp_file(context);
    return status;
}

}  // namespace

// The member context is an ordinary open of the directory's fileref: reads,
// writes and the close go through slots 18, 19 and 21. It counts in the
// fileref's open count beside the directory handle. The place receives the
// context only on success.
status_code open_member(file_context** context_out, directory_handle* handle, const char* name,
                        std::int32_t length, const char* extension, open_request* request) {
    if (context_out == nullptr) return status::nothing_open;
    *context_out = nullptr;
    if (handle == nullptr || handle->record == nullptr || request == nullptr || length < 0 ||
        (name == nullptr && length > 0))
        return status::nothing_open;
    fileref_record* record = handle->record;

    // The open's option set belongs to the open from here on: every failure
    // gives it back, the context's own included.
    option_set* open_options = request->options;
    const bool owns_options = open_options != nullptr && (open_options->call_flags & call_host_owns) == 0;
    file_context* context = new_file_context();
    if (context == nullptr) {
        if (owns_options) release_option_set(record->key, record->allocator, open_options);
        return status::no_memory;
    }
    // Member contexts use the assignment's allocator, not the handle's.
    context->allocator = record->allocator;
    context->anchor = handle->anchor;
    context->assign_options = record->options;
    make_fileref_key(record->key, context->fileref_key);
    context->record = record;
    context->open_flags = request->open_flags;
    context->record_format = request->record_format;
    if (request->record_length < 0)
        request->record_length = request->record_length == INT32_MIN ? INT32_MAX : -request->record_length;
    context->wait_milliseconds = default_wait_milliseconds;
    context->open_options = open_options;
    context->open_option_flags2 = open_options != nullptr ? open_options->call_flags : 0;

    status_code status = build_client_command_line(context, open_options);
    if (status != status::success) {
        release_context(context);
        return status;
    }
    request->word_28 = 0;
    request->word_32 = 0;

    status = ensure_client_session(context, context->allocator);
    if (status != status::success) {
        release_context(context);
        return status;
    }

    status = make_member_name(context, name, length, extension);
    if (status == status::success) status = transfer(context);
    if (status != status::success) {
        release_context(context);
        return status;
    }
    count_open(context);
    *context_out = context;
    return status::success;
}

}  // namespace qor
