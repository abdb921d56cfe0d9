// Slot 19: one record into the TEMP file of an output open.
#include "frame/slots.h"
#include "frame/status_codes.h"

#include "frame/file_context.h"

namespace qor {

status_code write_record(file_context* context, const void* record, std::int32_t length, std::uint32_t flag) {
    if (context == nullptr || context->inner_file == nullptr) return status::nothing_open;
    return context->inner_file->inner_write(context->inner_file, record, length, static_cast<std::uint8_t>(flag));
}

}  // namespace qor
