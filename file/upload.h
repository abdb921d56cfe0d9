#pragma once

#include "frame/file_context.h"

namespace qor {

// Uploads the context's TEMP file (0600) to the remote name: "put" to a
// temporary name beside it, which gets its final mode (the old file's, or a
// new file's usual one), then "mv" onto the name (on a server whose rename
// does not replace, the old file is removed and the rename done again,
// beside the file a link leads to). Where no temporary file may be made or
// the old file may not be replaced, a NOTE says so and the put goes
// straight to the name. A failure removes the temporary file while the
// session lives, and names it when it stays; a lost answer in the replace
// is followed by a new session's look at both names. After success, what
// earlier uploads left is named. 0, or status::failed with a catalog text
// attached.
status_code upload(file_context* context);

}  // namespace qor
