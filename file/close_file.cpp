// Slots 21 and 27: closing a file, uploading what was written.
#include "assign/message_text.h"
#include "file/close_context.h"
#include "file/failure_subject.h"
#include "file/upload.h"
#include "frame/host_services.h"
#include "frame/slots.h"

namespace qor {

namespace {

// Only an open for output alone wrote the TEMP file (an open with both bits
// read it); a batch open that stopped after the launch has no TEMP file.
bool uploads_at_close(const file_context* context) {
    return (context->open_flags & open_output) != 0 && (context->open_flags & open_input) == 0 &&
           context->local_path != nullptr;
}

// Output the host abandons (its statement failed) never reaches the remote
// file: a part of what the program meant to write would replace the whole.
void report_abandoned(const file_context* context) {
    const text_piece subject = failure_subject(context);
    message_text text;
    text.add("NOTE: The output was abandoned; nothing was uploaded and the remote file \"")
        .add_name(std::string_view(subject.text, static_cast<std::size_t>(subject.length)))
        .add("\" is unchanged.");
    log_line("%s", {text_arg(text.view())});
}

// Both closes: inner file, upload, then the end of the open. Every close
// ends the open, whatever fails on the way: the context, its TEMP fileref
// and the count its open raised are given back (listing and MGET modes
// included), so the fileref never stays locked. A TEMP file that did not
// close cleanly (a disk that ran full) lost records: it is not uploaded,
// and the inner close's failure is returned. Abandoned output is dropped
// with the TEMP fileref.
status_code close_open(file_context* context, close_disposition disposition, bool release_filename_item) {
    if (context == nullptr) return status::nothing_open;
    status_code result = status::success;
    if (context->inner_file != nullptr) {
        result = host().host_close_inner(context->inner_file);
        context->inner_file = nullptr;
    }
    if (uploads_at_close(context)) {
        if (disposition == close_abandons_output) {
            report_abandoned(context);
        } else if (result == status::success) {
            result = upload(context);
        } else {
            log_line("ERROR: The records written could not all be kept in the TEMP file; nothing was uploaded and "
                     "the remote file is unchanged.");
        }
    }
    if (release_filename_item && context->filename_item != nullptr) {
        give_back(context->filename_item);
        context->filename_item = nullptr;
    }
    finish_close(context);
    return result;
}

}  // namespace

status_code close_file(file_context* context, close_disposition disposition, void*, void*) {
    return close_open(context, disposition, true);
}

// The host keeps the "Filename" item of a context closed this way.
status_code close_file_plain(file_context* context, close_disposition disposition, void*, void*) {
    return close_open(context, disposition, false);
}

}  // namespace qor
