#pragma once

#include "file/file_context.h"

namespace qor {

// Turns the explicit MGET list in path_copy, such as (a 'b c' d), into
// listing entries in list order. A name may be quoted with ' or "; a quoted
// name without its closing quote, or an empty one, makes the list malformed
// (status::bad_mget_list). Names longer than an entry holds are refused.
status_code parse_mget_list(file_context* context);

}  // namespace qor
