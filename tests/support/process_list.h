// The processes of this machine by their command lines, for end-to-end
// tests that check a run left nothing running behind it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace qor_test {

struct process_entry {
    pid_t pid;
    std::string command_line;  // arguments joined by blanks
    unsigned long long start;  // start time in clock ticks after boot
};

// A file of /proc, read whole; "" when the process has gone meanwhile.
inline std::string whole_file(const std::filesystem::path& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (int i = 0; i < 64; ++i) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

// The processes whose command line names `part`.
inline std::vector<process_entry> processes_naming(const std::string& part) {
    std::vector<process_entry> found;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        std::string line = whole_file(entry.path() / "cmdline");
        std::replace(line.begin(), line.end(), '\0', ' ');
        if (line.find(part) == std::string::npos) continue;
        const std::string stat = whole_file(entry.path() / "stat");
        unsigned long long start = 0;
        const std::size_t paren = stat.rfind(')');
        if (paren != std::string::npos) {
            std::istringstream fields(stat.substr(paren + 2));
            std::string field;
            for (int i = 3; i <= 22 && fields >> field; ++i)
                if (i == 22) start = std::stoull(field);
            if (stat.size() > paren + 2 && stat[paren + 2] == 'Z') continue;  // ended, not yet reaped
        }
        found.push_back({static_cast<pid_t>(std::stoi(name)), line, start});
    }
    return found;
}

// Those still naming `part` once the ones ending have had a moment: a
// process ends a little after its group's signal or its terminal's hangup
// (bounded, about 5 s).
inline std::vector<process_entry> processes_still_naming(const std::string& part) {
    std::vector<process_entry> left = processes_naming(part);
    for (int look = 0; look < 100 && !left.empty(); ++look) {
        ::usleep(50000);
        left = processes_naming(part);
    }
    return left;
}

}  // namespace qor_test
