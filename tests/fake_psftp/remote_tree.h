// The local directory that stands for the remote side: remote absolute
// paths map under its root. Permissions are read from the mode bits (the
// stand-in may run as root, which the system would let through anywhere).
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "tests/fake_psftp/fake_settings.h"

namespace fake_psftp {

class remote_tree {
public:
    explicit remote_tree(const settings& options);

    // The remote path a command word names, from the working directory.
    static std::string join(const std::string& directory, const std::string& word);
    // What the server makes of a path: resolved (links, "." and "..") when it
    // exists; else its resolved directory part and the last name; else as given.
    std::string canonify(const std::string& path) const;

    std::string local(const std::string& remote_path) const;
    // lstat/stat of a remote path; false when missing (or outside the root).
    bool look(const std::string& remote_path, struct stat* info, bool follow = true) const;

    static bool may_read(const struct stat& info) { return (info.st_mode & S_IRUSR) != 0; }
    static bool may_write(const struct stat& info) { return (info.st_mode & S_IWUSR) != 0; }
    static bool may_enter(const struct stat& info) {
        return (info.st_mode & (S_IRUSR | S_IXUSR)) == (S_IRUSR | S_IXUSR);
    }

    // One line of the long listing, as psftp prints what an OpenSSH server
    // sends: the links counted, control bytes of the name dropped.
    std::string long_line(const struct stat& info, const std::string& name) const;
    // The same line with `links` in the links field and the name as `shown`.
    std::string long_line_with(const struct stat& info, const std::string& links, const std::string& shown) const;

private:
    std::optional<std::string> resolve(const std::string& path) const;

    const settings& options_;
    std::string root_;  // resolved
};

// The parent directory and the last name of a remote path.
std::string parent_of(const std::string& path);
std::string last_name(const std::string& path);

}  // namespace fake_psftp
