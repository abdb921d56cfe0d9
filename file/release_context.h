#pragma once

#include "frame/file_context.h"

namespace qor {

// A zero-filled context from the default pool with eight blanks in
// temp_fileref and the default wait; null when there is no memory.
file_context* new_file_context();

// Frees the context and everything it owns (open option set unless the host
// owns it, copies, listing pool, TEMP fileref, inner open request). Neither
// closes inner_file nor touches the record's open_count.
status_code release_context(file_context* context);
// The same from the open option set on, without the anchor lookup.
void release_context_contents(file_context* context);

}  // namespace qor
