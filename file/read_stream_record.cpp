// The stream reader of the record vector: a chosen number of bytes at a time
// from a stream-format input, at most the record length.
#include <cmath>
#include <limits>

#include "file/mget_files.h"
#include "file/no_file_status.h"
#include "frame/host_services.h"
#include "frame/slots.h"
#include "frame/catalog_numbers.h"

namespace qor {

namespace {

// The bytes wanted by this call. The NBYTE variable is read anew at each
// call, so the program can change it between reads. Zero, a negative count
// and a missing value mean the record length.
std::int32_t bytes_wanted(const file_context* context, std::int32_t asked) {
    if (context->nbyte.value == nullptr) return asked > 0 ? asked : context->lrecl;
    const double value = std::trunc(*context->nbyte.value);
    if (std::isnan(value) || value <= 0) return context->lrecl;
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(value);
}

}  // namespace

status_code read_stream_record(file_context* context, const void** record, std::int32_t* length, void* extra) {
    if (context == nullptr) return status::nothing_open;
    *record = nullptr;

    std::int32_t wanted = bytes_wanted(context, *length);
    if (wanted > context->lrecl) {
        catalog_message(catalog::stream_request_too_long, {integer_arg(&wanted), integer_arg(&context->lrecl)});
        return status::stream_request_too_long;
    }
    if (context->path_copy_length == 0 && context->file_name_copy_length == 0) return status::end_of_data;
    if (context->inner_file == nullptr || context->read_failure != status::success) return no_file_status(context);

    std::int32_t got = wanted;
    const bool mget = (context->option_flags & option_mget) != 0;
    if (mget) tell_mget_file_begins(context);
    status_code status = context->inner_file->inner_read(context->inner_file, record, &got, extra);
    // MGET goes on with the next file, as the record reader does.
    while (mget && status::is_end_of_file(status)) {
        tell_mget_file_complete(context);
        const status_code moved = open_next_mget_file(context);
        if (moved != status::success) return moved;
        tell_mget_file_begins(context);
        got = wanted;
        status = context->inner_file->inner_read(context->inner_file, record, &got, extra);
    }
    *length = got;
    return status;
}

}  // namespace qor
