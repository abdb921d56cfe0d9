#pragma once

#include "file/file_context.h"

namespace qor {

// Uploads the context's TEMP file to the remote name: "put" to a temporary
// name beside it, then "mv" onto the name (on a server whose rename does not
// replace, the old file's permission bits go to the new one, the old file is
// removed and the rename done again). When no temporary file may be made
// there, a NOTE says so and the put goes straight to the name. A failure
// removes the temporary file while the session lives, and names it when it
// stays. 0, or status::failed with a catalog text attached.
status_code upload(file_context* context);

}  // namespace qor
