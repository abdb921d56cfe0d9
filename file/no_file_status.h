#pragma once

#include "frame/file_context.h"
#include "frame/status_codes.h"

namespace qor {

// What a read answers when the context holds no inner file, or its reading
// failed: an MGET input whose reading failed keeps answering that failure;
// one whose list is used up stays at its end; anything else (a batch open,
// an open with neither direction) has no file to read, and no null handle is
// ever touched.
inline status_code no_file_status(const file_context* context) {
    if (context->read_failure != status::success) return context->read_failure;
    const bool list_used_up = (context->option_flags & option_mget) != 0 && context->listing_first != nullptr &&
                              context->listing_cursor == nullptr;
    return list_used_up ? status::end_of_data : status::nothing_open;
}

}  // namespace qor
