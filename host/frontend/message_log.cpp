/*
 * Sends each line of a text to standard error and, once open_log has succeeded, to the appended
 * log file with a time stamp. All of this runs under one mutex, so lines from the upload meter's
 * thread never interleave with others. The level set by set_verbosity decides whether NOTE lines
 * reach the screen and whether detail lines are emitted at all.
 */
#include "host/frontend/message_log.h"

#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>

namespace qor_front {

namespace {

// The upload meter's thread reports too: one line at a time.
std::mutex lines_mutex;
verbosity level_in_force = verbosity::normal;
std::ofstream log_file;

// Under -q only lines whose first five bytes are exactly "NOTE:" are hidden, and the log still
// receives them.
bool is_note(std::string_view line) { return line.substr(0, 5) == "NOTE:"; }

void each_line(std::string_view text, bool shown, bool logged) {
    std::lock_guard lock(lines_mutex);
    std::size_t start = 0;
    // The start == 0 test lets an empty text still emit one empty line. A text ending in a newline
    // stops after its last line: "a\n" gives the line "a" and nothing more.
    while (start < text.size() || start == 0) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        if (shown && !(level_in_force == verbosity::quiet && is_note(line))) std::cerr << line << '\n';
        // The flush after each line makes every line reach the file as it is emitted.
        if (logged && log_file.is_open()) log_file << log_time_stamp() << ' ' << line << '\n' << std::flush;
        if (end == text.size()) break;
        start = end + 1;
    }
}

}  // namespace

bool open_log(const std::string& path, std::string& error) {
    log_file.open(path, std::ios::binary | std::ios::app);
    if (log_file.is_open()) return true;
    error = "cannot open the log file " + path + " for appending";
    return false;
}

void set_verbosity(verbosity level) { level_in_force = level; }
verbosity current_verbosity() { return level_in_force; }

void emit_lines(std::string_view text) { each_line(text, true, true); }

void emit_detail(std::string_view text) {
    if (level_in_force == verbosity::verbose) each_line(text, true, true);
}

std::string log_time_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local);
    return std::string(text, length);
}

}  // namespace qor_front
