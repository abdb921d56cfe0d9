// Downloading the next listed file of an MGET list into the TEMP file.
#include "client/fetch_next_listed_file.h"

#include "assign/message_text.h"
#include "client/await_reply.h"
#include "client/client_dialect.h"
#include "client/listing_entry.h"
#include "client/reply_buffer.h"
#include "client/reply_classification.h"
#include "client/reply_lines.h"
#include "client/secret_mask.h"
#include "client/send_command.h"
#include "frame/catalog_numbers.h"
#include "frame/fileref_record.h"
#include "frame/host_services.h"

namespace qor {

// The file name copy names the file being read: it takes the entry's name,
// so that its text and its length always agree. Without memory for it the
// fetch fails: the previous name would name the wrong file.
bool take_listed_name(file_context* context, const listing_entry* entry) {
    char* copy = text_copy(context->allocator, entry->text, entry->length);
    if (copy == nullptr) return false;
    if (context->file_name_copy != nullptr) text_free(context->allocator, context->file_name_copy);
    context->file_name_copy = copy;
    context->file_name_copy_length = entry->length;
    context->mget_entry = entry;
    return true;
}

namespace {

// "LEVEL: The remote file "NAME" HOW: the client's words."
void report_file(const file_context* context, const listing_entry* entry, const char* level, const char* how) {
    message_text text;
    text.add(level)
        .add(": The remote file \"")
        .add_name(std::string_view(entry->text, entry->length))
        .add("\" ")
        .add(how);
    std::string_view reason = refusal_words(context);
    if (!reason.empty()) text.add(": ").add_name(reason);
    if (reason.empty() || reason.back() != '.') text.add(".");
    log_masked(context, text.view());
}

// The file was there; the local side could not hold it (a full or failing
// disk of the TEMP files). Skipping it would hand out an input with a file
// missing as if it were whole: the read fails.
status_code report_local_failure(const file_context* context, const listing_entry* entry) {
    report_file(context, entry, "ERROR", "could not be stored in the TEMP file");
    return attach_catalog_text(catalog::request_failed, text_arg(entry->text, entry->length));
}

}  // namespace

status_code send_listed_get(file_context* context, const listing_entry* entry) {
    if (!take_listed_name(context, entry)) return status::no_memory;
    const command_word& get = dialect_of(context).get;
    return send_command(
        context,
        {verb(get), end_of_options_before(get, entry->text, entry->length), quoted_name(entry->text, entry->length),
         literal(" ", 1), quoted_name(context->local_path, context->local_path_length)},
        text_piece{nullptr, 0});
}

status_code judge_listed_get(file_context* context, const listing_entry* entry, status_code awaited) {
    context->last_status = awaited;
    const std::string_view command = sent_command(context);
    status_code judged = judge_reply(awaited, command.data(), static_cast<std::int32_t>(command.size()));
    if (judged != status::success) return judged;
    if (download_failed_locally(context)) return report_local_failure(context, entry);
    if (download_refused(context)) {
        report_file(context, entry, "WARNING", "could not be downloaded and is skipped");
        return status::skip_listed_file;
    }
    return status::success;
}

status_code fetch_listed_file(file_context* context, const listing_entry* entry) {
    const status_code sent = send_listed_get(context, entry);
    if (sent != status::success) return sent;
    return judge_listed_get(context, entry, await_reply(context));
}

status_code fetch_next_listed_file(file_context* context) {
    listing_entry* entry = context->listing_cursor;
    if (entry == nullptr) return status::end_of_data;
    // The entry is used up before anything is sent, so a failed write moves
    // on too.
    context->listing_cursor = entry->next;
    return fetch_listed_file(context, entry);
}

}  // namespace qor
