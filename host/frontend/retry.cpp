// --retries: a statement that failed because the connection was lost, or the
// client ended or stalled, runs again from its start after a fresh login,
// when running it again cannot do harm: an upload goes to a temporary name
// first, a download to a local file is written under its name only at the
// end. What already went to standard output or a pipe cannot be taken back,
// and input read from standard input cannot be read again.
#include <sys/stat.h>

#include <algorithm>

#include "host/frontend/reporting.h"
#include "host/frontend/session.h"
#include "host/process_kernel.h"

namespace qor_front {

namespace {

// The pause before the nth run again: 1 s, 2 s, 4 s, ... at most 30 s.
constexpr std::int32_t first_pause_milliseconds = 1000;
constexpr std::int32_t longest_pause_milliseconds = 30000;

std::int32_t pause_before(int attempt) {
    std::int64_t pause = first_pause_milliseconds;
    for (int i = 1; i < attempt && pause < longest_pause_milliseconds; ++i) pause *= 2;
    return static_cast<std::int32_t>(std::min<std::int64_t>(pause, longest_pause_milliseconds));
}

bool regular_file(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

bool session::may_run_again(const statement& s) const {
    if (known(s.fileref) == nullptr) return false;
    switch (s.kind) {
        case verb::read:
        case verb::members:
            if (!output_given_out_) return true;
            note_line(std::string(verb_name(s.kind)) + " " + s.fileref +
                      " is not run again: part of its output went where it cannot be taken back.");
            return false;
        case verb::write:
            if (s.inline_lines || (s.local_given && regular_file(s.local))) return true;
            note_line("WRITE " + s.fileref + " is not run again: its input cannot be read a second time.");
            return false;
        case verb::exists:
            return true;
        default:
            return false;
    }
}

// A new client for the fileref: deassigned and assigned again as the
// program assigned it, so nothing of the lost session stays.
bool session::log_in_afresh(const statement& s, int attempt) {
    const std::int32_t pause = pause_before(attempt);
    note_line("The connection was lost; " + std::string(verb_name(s.kind)) + " " + s.fileref +
              " runs again after a fresh login in " + std::to_string(pause / 1000) + " s (retry " +
              std::to_string(attempt) + " of " + std::to_string(options_.retries) + ").");
    host_.kernel().sleep_plain(pause);
    if (interrupted()) return false;
    const fileref_info info = *known(s.fileref);
    host_.clear_message_args();
    host_.deassign(s.fileref);
    host_.clear_message_args();
    if (host_.assign(s.fileref, as_written(info.path), info.options) != 0) {
        filerefs_.erase(s.fileref);
        error_line("FILENAME " + s.fileref + " could not be assigned again for the retry.");
        return false;
    }
    host_.clear_message_args();
    return true;
}

}  // namespace qor_front
