// The client-process operations over the master side of the client's
// pseudo-terminal.
#include "host/client_channel.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include "host/client_activity.h"
#include "host/process_kernel.h"

namespace qor_host {

namespace {

using steady = std::chrono::steady_clock;

// How long a closed client may take to quit, then to honour SIGTERM, then
// SIGKILL (a client in an uninterruptible wait is given up on after that).
constexpr int quit_milliseconds = 2000;
constexpr int terminate_milliseconds = 1000;
constexpr int kill_milliseconds = 5000;
// How long output that has ended may precede the client's exit.
constexpr int exit_after_output_milliseconds = 2000;
// How long a write waits for a client that does not read its input.
constexpr int write_milliseconds = 30000;

int milliseconds_left(steady::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// How often a long wait or sleep looks at the client's counters, and the
// least time between two looks (a reading loop with a tiny wait would
// otherwise read /proc at every turn).
constexpr int stall_look_milliseconds = 250;
constexpr int shortest_look_gap_milliseconds = 50;

// Polls one descriptor, restarting after signals until the deadline.
short poll_until(int fd, short events, int milliseconds) {
    const auto deadline = steady::now() + std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds);
    pollfd entry{fd, events, 0};
    for (;;) {
        entry.revents = 0;
        const int ready = ::poll(&entry, 1, milliseconds_left(deadline));
        if (ready > 0) return entry.revents;
        if (ready == 0) return 0;
        if (errno != EINTR) return POLLERR;
        if (milliseconds_left(deadline) == 0) return 0;
    }
}

}  // namespace

client_channel::client_channel(started_client client)
    : pid_(client.pid),
      terminal_(client.terminal),
      last_activity_(steady::now()),
      last_life_(steady::time_point::min()),
      last_look_(steady::time_point::min()),
      activity_(client.pid) {}

client_channel::~client_channel() {
    if (!reaped_) {
        kill_now();
        try_reap(kill_milliseconds);
    }
    if (terminal_ >= 0) ::close(terminal_);
}

qor::status_code client_channel::wait(std::int32_t milliseconds, std::int64_t stall_milliseconds) {
    if (output_ended_) return 0;
    if (milliseconds <= 0) return poll_until(terminal_, POLLIN, 0) != 0 ? 0 : qor::process_no_output;
    const auto deadline = steady::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        // Looked at in slices, so that a stall is seen whatever the wait.
        const int slice = std::min(milliseconds_left(deadline), stall_look_milliseconds);
        if (poll_until(terminal_, POLLIN, slice) != 0) {
            // POLLHUP: everyone closed the terminal; the next read tells the end.
            return 0;
        }
        look_at_counters();
        if (stalled(stall_milliseconds)) {
            stalled_ = true;
            return qor::process_stalled;
        }
        if (milliseconds_left(deadline) == 0) {
            return showed_life_within(std::max(milliseconds, life_window_milliseconds)) ? qor::process_working
                                                                                        : qor::process_no_output;
        }
    }
}

bool client_channel::sleep_until_output(std::int32_t milliseconds, std::span<const int> wakes,
                                        std::int64_t stall_milliseconds) {
    if (milliseconds <= 0) return false;
    if (output_ended_) return true;
    const auto deadline = steady::now() + std::chrono::milliseconds(milliseconds);
    std::vector<pollfd> entries{{terminal_, POLLIN, 0}};
    for (const int wake : wakes) entries.push_back({wake, POLLIN, 0});
    for (;;) {
        for (pollfd& entry : entries) entry.revents = 0;
        const int slice = std::min(milliseconds_left(deadline), stall_look_milliseconds);
        const int ready = ::poll(entries.data(), entries.size(), slice);
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
        look_at_counters();
        // The wait that follows reports the stall at once.
        if (stalled(stall_milliseconds)) return true;
        if (milliseconds_left(deadline) == 0) return false;
    }
}

// An exchange with the module: the stall is measured from here, and the
// client's life from the next look on (what it did before was this output,
// or came before this command).
void client_channel::note_activity() {
    last_activity_ = steady::now();
    last_life_ = steady::time_point::min();
    looked_ = false;
}

// The client's own counters and those of every process of its session:
// bytes read and written through files, pipes and its terminal
// (/proc/PID/io), through its TCP sockets (the kernel's socket counters),
// and CPU time (/proc/PID/stat, which also moves while it encrypts). The
// first look after an exchange only takes them in. A client whose counters
// cannot be read always counts as moving: it is never cut.
void client_channel::look_at_counters() {
    const auto now = steady::now();
    if (looked_ && now - last_look_ < std::chrono::milliseconds(shortest_look_gap_milliseconds)) return;
    activity_look look = activity_.look();
    if (carrier_ != nullptr) {
        // A carrier that has gone adds nothing.
        activity_look carried = carrier_->look();
        if (carried.readable) look.counters.insert(look.counters.end(), carried.counters.begin(), carried.counters.end());
    }
    const bool moved = !look.readable || (looked_ && look.counters != counters_);
    looked_ = true;
    last_look_ = now;
    counters_ = std::move(look.counters);
    if (moved) last_life_ = last_activity_ = now;
}

bool client_channel::stalled(std::int64_t stall_milliseconds) const {
    return stall_milliseconds > 0 && steady::now() - last_activity_ >= std::chrono::milliseconds(stall_milliseconds);
}

