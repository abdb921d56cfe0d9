// What is on the server after a step of a replace (chmod, rm, mv) whose
// answer never came: the server may have done it or not, and the session
// that sent it has ended. A new session looks before anything is said, so
// that no message calls the only copy of the data a leftover.
#pragma once

#include <string_view>

#include "frame/file_context.h"

namespace qor {

enum class replace_step {
    mode,    // chmod of the temporary file: the old file is untouched
    remove,  // rm of the old file
    rename,  // the temporary file taking the name
};

// Starts a new session, lists `temporary` (the complete new data) and
// `target`, and reports what it found. 0 only when a lost rename is found
// to have put the new data in place; else status::failed with catalog
// text 139 attached.
status_code report_replace_in_doubt(file_context* context, std::string_view temporary, std::string_view target,
                                    replace_step step);

}  // namespace qor
