#pragma once

#include "dir/directory_handle.h"

namespace qor {

// Tells a member directory from a member file by trying to enter it, and ORs
// the answer into info's type bits. The client stands in the listed directory
// again afterwards. 0, or status::failed with a catalog text attached.
status_code probe_member(directory_handle* handle, const char* name, std::int32_t length, member_info* info);

}  // namespace qor
