#pragma once

#include "frame/file_context.h"

namespace qor {

// Makes the remote name of a member in the context's file_name_copy (owned,
// NUL-terminated). Under FILEEXT, a name without a dot, or whose first dot is
// its first byte, gets a "." and the extension field up to its first blank;
// otherwise the name is used unchanged. 0 or status::no_memory.
status_code make_member_name(file_context* context, const char* name, std::int32_t length, const char* extension);

}  // namespace qor
