#pragma once

#include "frame/file_context.h"

namespace qor {

// Downloads the entry at listing_cursor into the context's TEMP file.
// Returns 0, status::skip_listed_file (refused by the server, reported in a
// log line), status::end_of_data (no entry left) or a failure (among them a
// download the local side could not store).
status_code fetch_next_listed_file(file_context* context);

}  // namespace qor
