// Making sure a fileref has a client to talk to before an open uses it.
#pragma once

#include "frame/file_context.h"

namespace qor {

// Starts the fileref's client when it has none that still runs: none was
// started yet, the last session ended out of step, or the client ended while
// it waited for its next command (a server that closes idle connections).
// The last case is noted in the log, since the new session starts in the
// fileref's directory again.
status_code ensure_client_session(file_context* context, host_allocator* allocator);

}  // namespace qor
