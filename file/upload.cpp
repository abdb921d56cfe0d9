// The upload of an output open at its close.
#include "file/upload.h"

#include "client/reply_classification.h"
#include "file/transfer_command.h"
#include "frame/host_services.h"
#include "frame/catalog_numbers.h"

namespace qor {

status_code upload(file_context* context) {
    const text_piece remote{context->file_name_copy, context->file_name_copy_length};
    const status_code status = run_transfer(context, transfer_verb::put,
                                            {context->local_path, context->local_path_length}, remote, remote);
    if (status != status::success) return status;
    // The records exist only in the TEMP file, which close disposes of: a
    // refusal must reach the program as a failure.
    if (upload_refused(context)) {
        return attach_catalog_text(catalog::request_failed, text_arg(context->file_name_copy, context->file_name_copy_length));
    }
    return status::success;
}

}  // namespace qor
