// One running client as the module sees it: its terminal's output to wait
// for and read, its input to write, and its end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "frame/host_contract.h"
#include "host/pty_launcher.h"

namespace qor_host {

// The longest line (bytes before its LF) the terminal's line editing keeps.
inline constexpr std::int64_t longest_input_line = 4095;

class client_channel {
public:
    explicit client_channel(started_client client);
    ~client_channel();  // ends and reaps the client if still needed, closes the terminal
    client_channel(const client_channel&) = delete;
    client_channel& operator=(const client_channel&) = delete;

    pid_t pid() const { return pid_; }

    // 0 when output (or the end of output) is ready; process_no_output when
    // none came within `milliseconds` (a negative wait only looks);
    // process_stalled when the client has been idle (see idle_for) for
    // `stall_milliseconds` (0: never).
    qor::status_code wait(std::int32_t milliseconds, std::int64_t stall_milliseconds = 0);
    // Sleeps until output (or the end of output) is ready, `wake` (a
    // descriptor, or -1) becomes readable, or `milliseconds` have passed;
    // true when it ended before its time.
    bool sleep_until_output(std::int32_t milliseconds, int wake);
    // Up to `size` bytes into `buffer` (*count may be 0 when nothing is ready);
    // process_ended once the output has ended.
    qor::status_code read(void* buffer, std::int64_t size, std::int64_t* count);
    // Writes every byte; process_broken when the client can no longer read.
    // A line longer than the terminal takes (longest_input_line bytes before
    // its LF) is refused whole: the terminal would silently cut it.
    qor::status_code write(const void* text, std::int64_t length, int limit_ms = -1);
    // Ends the client's input, lets it quit for a bounded time, then ends it.
    qor::status_code close();
    // Whether it still runs, and its exit status once known (-1 before).
    void state(std::int32_t* running, std::int32_t* exit_status);
    // Ends the client at once (SIGKILL to its process group) without waiting.
    void kill_now();
    // True once the client has been reaped.
    bool reaped() const { return reaped_; }

private:
    // Notes that the client showed life now; and, from its counters, whether
    // it has done any input, output or work since the last look.
    void note_activity();
    bool counters_moved();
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
    std::int64_t line_so_far_ = 0;  // bytes written since the last LF
    std::int32_t exit_status_ = -1;
    // When the client last printed, was written to, or its counters moved;
    // and those counters (bytes read and written, CPU ticks) as last seen.
    std::chrono::steady_clock::time_point last_activity_;
    std::string counters_;
};

}  // namespace qor_host
