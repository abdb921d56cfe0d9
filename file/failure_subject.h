// What a failure message names for an open, so that it never reads
// "failed for .".
#pragma once

#include "assign/text_helpers.h"
#include "frame/catalog_numbers.h"
#include "frame/file_context.h"
#include "frame/fileref_record.h"
#include "frame/host_services.h"

namespace qor {

// The remote file name of the open, else the fileref's path (a path that
// ends in "/" has an empty file name; a member may be named by nothing),
// else "(no name)".
inline text_piece failure_subject(const file_context* context) {
    if (context->file_name_copy != nullptr && context->file_name_copy_length > 0)
        return {context->file_name_copy, context->file_name_copy_length};
    if (context->path_copy != nullptr && context->path_copy_length > 0)
        return {context->path_copy, context->path_copy_length};
    const fileref_record* record = context->record;
    if (record != nullptr && record->path != nullptr && record->path_length > 0)
        return {record->path, record->path_length};
    return {"(no name)", 9};
}

// A transfer of a single file needs its remote name: a path that ends in
// "/" (or a member named by nothing) has none, and an empty name would reach
// the client as "", which it reads as a file called '"'. 0 when there is a
// name, else status::failed with a log line and catalog text 139.
inline status_code require_file_name(const file_context* context) {
    if (context->file_name_copy != nullptr && context->file_name_copy_length > 0) return status::success;
    const text_piece subject = failure_subject(context);
    log_line("ERROR: The remote path names no file: it ends with a directory separator or is empty.");
    return attach_catalog_text(catalog::request_failed, text_arg(subject.text, subject.length));
}

}  // namespace qor
