// The client's "get" and "put": one command, awaited until the client's
// prompt says the transfer is over.
#pragma once

#include "assign/text_helpers.h"
#include "frame/file_context.h"

namespace qor {

enum class transfer_verb { get, put };

// Sends `verb` with the two names quoted (source first) and awaits the reply.
// 0 when the client finished the command (its reply is then in the record's
// buffers for the caller's classification), else status::failed with a
// catalog text naming `subject`. *sent (when given) tells whether the
// command went out, so that the client may have acted on it.
status_code run_transfer(file_context* context, transfer_verb verb, text_piece source, text_piece target,
                         text_piece subject, bool* sent = nullptr);

}  // namespace qor
