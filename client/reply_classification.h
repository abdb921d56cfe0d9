// What a complete reply says, read as the client prints it: a refusal counts
// only as the reason that ends a line, never inside a name echoed back.
#pragma once

#include "file/file_context.h"

namespace qor {

// The reply to "get" refused the download (the local file is not the data).
bool download_refused(const file_context* context);
// The reply to "put" says the upload failed.
bool upload_refused(const file_context* context);
// The reply to "cd" says the client did not change directory.
bool directory_change_refused(const file_context* context);
// The reply to "mkdir" says the directory was not created.
bool mkdir_refused(const file_context* context);
// The reply to "ls" says the listing failed.
bool listing_refused(const file_context* context);

}  // namespace qor
