// The size of a file about to be downloaded, for the host's progress line.
#pragma once

#include "assign/text_helpers.h"
#include "frame/file_context.h"

namespace qor {

// When the host shows a download's total now, lists the one remote name
// `remote` (a round trip) and hands its size to the host, -1 when the
// listing does not show it. Sends nothing when the host does not want it.
// Not 0 only when the client could not be asked (the failure reported).
status_code announce_download_size(file_context* context, text_piece remote);

}  // namespace qor
