// Temporary files that earlier uploads of the same remote file left behind
// (a run killed mid-upload cannot remove its own). Nothing tells here
// whether their writer still runs, so they are named, never removed.
#pragma once

#include <string_view>

#include "frame/file_context.h"

namespace qor {

// Lists the names of the form ".NAME.qor-XXXXXX" beside the remote name
// `remote` (a name without a directory part) other than `own`, and names
// them in a NOTE with the command that removes them. Says nothing when the
// client cannot be asked or shows none. 0, or the failure of the exchange
// (the session is then out of step).
status_code note_upload_leftovers(file_context* context, std::string_view remote, std::string_view own);

}  // namespace qor
