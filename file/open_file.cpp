// Slot 11: opening a fileref for input, for output or for neither.
#include <cstring>

#include "assign/message_text.h"
#include "assign/release_option_set.h"
#include "client/client_command_line.h"
#include "client/client_session.h"
#include "client/launch_client.h"
#include "file/open_directions.h"
#include "file/release_context.h"
#include "frame/fileref_record.h"
#include "frame/fileref_registry.h"
#include "frame/host_services.h"
#include "frame/slots.h"

namespace qor {

namespace {

// Gives back everything a failed open made: the inner file, then the context
// with its TEMP fileref, copies, listing and owned open option set. The
// open's own failure is what the caller learns; an inner file that would not
// close is said in a line of its own (its TEMP fileref may then stay).
status_code abandon_open(file_context* context, status_code status) {
    if (context->inner_file != nullptr) {
        const status_code closed = host().host_close_inner(context->inner_file);
        context->inner_file = nullptr;
        if (closed != status::success) {
            char digits[9];
            for (int i = 7; i >= 0; --i) digits[7 - i] = "0123456789ABCDEF"[(closed >> (4 * i)) & 0xF];
            digits[8] = '\0';
            log_line("WARNING: The TEMP file of the failed open could not be closed (status 0x%s).",
                     {text_arg(digits, 8)});
        }
    }
    release_context(context);
    return status;
}

status_code copy_record_texts(file_context* context, const fileref_record* record) {
    if (record->path_length != 0) {
        context->path_copy = text_copy(context->allocator, record->path, record->path_length);
        if (context->path_copy == nullptr) return status::no_memory;
        context->path_copy_length = record->path_length;
    }
    if (record->file_name_length != 0) {
        context->file_name_copy = text_copy(context->allocator, record->file_name, record->file_name_length);
        if (context->file_name_copy == nullptr) return status::no_memory;
        context->file_name_copy_length = record->file_name_length;
    }
    return status::success;
}

// Logs an ERROR about the fileref (its name stands for the "%s") and
// refuses the open.
status_code refuse_open(const file_context* context, const char* format) {
    log_line(format, {text_arg(shown_fileref_name(context))});
    return status::cannot_serve;
}

// LS, LSA and MGET filerefs only read: their contexts hand out listed names
// or fetched files, and records written to one would never be uploaded.
constexpr const char* listing_output_refusal =
    "ERROR: Fileref %s is assigned with LS, LSA or MGET, which only read remote files; it cannot be opened for "
    "output (the records written would never be uploaded).";

// The fileref's running client serves another open (an upload still to
// come, a directory being read): a batch run would end it.
constexpr const char* batch_beside_open_refusal =
    "ERROR: Fileref %s is open elsewhere; a batch run needs a client of its own, and the running client serves "
    "the other open. Close it first.";

// A path ending with a separator names a directory: it has no file name to
// get or put, and no pattern for MGET (an empty name would reach the file
// named '"').
bool path_names_directory(const file_context* context) {
    if ((context->option_flags & (option_ls | option_lsa | option_dir)) != 0) return false;
    if (context->path_copy_length <= 0 || context->path_copy[0] == '(') return false;
    return context->file_name_copy_length <= 0;
}

status_code refuse_directory_path(const file_context* context) {
    message_text text;
    text.add("The path \"")
        .add_name(std::string_view(context->path_copy, static_cast<std::size_t>(context->path_copy_length)))
        .add("\" names a directory, not a file; name a file in it, or assign the directory with DIR.");
    set_message_args({text_arg(text.view())});
    return status::failed;
}

}  // namespace

bool runs_batch(const file_context* context) { return (context->option_flags & option_batch) != 0; }

void count_open(file_context* context) {
    ++context->record->open_count;
    context->counted_open = 1;
}

status_code open_file(file_context** context_out, char name[8], host_allocator* allocator, open_request* request) {
    *context_out = nullptr;

    fileref_record* record = nullptr;
    instance_record* anchor = nullptr;
    status_code status = find_fileref_record(name, allocator, &record, &anchor);
    if (status != status::success) return status;

    file_context* context = new_file_context();
    if (context == nullptr) {
        // The open takes its option set over whatever happens, as every
        // later failure does with the context.
        option_set* options = request->options;
        if (options != nullptr && (options->call_flags & call_host_owns) == 0) {
            release_option_set(name, allocator, options);
        }
        return status::no_memory;
    }
    context->allocator = allocator;
    make_fileref_key(name, context->fileref_key);
    context->anchor = anchor;
    context->record = record;
    context->assign_options = record->options;
    // The open's option set belongs to the open from here on, so every
    // failure below gives it back with the context.
    context->open_options = request->options;
    context->open_option_flags2 = request->options != nullptr ? request->options->call_flags : 0;

    status = copy_record_texts(context, record);
    if (status != status::success) return abandon_open(context, status);

    context->open_flags = request->open_flags;
    context->record_format = request->record_format;
    request->word_28 = 0;

    status = build_client_command_line(context, request->options);
    if (status != status::success) return abandon_open(context, status);
    request->record_length = context->lrecl_result;
    request->word_32 = 0;

    const bool input = (context->open_flags & open_input) != 0;
    const bool output = !input && (context->open_flags & open_output) != 0;
    if (output && (context->option_flags & (option_ls | option_lsa | option_mget)) != 0) {
        return abandon_open(context, refuse_open(context, listing_output_refusal));
    }
    if ((input || output) && !runs_batch(context) && path_names_directory(context)) {
        return abandon_open(context, refuse_directory_path(context));
    }

    if (runs_batch(context)) {
        // The open's whole work is the batch run of a client of its own; a
        // client that serves another open is not to be ended for it.
        if ((record->flags & record_launch_pending) == 0 && record->open_count > 0) {
            return abandon_open(context, refuse_open(context, batch_beside_open_refusal));
        }
        // The batch client ends with its batch (and a launch ends whatever
        // client ran before): the next open starts a client anew.
        record->flags |= record_launch_pending;
        status = launch_client(context, allocator);
        if (status != status::success) return abandon_open(context, status);
        *context_out = context;
        return status::success;
    }
    status = ensure_client_session(context, allocator);
    if (status != status::success) return abandon_open(context, status);

    if (input) {
        status = open_for_input(context);
    } else if (output) {
        status = open_for_output(context);
    } else {
        count_open(context);
    }
    if (status != status::success) return abandon_open(context, status);
    *context_out = context;
    return status::success;
}

}  // namespace qor
