#pragma once

#include "frame/file_context.h"

namespace qor {

struct fileref_record;

// Starts the client with the context's command line, awaits its first prompt
// and enters the remote directory. Ends any session the record still holds
// first.
status_code launch_client(file_context* context, host_allocator* allocator);

// The reply to the last command did not come to its end (no answer in time,
// a failed wait, read or write, a client that stopped or asks a question):
// whatever the client prints later would be read as the reply to another
// command. Ends the session and marks the fileref for a new launch, which
// enters its remote directory again, on its next use.
void end_session_out_of_step(file_context* context);

}  // namespace qor
