// An open for input: a single download, an LS or LSA listing, or the first
// file of an MGET list, each served from the TEMP file or the listing.
#include "client/list_remote_directory.h"
#include "client/reply_classification.h"
#include "file/download_size.h"
#include "file/failure_subject.h"
#include "file/mget_files.h"
#include "file/nbyte_binding.h"
#include "file/open_directions.h"
#include "file/temp_file.h"
#include "file/transfer_command.h"
#include "frame/host_services.h"
#include "frame/catalog_numbers.h"

namespace qor {

namespace {

// "get" of the fileref's file into the TEMP file. The TEMP file is read only
// when the client's reply says the download went through.
status_code download_single_file(file_context* context) {
    const text_piece remote{context->file_name_copy, context->file_name_copy_length};
    const text_piece subject = failure_subject(context);
    status_code status = announce_download_size(context, remote);
    if (status != status::success) return status;
    status = run_transfer(context, transfer_verb::get, remote,
                                            {context->local_path, context->local_path_length}, subject);
    if (status != status::success) return status;
    if (download_refused(context)) {
        return attach_catalog_text(catalog::request_failed, text_arg(subject.text, subject.length));
    }
    return status::success;
}

}  // namespace

status_code open_for_input(file_context* context) {
    status_code status = prepare_temp_file(context);
    if (status != status::success) return status;

    // The reader hands out the listed names; nothing is downloaded.
    if ((context->option_flags & (option_ls | option_lsa)) != 0) return list_remote_directory(context);

    if ((context->option_flags & option_mget) != 0) {
        status = fetch_first_mget_file(context);
    } else {
        status = require_file_name(context);
        if (status == status::success) status = download_single_file(context);
    }
    if (status != status::success) return status;

    status = open_temp_file(context);
    if (status != status::success) return status;
    status = bind_nbyte(context);
    if (status != status::success) return status;
    count_open(context);
    return status::success;
}

}  // namespace qor
