// Temporary files that earlier uploads of the same remote file left behind
// (a run killed mid-upload cannot remove its own). One whose name carries
// the stamp of a writer the host knows to have ended is removed; the others
// (a writer that may still run, another machine's, a name without a stamp)
// are named, never removed.
#pragma once

#include <string_view>

#include "frame/file_context.h"

namespace qor {

// Lists the names of the forms ".NAME.qor-" + six letters or digits, with
// or without a writer's stamp after them, beside the remote name `remote`
// (a name without a directory part), other than `own`. Files among them
// whose writer has certainly ended are removed, each by its exact name; the
// rest, and any whose removal was refused, are named in a NOTE with the
// command that removes them. Says nothing when the client cannot be asked
// or shows none. 0, or the failure of an exchange (the session is then out
// of step).
status_code tidy_upload_leftovers(file_context* context, std::string_view remote, std::string_view own);

}  // namespace qor
