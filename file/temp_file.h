// The TEMP fileref behind an open: the host's file engine holds the records
// of a download or of an upload to come.
#pragma once

#include "frame/file_context.h"

namespace qor {

// Builds the inner open request, assigns a TEMP fileref and copies its
// physical path into local_path. On failure the context keeps what was made
// (release_context gives it back).
status_code prepare_temp_file(file_context* context);

// Opens the context's TEMP file through the host's file engine as inner_file.
status_code open_temp_file(file_context* context);

}  // namespace qor
