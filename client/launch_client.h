#pragma once

#include "frame/file_context.h"

namespace qor {

struct fileref_record;

// Starts the client with the context's command line, awaits its first prompt
// and enters the remote directory. Ends any session the record still holds
// first.
status_code launch_client(file_context* context, host_allocator* allocator);

// An extra session of an open, on the context's own record (one outside the
// registry): starts its client without awaiting the login, so that several
// log in at once. Reports nothing; 0 or a failure.
status_code start_extra_client(file_context* context);
// Awaits the login of a client started so, quiets it and enters the remote
// directory. On any failure its client is ended; nothing is reported.
status_code finish_extra_login(file_context* context);

// The reply to the last command did not come to its end (no answer in time,
// a failed wait, read or write, a client that stopped or asks a question):
// whatever the client prints later would be read as the reply to another
// command. Ends the session and marks the fileref for a new launch, which
// enters its remote directory again, on its next use.
void end_session_out_of_step(file_context* context);

}  // namespace qor
