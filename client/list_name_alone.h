#pragma once

#include "frame/file_context.h"

namespace qor {

// What a listing of the context's file name alone told.
enum class lone_name {
    compare_entries,  // the listing entries (every letter case) are appended; compare them
    exists,           // the server found the name (a file, a link, a directory)
    missing,          // the server has no such name
    unclear,          // no answer of that kind: list the whole directory instead
};

// Asks the client about the file name alone, in the remote directory (named
// in front of it while the client has not entered it).
// psftp lists no plain file by its name: it is given a pattern that stands
// for the name in every letter case the host folds alike, and its entries
// are compared by the caller as those of a whole listing would be. OpenSSH's
// sftp looks the name up itself: a listing line of any kind means it is
// there (a directory lists its contents, which may print anything, but
// nothing is listed for a name the server does not have), its "not found"
// alone that it is not. No line-feed check is needed either way.
// 0 or status::failed (the client's reply incomplete).
status_code list_name_alone(file_context* context, lone_name* answer);

}  // namespace qor
