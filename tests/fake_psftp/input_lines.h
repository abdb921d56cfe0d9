// What the stand-in reads and logs: command lines from standard input, each
// appended to the command log as read, and the log files' writing.
#pragma once

#include <string>

#include "tests/fake_psftp/fake_settings.h"

namespace fake_psftp {

// Appends bytes to a file (nothing when the path is empty).
void append_to(const std::string& path, const std::string& bytes);

// Sleeps that long (nothing for 0 or less).
void pause_ms(long milliseconds);
// Keeps the CPU busy that long, reading and writing nothing (a client that
// works before it says anything: ssh's key exchange on a busy machine).
void busy_ms(long milliseconds);

// Reads lines from standard input; every line read goes to the log as read.
class line_reader {
public:
    // A line ends at LF (a CR before it is dropped); with `cr_ends_line` a
    // CR ends a line of its own, as a line editor reads it (a CR LF is then
    // a line and an empty one).
    explicit line_reader(const settings& options, bool cr_ends_line = false)
        : options_(options), cr_ends_line_(cr_ends_line) {}

    // A line without its end; false at the end of input.
    bool next(std::string* line);

private:
    const settings& options_;
    bool cr_ends_line_;
    std::string buffer_;
};

}  // namespace fake_psftp
