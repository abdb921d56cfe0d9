// An open for output: records go into an empty TEMP file that close uploads.
#include "file/failure_subject.h"
#include "file/open_directions.h"
#include "file/temp_file.h"
#include "frame/status_codes.h"

namespace qor {

status_code open_for_output(file_context* context) {
    // Refused before a record is written: the upload would have nowhere to go.
    status_code status = require_file_name(context);
    if (status != status::success) return status;
    status = prepare_temp_file(context);
    if (status != status::success) return status;
    status = open_temp_file(context);
    if (status != status::success) return status;
    count_open(context);
    return status::success;
}

}  // namespace qor