bool client_channel::showed_life_within(std::int32_t milliseconds) const {
    return last_life_ != steady::time_point::min() &&
           steady::now() - last_life_ < std::chrono::milliseconds(milliseconds);
}

qor::status_code client_channel::read(void* buffer, std::int64_t size, std::int64_t* count) {
    *count = 0;
    if (output_ended_) return qor::process_ended;
    for (;;) {
        const ssize_t got = ::read(terminal_, buffer, static_cast<std::size_t>(size));
        if (got > 0) {
            *count = got;
            note_activity();
            return 0;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) return 0;
        if (got == 0 || errno == EIO) {
            // The terminal's last holder closed it: the client has ended.
            output_ended_ = true;
            try_reap(0);
            return qor::process_ended;
        }
        return qor::process_broken;
    }
}

qor::status_code client_channel::write(const void* text, std::int64_t length, int limit_ms) {
    // A terminal nobody holds any more would take the bytes and lose them.
    if (output_ended_ || reaped_) return qor::process_broken;
    const char* next = static_cast<const char*>(text);
    std::int64_t line = line_so_far_;
    for (std::int64_t at = 0; at < length; ++at) {
        if (next[at] == '\n') {
            line = 0;
        } else if (++line > longest_input_line) {
            return qor_host::kernel_status::line_too_long;
        }
    }
    line_so_far_ = line;
    note_activity();
    std::int64_t left = length;
    const auto deadline = steady::now() + std::chrono::milliseconds(limit_ms >= 0 ? limit_ms : write_milliseconds);
    while (left > 0) {
        const ssize_t put = ::write(terminal_, next, static_cast<std::size_t>(left));
        if (put > 0) {
            next += put;
            left -= put;
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && errno == EAGAIN) {
            // The client is not reading its input just now (a transfer).
            if (milliseconds_left(deadline) == 0) return qor::process_broken;
            const short events = poll_until(terminal_, POLLOUT, std::min(milliseconds_left(deadline), 100));
            if ((events & (POLLERR | POLLHUP)) != 0 && (events & POLLOUT) == 0) return qor::process_broken;
            continue;
        }
        return qor::process_broken;
    }
    return 0;
}

void client_channel::end_input() {
    if (reaped_ || input_closed_ || stalled_) return;
    input_closed_ = true;
    // The end-of-input character ends a pending partial line first, then
    // the input: twice is harmless to a client that has quit.
    if (enable_end_of_input(terminal_)) {
        const char ends[2] = {end_of_input_character, end_of_input_character};
        write(ends, 2, 500);
    }
}

void client_channel::terminate() {
    if (reaped_ || try_reap(0)) return;
    signal_group(SIGTERM);
    drain(terminate_milliseconds);
    if (!reaped_) {
        signal_group(SIGKILL);
        drain(kill_milliseconds);
    }
}

qor::status_code client_channel::close() {
    if (reaped_) return 0;
    // A client that stopped in the middle of a reply reads no input: it
    // would not quit when asked, so it is not given the time to.
    end_input();
    if (!stalled_) drain(quit_milliseconds);
    if (!reaped_) {
        ended_by_signal_ = true;
        signal_group(SIGTERM);
        drain(terminate_milliseconds);
    }
    if (!reaped_) {
        signal_group(SIGKILL);
        drain(kill_milliseconds);
    }
    return 0;
}

void client_channel::state(std::int32_t* running, std::int32_t* exit_status) {
    if (!reaped_) try_reap(output_ended_ ? exit_after_output_milliseconds : 0);
    if (running != nullptr) *running = reaped_ ? 0 : 1;
    if (exit_status != nullptr) *exit_status = exit_status_;
}

void client_channel::set_carrier(pid_t carrier) {
    carrier_ = carrier > 0 ? std::make_unique<client_activity>(carrier) : nullptr;
}

void client_channel::kill_now() {
    if (!reaped_) signal_group(SIGKILL);
}

void client_channel::signal_group(int signal_number) {
    // The client leads its own session and process group; whatever it started
    // there ends with it.
    if (::kill(-pid_, signal_number) != 0) ::kill(pid_, signal_number);
}

bool client_channel::try_reap(int milliseconds) {
    const auto deadline = steady::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
            if (WIFEXITED(status))
                exit_status_ = WEXITSTATUS(status);
            else if (WIFSIGNALED(status))
                exit_status_ = 128 + WTERMSIG(status);
            return true;
        }
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) {
            // Reaped by someone else (SIGCHLD ignored): gone, status unknown.
            reaped_ = true;
            return true;
        }
        if (milliseconds_left(deadline) == 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void client_channel::drain(int milliseconds) {
    const auto deadline = steady::now() + std::chrono::milliseconds(milliseconds);
    char sink[4096];
    while (!try_reap(0)) {
        const int left = milliseconds_left(deadline);
        if (left == 0) return;
        if (output_ended_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, 10)));
            continue;
        }
        const short events = poll_until(terminal_, POLLIN, std::min(left, 50));
        if (events == 0) continue;
        std::int64_t count = 0;
        if (read(sink, sizeof sink, &count) != 0 || count == 0) {
            if (!output_ended_) std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, 10)));
        }
    }
}

}  // namespace qor_host
