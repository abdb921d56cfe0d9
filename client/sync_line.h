// The sync line sent after each command, whose answer ends the command's
// reply (see reply_frame.h), and the check that nothing of an earlier
// exchange is left unread before a command goes out.
#pragma once

#include "frame/file_context.h"

namespace qor {

// Makes a fresh sync word (a word no client knows, with 128 random bits),
// keeps it in the context as pending and writes it with the client's line
// end into `out`. Returns the line's length (0 when `room` is too small).
std::int32_t compose_sync_line(file_context* context, char* out, std::int32_t room);

// Writes a sync line of its own, for the login's first prompt. A failed
// write ends the session out of step and gives the write's status.
status_code send_sync_line(file_context* context);

// No answer to a sync line is awaited any more (the reply it framed is over).
void clear_sync_word(file_context* context);

// The answer to the sync line has come: the reply is complete, without the
// terminal's echo of the word, and no answer is awaited any more.
void end_framed_reply(file_context* context);

// Reads, without waiting, what the client printed that nobody has read
// yet: output after a reply was over belongs to no command. True when there
// was some (not merely the end of the output).
bool take_unread_output(file_context* context, char* buffer, std::int32_t size, std::int32_t* count);

}  // namespace qor
