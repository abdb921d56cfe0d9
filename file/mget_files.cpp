// Moving through the files of an MGET list.
#include "file/mget_files.h"

#include "client/fetch_next_listed_file.h"
#include "client/list_remote_directory.h"
#include "client/listing_entry.h"
#include "file/parallel_fetch.h"
#include "file/mget_list.h"
#include "file/temp_file.h"
#include "frame/fileref_record.h"
#include "frame/host_binding.h"
#include "frame/host_services.h"
#include "frame/catalog_numbers.h"

namespace qor {

namespace {

// Fetches listed names until one is delivered: 0, end_of_data when none is
// left, or the fetch's failure. Each refused name is reported by the fetch
// and never served: the TEMP file is read only after a delivery. The next
// file in list order is the one an extra session fetched first, else the
// open's own session fetches it; every pass uses up one name.
status_code fetch_next_delivered_file(file_context* context) {
    for (;;) {
        status_code status = status::end_of_data;
        if (parallel_fetch_pending(context)) {
            status = take_parallel_file(context);
        } else if (context->listing_cursor != nullptr) {
            const listing_entry* before = context->listing_cursor;
            status = fetch_next_listed_file(context);
            // Every fetch consumes its entry; one that did not would repeat forever.
            if (context->listing_cursor == before) return status::end_of_data;
        }
        if (status == status::success || status::is_skip(status)) send_parallel_gets(context);
        if (!status::is_skip(status)) return status;
    }
}

constexpr std::uint32_t file_not_told = 0;
constexpr std::uint32_t file_begun = 1;
constexpr std::uint32_t file_complete = 2;

std::int32_t names_listed(const file_context* context) {
    std::int32_t count = 0;
    for (const listing_entry* entry = context->listing_first; entry != nullptr; entry = entry->next) ++count;
    return count;
}

// The place of the file delivered last, walked on from the one told before
// (the list is walked once in all).
std::int32_t place_of_delivered(file_context* context) {
    const listing_entry* entry =
        context->mget_told_entry != nullptr ? context->mget_told_entry->next : context->listing_first;
    std::int32_t number = context->mget_number;
    for (; entry != nullptr; entry = entry->next) {
        ++number;
        if (entry == context->mget_entry) return number;
    }
    return 0;  // not in the list: no place to give
}

// A new file has been delivered: the host hears of it at its first read.
void file_delivered(file_context* context) { context->mget_told = file_not_told; }

}  // namespace

void tell_mget_file_begins(file_context* context) {
    if (context->mget_told != file_not_told || context->mget_entry == nullptr) return;
    context->mget_told = file_begun;
    extension_kernel* kernel = binding::extension_kernel;
    if (kernel == nullptr || kernel->mget_file == nullptr) return;
    const listing_entry* entry = context->mget_entry;
    const std::int32_t number = place_of_delivered(context);
    if (number > 0) {
        context->mget_number = number;
        context->mget_told_entry = entry;
    }
    kernel->mget_file(kernel, entry->text, entry->length, entry->size, number, context->mget_count);
}

void tell_mget_file_complete(file_context* context) {
    if (context->mget_told != file_begun) return;
    context->mget_told = file_complete;
    extension_kernel* kernel = binding::extension_kernel;
    if (kernel == nullptr || kernel->mget_file == nullptr) return;
    kernel->mget_file(kernel, nullptr, 0, -1, context->mget_number, context->mget_count);
}

status_code fetch_first_mget_file(file_context* context) {
    const bool explicit_list = context->path_copy_length > 0 && context->path_copy[0] == '(';
    status_code status = explicit_list ? parse_mget_list(context) : list_remote_directory(context);
    if (status != status::success) return status;
    context->mget_count = names_listed(context);

    start_parallel_fetch(context);
    status = fetch_next_delivered_file(context);
    if (status == status::success) file_delivered(context);
    if (status != status::success) end_parallel_fetch(context);
    if (status == status::end_of_data) {
        // Named by the directory the names were looked for in, else by the
        // list or pattern itself.
        const fileref_record* record = context->record;
        if (record->remote_path != nullptr && record->remote_path_length > 0) {
            return attach_catalog_text(catalog::request_failed,
                                       text_arg(record->remote_path, record->remote_path_length));
        }
        if (context->path_copy != nullptr && context->path_copy_length > 0) {
            return attach_catalog_text(catalog::request_failed, text_arg(context->path_copy, context->path_copy_length));
        }
        return attach_catalog_text(catalog::request_failed, text_arg("(no name)"));
    }
    return status;
}

status_code open_next_mget_file(file_context* context) {
    status_code status = status::success;
    if (context->inner_file != nullptr) {
        // The next download overwrites the TEMP file: not while the engine
        // may still hold it. A handle that would not close stays for the
        // close of the open to try again.
        status = host().host_close_inner(context->inner_file);
        if (status == status::success) context->inner_file = nullptr;
    }
    if (status == status::success) status = fetch_next_delivered_file(context);
    if (status == status::success) status = open_temp_file(context);
    if (status == status::success) file_delivered(context);
    if (status != status::success && status != status::end_of_data) context->read_failure = status;
    // Nothing more to fetch, or the reading is over: the extra sessions go now.
    if (status != status::success) end_parallel_fetch(context);
    return status;
}

}  // namespace qor
