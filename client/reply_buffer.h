// The reply kept in the fileref record: buffer_b as the client printed it,
// buffer_a upper-cased and NUL-terminated, reply_length bytes in the context.
// A reply longer than the buffers keeps its last bytes.
#pragma once

#include <string_view>

#include "frame/file_context.h"

namespace qor {

inline constexpr std::int32_t longest_kept_reply = 16384;

// Starts a new reply (empty).
void reply_reset(file_context* context);
// Appends what the client printed next.
void reply_append(file_context* context, const char* bytes, std::int32_t length);

// Takes the last `count` bytes off the reply (the answer to the sync line,
// which is no part of it).
void reply_drop_end(file_context* context, std::int64_t count);

// Takes out every line that is exactly `word` (the sync word): sftp's
// terminal echoes a command and the sync line written in the moment before
// its line editor takes the terminal over, ahead of the command's reply. A
// line holding the word alone can be nothing else: no remote text knows it.
void reply_drop_echoed_word(file_context* context, std::string_view word);

std::string_view reply_as_received(const file_context* context);
std::string_view reply_upper(const file_context* context);

}  // namespace qor
