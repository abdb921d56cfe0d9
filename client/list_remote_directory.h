#pragma once

#include "file/file_context.h"

namespace qor {

enum class dot_rule { by_options, keep_dot_names };

// Sends "ls" (plain, LSFILE or the MGET pattern), reads the listing to the
// prompt and appends one listing_entry per name. 0 or status::failed.
status_code list_remote_directory(file_context* context, dot_rule rule = dot_rule::by_options);

// Appends an entry (name bytes, a NUL after them when they fit) from the
// context's listing pool, creating the pool on first use. Names longer than
// an entry holds are refused (status::failed with a message).
status_code append_listing_entry(file_context* context, const char* name, std::int32_t length);

}  // namespace qor
