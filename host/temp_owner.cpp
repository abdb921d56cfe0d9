#include "host/temp_owner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

#include "host/process_identity.h"

namespace qor_host {

namespace {

constexpr char stamp_name[] = "owner";
constexpr std::size_t longest_stamp = 256;

// What tells a process apart: its id and start time, within one boot of the
// system and one namespace of process ids (a container sharing /tmp counts
// its processes apart from ours).
struct stamp {
    long pid = 0;
    unsigned long long start_time = 0;
    std::string pid_namespace;
    std::string boot;

    std::string text() const {
        return std::to_string(pid) + " " + std::to_string(start_time) + " " + pid_namespace + " " + boot;
    }
};

std::optional<stamp> this_process() {
    const auto started = start_time_of(::getpid());
    if (!started) return std::nullopt;
    return stamp{static_cast<long>(::getpid()), *started, pid_namespace(), boot_id()};
}

std::optional<stamp> read_stamp(const std::string& directory) {
    char text[longest_stamp];
    const auto length = ::readlink((directory + "/" + stamp_name).c_str(), text, sizeof text - 1);
    if (length <= 0) return std::nullopt;
    text[length] = '\0';
    stamp read;
    char pid_namespace[longest_stamp] = {};
    char boot[longest_stamp] = {};
    if (std::sscanf(text, "%ld %llu %255s %255s", &read.pid, &read.start_time, pid_namespace, boot) != 4 ||
        read.pid <= 0)
        return std::nullopt;
    read.pid_namespace = pid_namespace;
    read.boot = boot;
    return read;
}

// Whether the process a stamp names has surely ended. A stamp of another
// namespace cannot be checked from here and counts as running.
bool owner_is_gone(const stamp& owner, const stamp& self) {
    if (owner.boot != self.boot) return owner.boot != "-" && self.boot != "-";
    if (owner.pid_namespace != self.pid_namespace) return false;
    const auto started = start_time_of(owner.pid);
    return !started || *started != owner.start_time;
}

// A directory of this user named like a TEMP directory, itself and not a link.
bool is_our_temp_directory(const std::string& path, std::string_view name) {
    constexpr std::size_t prefix_length = sizeof temp_directory_prefix - 1;
    if (name.substr(0, prefix_length) != temp_directory_prefix || name.size() != prefix_length + 6) return false;
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

}  // namespace

bool stamp_temp_owner(const std::string& directory, std::string* error) {
    const auto self = this_process();
    if (!self) {
        *error = "cannot read this process's start time";
        return false;
    }
    if (::symlink(self->text().c_str(), (directory + "/" + stamp_name).c_str()) != 0) {
        *error = "cannot stamp " + directory + " with its owner: " + std::strerror(errno);
        return false;
    }
    return true;
}

int remove_abandoned_temp_directories(const std::string& parent) {
    // Without start times no owner can be told from a newcomer.
    const auto self = this_process();
    if (!self) return 0;
    DIR* listing = ::opendir(parent.c_str());
    if (listing == nullptr) return 0;
    int removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string path = parent + "/" + entry->d_name;
        if (!is_our_temp_directory(path, entry->d_name)) continue;
        const auto owner = read_stamp(path);
        if (!owner || !owner_is_gone(*owner, *self)) continue;
        std::error_code ignored;
        if (std::filesystem::remove_all(path, ignored) > 0) ++removed;
    }
    ::closedir(listing);
    return removed;
}

}  // namespace qor_host
