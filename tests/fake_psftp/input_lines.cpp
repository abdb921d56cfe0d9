/*
 * Reads command lines from standard input through a buffer and logs each line's raw bytes to the
 * command log, beside helpers that append to a file and wait idly or on the CPU.
 * `line_reader::next` returns a line once its buffer holds a line end; otherwise it reads more
 * input and looks again.
 */
#include "tests/fake_psftp/input_lines.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace fake_psftp {

void append_to(const std::string& path, const std::string& bytes) {
    if (path.empty()) return;
    // Opened anew on each call with O_APPEND (a new file gets 0644, less the umask); an empty path
    // or a failed open writes nothing, and the write's result is ignored.
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (file < 0) return;
    ssize_t ignored = ::write(file, bytes.data(), bytes.size());
    (void)ignored;
    ::close(file);
}

void pause_ms(long milliseconds) {
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void busy_ms(long milliseconds) {
    if (milliseconds <= 0) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // volatile keeps the loop from being optimised away, so the wait really uses the CPU.
    volatile unsigned long spin = 0;
    // The clock is checked only after each 100000 increments, so the wait can run past `until` by
    // one inner loop.
    while (std::chrono::steady_clock::now() < until) {
        for (int i = 0; i < 100000; ++i) spin = spin + 1;
    }
}

bool line_reader::next(std::string* line) {
    for (;;) {
        // With "ls\r\n" buffered, LF mode ends at index 3 and yields "ls" once the CR is dropped;
        // CR mode ends at index 2 and yields "ls", and the next call yields "" for the LF.
        const std::size_t end = buffer_.find_first_of(cr_ends_line_ ? "\r\n" : "\n");
        if (end != std::string::npos) {
            const std::string raw = buffer_.substr(0, end + 1);
            buffer_.erase(0, end + 1);
            // The log gets the bytes as read, line end included.
            append_to(options_.command_log, raw);
            *line = raw.substr(0, raw.size() - 1);
            if (!line->empty() && line->back() == '\r') line->pop_back();
            return true;
        }
        char chunk[4096];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        // End of input, or a read error other than EINTR: an unended rest is returned once as a
        // line, and the next call returns false.
        if (got <= 0) {
            if (buffer_.empty()) return false;
            append_to(options_.command_log, buffer_);
            *line = buffer_;
            buffer_.clear();
            return true;
        }
        buffer_.append(chunk, static_cast<std::size_t>(got));
        if (options_.echo_typed) {
            // A terminal echoes all that arrives at once, before the client
            // reads the first line of it: take in every line already there.
            std::string typed(chunk, static_cast<std::size_t>(got));
            pollfd more{STDIN_FILENO, POLLIN, 0};
            // Keeps reading while more input arrives within 20 ms, then echoes it all in one
            // write.
            while (::poll(&more, 1, 20) > 0) {
                const ssize_t next = ::read(STDIN_FILENO, chunk, sizeof chunk);
                if (next <= 0) break;
                typed.append(chunk, static_cast<std::size_t>(next));
                buffer_.append(chunk, static_cast<std::size_t>(next));
            }
            ssize_t ignored = ::write(STDOUT_FILENO, typed.data(), typed.size());
            (void)ignored;
        }
    }
}

}  // namespace fake_psftp
