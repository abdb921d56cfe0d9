// What a fileref record owns besides its option set.
#pragma once

#include "frame/fileref_record.h"

namespace qor {

// Ends the record's client session and gives back every text and buffer it
// owns (to the record's allocator), leaving those fields empty. The key, list
// position, options and open_count are left as they are.
void release_record_contents(fileref_record* record);

// Closes and releases the record's client process, journal and launcher.
void end_client_session(fileref_record* record);

// The same for a session whose client waits at its prompt: it is asked to
// quit first, so that it goes without the host's signal.
void quit_client_session(fileref_record* record);

}  // namespace qor
