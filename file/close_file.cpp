// Slots 21 and 27: closing a file, uploading what was written.
#include "file/close_context.h"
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

// Both closes: inner file, upload, then the end of the open. A failing inner
// close leaves the context whole so the host can close it again. Every mode
// (listing and MGET included) gives back its context, TEMP fileref, inner
// file and the count its open raised.
status_code close_open(file_context* context, bool release_filename_item) {
    if (context == nullptr) return status::nothing_open;
    if (context->inner_file != nullptr) {
        const status_code status = host().host_close_inner(context->inner_file);
        if (status != status::success) return status;
        context->inner_file = nullptr;
    }
    const status_code result = uploads_at_close(context) ? upload(context) : status::success;
    if (release_filename_item && context->filename_item != nullptr) {
        give_back(context->filename_item);
        context->filename_item = nullptr;
    }
    finish_close(context);
    return result;
}

}  // namespace

status_code close_file(file_context* context, void*, void*, void*) { return close_open(context, true); }

// The host keeps the "Filename" item of a context closed this way.
status_code close_file_plain(file_context* context, void*, void*, void*) { return close_open(context, false); }

}  // namespace qor
