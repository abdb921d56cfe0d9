#pragma once

#include "frame/file_context.h"

namespace qor {

// Ends an open whose inner file is closed: lowers the open count the open
// raised and releases the context.
void finish_close(file_context* context);

}  // namespace qor
