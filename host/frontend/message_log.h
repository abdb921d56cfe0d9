// Where the lines for the user go: standard error, as much of it as -q or
// -v asks for, and with --log every line, time-stamped, appended to a file.
// Every line the front end and the host print for the user passes here.
#pragma once

#include <string>
#include <string_view>

namespace qor_front {

enum class verbosity {
    quiet,    // -q: warnings, errors and what goes with them; no NOTE, no progress line
    normal,   // NOTEs too
    verbose,  // -v: also each command sent to a client and each client started
};

// Opens the log file for appending; false with `error` set when it cannot.
bool open_log(const std::string& path, std::string& error);
void set_verbosity(verbosity level);
verbosity current_verbosity();

// One or more finished lines ("ERROR: ...", "NOTE: ...", a statement's
// echo, a marker line): a line that begins "NOTE:" is left off the screen
// under -q. The log takes every line.
void emit_lines(std::string_view text);
// Lines shown only under -v ("SENT: ...", "STARTED: ..."); logged only then.
void emit_detail(std::string_view text);

// The time stamp of a log line, local time with its offset:
// "2026-12-16 21:04:05 +0100".
std::string log_time_stamp();

}  // namespace qor_front
