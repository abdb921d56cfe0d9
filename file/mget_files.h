// MGET: several remote files read one after another through one TEMP file.
#pragma once

#include "frame/file_context.h"

namespace qor {

// Builds the list of names (the explicit parenthesised list of the path, or
// the client's listing of the pattern) and downloads the first file the
// client delivers. Names the server refuses are skipped; a file the local
// side could not store fails the open. A list with nothing delivered fails
// with catalog text 139.
status_code fetch_first_mget_file(file_context* context);

// Closes the finished file, downloads the next file the client delivers and
// opens it as inner_file. status::end_of_data when no name is left. Any
// failure (the close, a fetch, the reopen) is kept in read_failure for every
// later read and leaves the context for close (with the finished file's
// handle when that would not close).
status_code open_next_mget_file(file_context* context);

// The host's file boundaries (extension_kernel::mget_file), for a reader of
// an MGET input: the file delivered last begins (told once, before its
// first record is read), and the file begun has been read to its end (told
// once). Nothing when the host has no such entry.
void tell_mget_file_begins(file_context* context);
void tell_mget_file_complete(file_context* context);

}  // namespace qor
