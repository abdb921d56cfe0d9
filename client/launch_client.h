#pragma once

#include "file/file_context.h"

namespace qor {

struct fileref_record;

// Starts the client with the context's command line, awaits its first prompt
// and enters the remote directory. Ends any session the record still holds
// first.
status_code launch_client(file_context* context, host_allocator* allocator);

// Closes and releases the record's client process, journal and launcher.
void end_client_session(fileref_record* record);

}  // namespace qor
