// Joining the SSH connection that the filerefs of a program naming the
// same host, user, client and options share (OpenSSH's sftp only: PuTTY
// keeps its sharing socket in a place of its own, see docs/client-facts.md).
#pragma once

#include "frame/file_context.h"

namespace qor {

// Before the record's client starts: finds the shared connection of
// filerefs like this one, or makes one. Where no master runs, one is
// started (a fresh control socket each time) and this client logs in on its
// own beside it, so that a single fileref waits for no extra login; the
// next client awaits the master's login and runs through it. Where anything
// of it fails, the client logs in on its own as it would without sharing;
// nothing fails.
void join_shared_connection(file_context* context, fileref_record* record);

// The context's command line led through the record's running master (a
// NUL-terminated text from the context's allocator, which the caller frees
// with text_free), or null when the client is to log in on its own.
char* shared_command_line(file_context* context, const fileref_record* record);

}  // namespace qor
