// One running client as the module sees it: its terminal's output to wait
// for and read, its input to write, and its end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "frame/host_contract.h"
#include "host/client_activity.h"
#include "host/pty_launcher.h"

namespace qor_host {

// The longest line (bytes before its LF) the terminal's line editing keeps.
inline constexpr std::int64_t longest_input_line = 4095;
// A wait that sees no output still counts the client as working when it
// showed life within the wait, or within this long when the wait is shorter.
inline constexpr std::int32_t life_window_milliseconds = 500;

class client_channel {
public:
    explicit client_channel(started_client client);
    ~client_channel();  // ends and reaps the client if still needed, closes the terminal
    client_channel(const client_channel&) = delete;
    client_channel& operator=(const client_channel&) = delete;

    pid_t pid() const { return pid_; }
    // The terminal's master side, for a poll that watches several clients.
    int terminal() const { return terminal_; }
    // True once a read has found the end of the output.
    bool output_ended() const { return output_ended_; }

    // 0 when output (or the end of output) is ready; process_no_output when
    // none came within `milliseconds` (a negative wait only looks) and the
    // client showed no sign of life in that time (at least the last
    // life_window_milliseconds); process_working when none came but it did;
    // process_stalled when the client has been idle (see look_at_counters)
    // for `stall_milliseconds` (0: never).
    qor::status_code wait(std::int32_t milliseconds, std::int64_t stall_milliseconds = 0);
    // Sleeps until output (or the end of output) is ready, one of `wakes`
    // (descriptors: the interrupt's pipe, other clients' terminals; -1 is
    // skipped) becomes readable, the client has been idle for
    // `stall_milliseconds` (0: never), or `milliseconds` have passed; true
    // when it ended before its time. Looks at the client's counters as wait
    // does, so that a stall is seen whether the module sleeps or waits.
    bool sleep_until_output(std::int32_t milliseconds, std::span<const int> wakes,
                            std::int64_t stall_milliseconds = 0);
    // Up to `size` bytes into `buffer` (*count may be 0 when nothing is ready);
    // process_ended once the output has ended.
    qor::status_code read(void* buffer, std::int64_t size, std::int64_t* count);
    // Writes every byte; process_broken when the client can no longer read.
    // A line longer than the terminal takes (longest_input_line bytes before
    // its LF) is refused whole: the terminal would silently cut it.
    qor::status_code write(const void* text, std::int64_t length, int limit_ms = -1);
    // Ends the client's input, lets it quit for a bounded time, then ends it
    // (at once when a wait found it stalled).
    qor::status_code close();
    // The first half of close: ends the client's input and returns at once,
    // so that several clients quit side by side; close() then waits.
    void end_input();
    // Ends a client that reads no input (a connection master): SIGTERM, a
    // bounded wait, then SIGKILL. Not counted as ended by signal.
    void terminate();
    // Whether it still runs, and its exit status once known (-1 before).
    void state(std::int32_t* running, std::int32_t* exit_status);
    // Ends the client at once (SIGKILL to its process group) without waiting.
    void kill_now();
    // Another process (a connection master the client's data travels
    // through) whose signs of life count as the client's own.
    void set_carrier(pid_t carrier);
    // True once the client has been reaped.
    bool reaped() const { return reaped_; }
    // True when a close had to signal the client: it did not quit in time
    // once its input had ended.
    bool ended_by_signal() const { return ended_by_signal_; }

private:
    // Notes that the module or the client did something now (a write, output).
    void note_activity();
    // Looks at the client's counters (at most every few tens of
    // milliseconds): when they moved since the last look, the client showed
    // life now.
    void look_at_counters();
    bool stalled(std::int64_t stall_milliseconds) const;
    bool showed_life_within(std::int32_t milliseconds) const;
    // Reaps the client if it has ended; waits up to `milliseconds` for that.
    bool try_reap(int milliseconds);
    // Reads and drops output for up to `milliseconds` or until the client has
    // ended, so that a client blocked on a full terminal can finish.
    void drain(int milliseconds);
    void signal_group(int signal_number);

    pid_t pid_;
    int terminal_;
    bool output_ended_ = false;
    bool reaped_ = false;
    bool input_closed_ = false;
    bool stalled_ = false;  // a wait said process_stalled
    bool ended_by_signal_ = false;
    std::int64_t line_so_far_ = 0;  // bytes written since the last LF
    std::int32_t exit_status_ = -1;
    // When the client last printed, was written to, or its counters moved
    // (the stall is measured from there); when its counters last moved since
    // that exchange (its own life); the counters as last seen, and when.
    std::chrono::steady_clock::time_point last_activity_;
    std::chrono::steady_clock::time_point last_life_;
    std::chrono::steady_clock::time_point last_look_;
    std::vector<std::uint64_t> counters_;
    bool looked_ = false;
    client_activity activity_;
    std::unique_ptr<client_activity> carrier_;
};

}  // namespace qor_host
