// Signs of life of a running client: what it, and every process it started
// (OpenSSH's sftp runs ssh), read and write through files, pipes, its
// terminal and its TCP sockets, and the CPU time they use. Two looks that
// differ mean the client did something in between.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace qor_host {

struct activity_look {
    // Per process of the client's session (pid order): pid, CPU ticks, bytes
    // read, bytes written; then per TCP socket they hold (inode order):
    // inode and its byte counters (or, where the kernel gives none, its queues).
    std::vector<std::uint64_t> counters;
    bool readable = false;  // false when not even the client's own counters could be read
};

// Looks at the client that leads its own session `leader`. The processes
// of the session are found by a walk through /proc, which costs a few
// milliseconds on a busy machine, so it is made only at every
// looks_per_walk-th look; in between the ones found last are looked at.
class client_activity {
public:
    explicit client_activity(pid_t leader) : leader_(leader) {}
    activity_look look();

    static constexpr int looks_per_walk = 4;

private:
    pid_t leader_;
    std::vector<pid_t> members_;
    int looks_until_walk_ = 0;
};

}  // namespace qor_host
