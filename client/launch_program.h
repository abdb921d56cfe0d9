// Starting a program through the host's extension kernel: its journal,
// the launcher "zuprx", the command line made wide, and the exec.
#pragma once

#include "frame/host_contract.h"

namespace qor {

struct launched_program {
    client_process* process = nullptr;
    qor::journal* journal = nullptr;
    qor::launcher* launcher = nullptr;
};

// What a launch step that failed leaves to report once the launch's scratch
// objects are released: a catalog text, or a status of its own.
struct launch_outcome {
    status_code status = 0;
    std::int32_t catalog_number = 0;
    status_code launcher_status = 0;
};

// Starts the program `command_line` names (`length` counts its NUL). The
// journal and launcher it made are in `launched` even when the exec failed,
// for the caller to release.
launch_outcome launch_program(extension_kernel* kernel, const char* command_line, std::int32_t length,
                              launched_program* launched);

}  // namespace qor
