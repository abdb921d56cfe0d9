/*
 * Scans /proc for a descriptor that one of the given processes holds read-only on a regular file
 * directly inside a directory. The directory is resolved once so it compares against the kernel's
 * link targets. Each fd entry's link target is filtered by location, then by the access mode from
 * the matching fdinfo file, then by stat. The first pid in the given order that matches wins, and
 * within it the first match in readdir order.
 */
#include "host/frontend/client_read_position.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace qor_front {

namespace {

// A process holds at most this many descriptors worth a look.
constexpr int most_descriptors = 65536;

// The directory as the kernel names files in it: symbolic links resolved.
std::string resolved(const std::string& directory) {
    char buffer[PATH_MAX];
    // When realpath fails, the name is used as given, so it matches only targets written the same
    // way.
    if (::realpath(directory.c_str(), buffer) == nullptr) return directory;
    return buffer;
}

std::optional<std::string> link_target(const std::string& link) {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
    // A target that fills the whole buffer may be truncated, so it is rejected along with errors
    // and empty results.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(length));
}

// The "pos:" and "flags:" lines of /proc/PID/fdinfo/FD.
bool descriptor_state(const std::string& info_path, std::int64_t& position, long& flags) {
    std::ifstream info(info_path);
    bool have_position = false;
    bool have_flags = false;
    std::string line;
    // Reads at most 64 lines and needs both fields, or the descriptor is skipped. pos is parsed as
    // decimal and flags as octal, the way fdinfo writes them.
    for (int lines = 0; lines < 64 && std::getline(info, line); ++lines) {
        if (line.rfind("pos:", 0) == 0) {
            position = std::strtoll(line.c_str() + 4, nullptr, 10);
            have_position = true;
        } else if (line.rfind("flags:", 0) == 0) {
            flags = std::strtol(line.c_str() + 6, nullptr, 8);
            have_flags = true;
        }
    }
    return have_position && have_flags;
}

std::optional<client_read> read_in(pid_t pid, const std::string& directory) {
    const std::string process = "/proc/" + std::to_string(pid);
    DIR* descriptors = ::opendir((process + "/fd").c_str());
    if (descriptors == nullptr) return std::nullopt;
    std::optional<client_read> found;
    int looked = 0;
    while (const dirent* entry = ::readdir(descriptors)) {
        // Bounds the walk; the count includes the dot entries skipped below.
        if (++looked > most_descriptors) break;
        if (entry->d_name[0] == '.') continue;
        // With directory "/tmp/q", "/tmp/q/a.dat" passes. "/tmp/q" itself fails on length,
        // "/tmp/qq/a" fails on the separator check, and "/tmp/q/s/a" fails on a further slash.
        const auto target = link_target(process + "/fd/" + entry->d_name);
        // Only files right in the directory, not below it.
        if (!target || target->size() <= directory.size() + 1 || target->compare(0, directory.size(), directory) != 0 ||
            (*target)[directory.size()] != '/' || target->find('/', directory.size() + 1) != std::string::npos)
            continue;
        std::int64_t position = 0;
        long flags = 0;
        if (!descriptor_state(process + "/fdinfo/" + entry->d_name, position, flags)) continue;
        // O_ACCMODE isolates the access mode, so descriptors opened read-write or write-only are
        // passed over.
        if ((flags & O_ACCMODE) != O_RDONLY) continue;
        struct stat info {};
        // The size is taken from the path at this moment, after the position was read.
        if (::stat(target->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        found = client_read{pid, *target, position, static_cast<std::int64_t>(info.st_size)};
        break;
    }
    ::closedir(descriptors);
    return found;
}

}  // namespace

std::optional<client_read> find_client_read(const std::vector<pid_t>& pids, const std::string& directory) {
    // An empty directory finds nothing rather than being resolved.
    if (directory.empty()) return std::nullopt;
    const std::string where = resolved(directory);
    for (const pid_t pid : pids) {
        // Non-positive pids are skipped without looking in /proc.
        if (pid <= 0) continue;
        if (auto found = read_in(pid, where)) return found;
    }
    return std::nullopt;
}

}  // namespace qor_front
