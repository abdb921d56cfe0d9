/*
 * Finds where an assigned path's file name begins by scanning backwards for the last separator.
 */
#include "assign/split_path.h"

namespace qor {
namespace {

std::int32_t last_position(const char* path, std::int32_t length, char separator) {
    for (std::int32_t at = length - 1; at >= 0; --at) {
        if (path[at] == separator) return at;
    }
    return 0;
}

}  // namespace

std::int32_t split_position(const char* path, std::int32_t length) {
    if (path == nullptr || length <= 0) return 0;
    const std::int32_t slash = last_position(path, length, '/');
    // A "/" found only at position 0 counts as none, so "\" is tried: "/a\b" gives 2.
    return slash > 0 ? slash : last_position(path, length, '\\');
}

}  // namespace qor
