#pragma once

#include "frame/option_set.h"

namespace qor {

// Frees an option set's owned texts and its block, once its fileref is known;
// clears the record's `options` when it points here.
status_code release_option_set(const char name[8], host_allocator* allocator, option_set* options);

}  // namespace qor
