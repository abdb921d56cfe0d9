#pragma once

#include "frame/file_context.h"

namespace qor {

// Turns the explicit MGET list in path_copy, such as (a 'b c' d), into
// listing entries in list order. A name may be quoted with ' or ", and a
// doubled quote inside it stands for one ('it''s' is it's). A quoted name
// without its closing quote, one followed by anything but a blank or ")",
// or an empty one makes the list malformed (status::bad_mget_list, with a
// log line). Names longer than an entry holds are refused.
status_code parse_mget_list(file_context* context);

}  // namespace qor
