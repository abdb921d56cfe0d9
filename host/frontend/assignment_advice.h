// Warnings given when a fileref is assigned, for what would otherwise go
// wrong quietly later: a psftp key path that begins with "~" (psftp does not
// expand it, as a shell would), and an LS path whose last part is not listed.
#pragma once

#include <string>
#include <vector>

#include "host/frontend/option_summary.h"

namespace qor_front {

// `path` as written in FILENAME, `home` the HOME the client will see.
std::vector<std::string> assignment_warnings(const std::string& path, const option_summary& summary,
                                             const std::string& home);

// A line end (CR, LF) or NUL byte in a remote name can go to the client in
// no command: the first name of the fileref (its path, or CD=) holding one,
// else empty.
std::string unsendable_name(const std::string& path, const option_summary& summary);

// The error that refuses such a name.
std::string unsendable_name_error(const std::string& name);

}  // namespace qor_front
