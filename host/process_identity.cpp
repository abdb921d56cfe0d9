/*
 * Reads small /proc files to tell one process from any other over time. start_time_of parses the
 * start-time field out of /proc/PID/stat, and pid_namespace and boot_id reduce the pid-namespace
 * link and the boot id to one blank-free word. read_small_file is the common reader: it refuses a
 * final symbolic link and stops once it holds more than the limit.
 */
#include "host/process_identity.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace qor_host {

namespace {

constexpr int start_time_field = 22;  // of /proc/PID/stat, counted from 1

// A word of the system's (no blanks), or "-" when it does not tell.
std::string system_word(const std::string& text) {
    std::string word;
    for (char c : text)
        if (c != ' ' && c != '\n' && c != '\t') word += c;
    return word.empty() ? "-" : word;
}

}  // namespace

std::optional<std::string> read_small_file(const std::string& path, std::size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::string text;
    char chunk[512];
    for (;;) {
        const auto n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
        // The limit is checked only after appending, so the text may run up to one 512-byte chunk
        // past it, and it is still returned rather than refused.
        if (text.size() > limit) break;
    }
    ::close(fd);
    return text;
}

std::optional<unsigned long long> start_time_of(long pid) {
    if (pid <= 0) return std::nullopt;
    const auto stat = read_small_file("/proc/" + std::to_string(pid) + "/stat", 4096);
    if (!stat) return std::nullopt;
    // The command name (field 2) is in parentheses and may hold anything,
    // so the fields are counted from the last ")".
    const auto close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    int field = 2;
    std::size_t at = close + 1;
    // Field 2 ends at the last ")", so the first field counted here is 3, and the loop stops on
    // the 20th word after the parenthesis.
    while (at < stat->size()) {
        while (at < stat->size() && (*stat)[at] == ' ') ++at;
        // The last field has no blank after it; find gives npos, and min turns that into the end
        // of the text.
        const std::size_t end = std::min(stat->find(' ', at), stat->size());
        if (++field == start_time_field) {
            unsigned long long ticks = 0;
            if (std::sscanf(stat->substr(at, end - at).c_str(), "%llu", &ticks) != 1) return std::nullopt;
            return ticks;
        }
        at = end;
    }
    return std::nullopt;
}

std::string pid_namespace() {
    char target[128];
    // readlink writes no NUL, so only `length` bytes are taken; a longer target comes back cut to
    // 128 bytes.
    const auto length = ::readlink("/proc/self/ns/pid", target, sizeof target);
    return system_word(length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string());
}

std::string boot_id() { return system_word(read_small_file("/proc/sys/kernel/random/boot_id", 64).value_or("")); }

}  // namespace qor_host
