#pragma once

#include <string_view>

#include "frame/file_context.h"

namespace qor {

// The cd made right after a launch: to the CD directory, the DIR path, or the
// directory part of the path (nothing when the path has none). With NEW a
// missing directory is created once (that same directory) and entered.
// Returns 0, status::failed (catalog text 139 or 146 attached) or
// status::mkdir_refused (something of that name is there already).
status_code enter_remote_directory(file_context* context);

// The directory enter_remote_directory moves into; empty when none.
std::string_view remote_directory_of(const file_context* context);

// Whether a command may name the remote directory in its path instead: a
// directory to enter, no NEW (which may have to make it), no DIR fileref
// (its walk works in the directory), and for psftp no wildcard byte or "\"
// in it (psftp's "ls" refuses a pattern below such a directory).
bool directory_may_wait(const file_context* context);

// The cd a launch for a context with directory_may_wait left out, made now
// (nothing when the client stands in the directory). Same results as
// enter_remote_directory.
status_code enter_pending_directory(file_context* context);

// Sends a cd to `directory` and awaits its reply; `entered` tells whether the
// client now stands there (a refusal of any kind, permission denied or
// failure included, means it did not move). When `remember` is set and the
// client entered, the record's client_directory becomes the absolute
// directory the client reported (psftp: "Remote directory is now ..."; sftp
// says nothing on cd and is asked with "pwd"), or null when it reported none. Returns 0, or status::failed (the command could not
// be sent, or no complete reply: catalog text 139 with `subject`, or 146).
status_code change_directory(file_context* context, const char* directory, std::int32_t length, const char* subject,
                             std::int32_t subject_length, bool remember, bool* entered);

// Sets the record's client_directory from a line of the last reply that
// begins with `lead` ("Remote directory is now ", "Remote working directory
// is "); clears it when there is none (or `lead` is empty).
void remember_client_directory(file_context* context, std::string_view lead);

}  // namespace qor
