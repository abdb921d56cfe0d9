#pragma once

#include "frame/file_context.h"

namespace qor {

inline constexpr status_code reply_error_reported = 1;

// Which reply is awaited: the client's login (from its start to its first
// prompt: host-key, unknown-host and unanswerable questions are looked for
// only here) or the reply to a command.
enum class reply_stage { command, login };

// Reads the client's reply to the last command into the record's buffers
// (buffer_b as received, buffer_a upper-cased; reply_length bytes, the last
// 16384 when longer). Returns 0 (complete, or the batch run ended normally),
// reply_error_reported (an error text was recognised and reported), or the
// host status of the wait or read. A client that ends before its prompt gives
// status::output_ended, with its last line in a log line.
//
// The reply is complete when it ends with the client's prompt; once it has
// started, silence is waited out while the client runs (a transfer or a large
// listing prints nothing for a long time). In batch mode it is complete when
// the client's output ends, and the client's exit status judges the run.
status_code await_reply(file_context* context);
// The same for a chosen stage; *batch_ended (when given) tells whether the
// client ran its batch to the end of its output.
status_code await_reply(file_context* context, reply_stage stage, bool* batch_ended);

// The usual handling of an await_reply result after a command: no output
// attaches catalog text 146, any other failure catalog text 139 with
// `subject`; both give status::failed. 0 stays 0.
status_code judge_reply(status_code awaited, const char* subject, std::int32_t subject_length);

}  // namespace qor
