#pragma once

#include "dir/directory_handle.h"
#include "frame/file_context.h"

namespace qor {

// Builds a listing context for the fileref and starts its client when none
// runs; stores it in the handle when one is given (DIR in force). With
// `names_directory` the caller names the remote directory in its commands'
// paths: a client started for it leaves the cd into it for later
// (directory_may_wait).
status_code open_listing_context(file_context** context_out, directory_handle* handle, const char name[8],
                                 host_allocator* allocator, bool names_directory = false);

}  // namespace qor
