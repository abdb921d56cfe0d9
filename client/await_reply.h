#pragma once

#include "file/file_context.h"

namespace qor {

inline constexpr status_code reply_error_reported = 1;

// Reads the client's reply to the last command into the record's buffers
// (buffer_b as received, buffer_a upper-cased; reply_length bytes, the last
// 16384 when longer). Returns 0 (complete, or the batch run ended normally),
// reply_error_reported (an error text was recognised and reported), or the
// host status of the wait or read.
status_code await_reply(file_context* context);

// The usual handling of an await_reply result after a command: no output
// attaches catalog text 146, any other failure catalog text 139 with
// `subject`; both give status::failed. 0 stays 0.
status_code judge_reply(status_code awaited, const char* subject, std::int32_t subject_length);

}  // namespace qor
