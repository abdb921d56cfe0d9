// How far a client process has read a file: during an upload the client
// (psftp) reads the TEMP file by itself, out of the host's calls, but the
// kernel shows its file position in /proc/PID/fdinfo. That position runs
// ahead of what has reached the server by the client's unanswered requests.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qor_front {

struct client_read {
    pid_t pid = 0;
    std::string path;           // the file, as the kernel names it
    std::int64_t position = 0;  // the descriptor's file position
    std::int64_t size = 0;      // the file's size now
};

// The first descriptor, among the processes `pids`, that is open for
// reading only on a regular file inside `directory` (not below it).
// None when there is none, or when /proc cannot tell.
std::optional<client_read> find_client_read(const std::vector<pid_t>& pids, const std::string& directory);

}  // namespace qor_front
