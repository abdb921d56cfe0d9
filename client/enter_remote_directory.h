#pragma once

#include "file/file_context.h"

namespace qor {

// The cd made right after a launch (creating the directory with NEW).
// Returns 0, status::failed or status::mkdir_refused.
status_code enter_remote_directory(file_context* context);

// Sends a cd to `directory` and awaits its reply; `entered` tells whether the
// client now stands there. Remembers the absolute directory the client
// reports in the record's client_directory when `remember` is set.
status_code change_directory(file_context* context, const char* directory, std::int32_t length,
                             const char* subject, std::int32_t subject_length, bool remember, bool* entered);

}  // namespace qor
