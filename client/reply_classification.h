// What a complete reply says, read as the client prints it: a refusal counts
// only as the reason that ends a line (or as one of the client's own error
// lines), never inside a name echoed back.
#pragma once

#include <string_view>

#include "frame/file_context.h"

namespace qor {

// The reply to "get" refused the download (the local file is not the data):
// "...: open for read: ...", "local: unable to open ...", "error while
// reading...", "...: no such file or directory", "...: permission denied",
// "...: failure", "cannot download".
bool download_refused(const file_context* context);

// A download that the local side could not store ("local: unable to open",
// "error while writing local file"; sftp's "write local ..."): the file was
// found, the TEMP place failed.
bool download_failed_locally(const file_context* context);
// The reply to "put" says the upload failed ("...: open for write: ...",
// "error while writing...", "error while reading local file", "local: unable
// to open ...", and the reasons above).
bool upload_refused(const file_context* context);
// The reply to "cd" says the client did not change directory (missing,
// not a directory, permission denied, failure).
bool directory_change_refused(const file_context* context);
// ... because the account may not enter it ("Directory /abs: permission
// denied"): it exists, and is a directory.
bool directory_change_denied(const file_context* context);
// The reply to "mkdir" says the directory was not created.
bool mkdir_refused(const file_context* context);
// ... because something of that name is already there ("...: failure").
bool mkdir_found_existing(const file_context* context);
// The reply to "ls" says the listing failed.
bool listing_refused(const file_context* context);

// The client's own line of refusal in the last reply, as it printed it
// (transfer lines and "Remote directory is now" lines, which echo names, are
// passed over); empty when there is none.
std::string_view refusal_words(const file_context* context);

}  // namespace qor
