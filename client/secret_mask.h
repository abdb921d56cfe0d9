// A password given to the client on its command line (-pw in OPTIONS or
// OPTIONSX) never reaches a message or the log: every text from the client
// or about a command passes through here first.
#pragma once

#include <cstdint>
#include <string_view>

#include "file/file_context.h"

namespace qor {

inline constexpr std::string_view secret_mask = "********";

// Copies `text` into `out` (at most `capacity` bytes) with every -pw value of
// the context's options replaced by the mask; returns the bytes written.
std::int32_t mask_secrets(const file_context* context, std::string_view text, char* out, std::int32_t capacity);

}  // namespace qor
