// Fetching the next files of an MGET input ahead, through extra client
// sessions of the same fileref, while the host reads the current one.
//
// Each extra session has a TEMP file of its own and at most one get in
// flight; gets go out in list order and their replies are judged in that
// order, when the reader reaches the file, so the records, the skips and
// their messages are those of a fetch one by one. A delivered file changes
// places with the open's TEMP file, which the session then fetches into
// next: never more than one TEMP file per session and the open's own. A
// session that fails (it would not log in, died, stopped answering) ends
// quietly and only itself; a get it had in flight is sent again on the
// open's own session, which reports it as it would any fetch.
#pragma once

#include "frame/file_context.h"

namespace qor {

// Starts up to parallel_sessions extra clients (fewer when fewer files are
// left than that after the next one); they log in while the open's own
// session fetches. Starts none in a batch run or with PARALLEL=0. Nothing
// that fails here fails the open.
void start_parallel_fetch(file_context* context);

// Whether files are on their way through extra sessions.
bool parallel_fetch_pending(const file_context* context);

// Brings the extra sessions that have logged in to work: each idle one is
// sent the get of the next listed name.
void send_parallel_gets(file_context* context);

// The next file in list order, fetched ahead: 0 (the file is now the
// context's TEMP file and file name), status::skip_listed_file (reported as
// a fetch one by one reports it), or a failure. Only while
// parallel_fetch_pending.
status_code take_parallel_file(file_context* context);

// Ends every extra session and gives back its TEMP file; safe to call more
// than once and with none started.
void end_parallel_fetch(file_context* context);

}  // namespace qor
