// Whether a remote member's name may become a local file's name inside a
// directory: one path component, not "." or "..", no NUL. A listing that
// names anything else would lead the file out of the directory.
#pragma once

#include <string>

namespace qor_front {

inline bool stays_in_directory(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace qor_front
