#pragma once

#include "dir/directory_handle.h"

namespace qor {

// Tells a member directory from a member file and ORs the answer into info's
// type bits. The listing's type letter tells for 'd' and '-' at no cost;
// any other member (a link, or one no letter describes) is tried with "cd",
// after which the client stands in the listed directory again. A directory
// the account may not enter is a directory. 0, or status::failed with a
// catalog text attached.
status_code probe_member(directory_handle* handle, const char* name, std::int32_t length, char listed_type,
                         member_info* info);

}  // namespace qor
