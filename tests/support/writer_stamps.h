// Writer stamps as the host makes them, for tests of leftovers of uploads:
// this test process's own (a writer that runs), one of a process that has
// ended, and one of another machine.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "host/writer_stamp.h"

extern "C" char** environ;

namespace qor_test {

inline std::string own_writer_stamp() { return qor_host::writer_stamp_of(static_cast<long>(::getpid())); }

// The stamp of a child that ran a moment and was ended and reaped: its
// writer is certainly gone. Empty when no child could be started.
inline std::string gone_writer_stamp() {
    char program[] = "/bin/sleep";
    char seconds[] = "60";
    char* arguments[] = {program, seconds, nullptr};
    pid_t child = 0;
    if (::posix_spawn(&child, program, nullptr, nullptr, arguments, environ) != 0) return "";
    const std::string stamp = qor_host::writer_stamp_of(static_cast<long>(child));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    return stamp;
}

// A stamp of the same form that names another machine: what a writer there
// left cannot be checked from here.
inline std::string other_machine_stamp(const std::string& gone) {
    std::string stamp = gone;
    if (!stamp.empty()) stamp[0] = stamp[0] == 'a' ? 'b' : 'a';
    return stamp;
}

}  // namespace qor_test
