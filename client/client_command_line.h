#pragma once

#include "frame/file_context.h"

namespace qor {

// Resolves the settings of this use of the fileref from the open-time and
// assignment option sets, then composes the client's command line in
// command_buffer (NUL-terminated; command_length counts the NUL).
status_code build_client_command_line(file_context* context, option_set* open_options);

// Composes the command line again from the settings resolved at the open
// (the commands sent since have used command_buffer), for a new launch.
status_code compose_client_command_line(file_context* context);

}  // namespace qor
