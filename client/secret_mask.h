// A password given to the client on its command line (-pw in OPTIONS or
// OPTIONSX) never reaches a message or the log: every text from the client
// or about a command passes through here first.
#pragma once

#include <cstdint>
#include <string_view>

#include "frame/file_context.h"

namespace qor {

inline constexpr std::string_view secret_mask = "********";

// Copies `text` into `out` (at most `capacity` bytes) with every -pw value of
// the context's options replaced by the mask; returns the bytes written. A
// value is found as the launcher reads it (blanks separate words, double
// quotes group, "" inside quotes is one quote) and as it was typed.
std::int32_t mask_secrets(const file_context* context, std::string_view text, char* out, std::int32_t capacity);

// Logs "NOTE: <lead><words>" with the client's words masked and their
// control bytes shown escaped.
void note_client_words(const file_context* context, std::string_view lead, std::string_view words);

// Logs a line of the module's own that repeats the client's output (a name
// it listed, a reason it gave), masked.
void log_masked(const file_context* context, std::string_view line);

}  // namespace qor
