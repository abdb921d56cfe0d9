// Where an assigned path's file name begins.
#pragma once

#include <cstdint>

namespace qor {

// The position of the separator before the file name: the last "/", or, when
// there is none or only one at the very start, the last "\". 0 when the path
// has no separator to split at.
std::int32_t split_position(const char* path, std::int32_t length);

}  // namespace qor
