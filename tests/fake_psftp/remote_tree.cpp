/*
 * Maps the paths a client sees onto a local directory, root_, and answers lookups, canonification
 * and listing lines for them. root_ is resolved once. local prefixes remote paths with it, and
 * resolve runs realpath and maps the result back, refusing anything outside root_. canonify and
 * look build on resolve, so links that lead out of the tree count as missing. join, parent_of and
 * last_name are plain string helpers on "/"-separated paths.
 */
#include "tests/fake_psftp/remote_tree.h"

#include <climits>
#include <cstdlib>
#include <ctime>

namespace fake_psftp {

remote_tree::remote_tree(const settings& options) : options_(options) {
    char resolved[PATH_MAX];
    root_ = realpath(options.root.c_str(), resolved) != nullptr ? resolved : options.root;
    // The trailing slash is dropped so that local can append a remote path starting with "/". A
    // root of "/" is kept, and local handles it.
    if (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

std::string remote_tree::join(const std::string& directory, const std::string& word) {
    // join("/a", "b") and join("/a/", "b") both give "/a/b"; join("/a", "/c") gives "/c".
    if (!word.empty() && word[0] == '/') return word;
    if (directory.empty() || directory.back() == '/') return directory + word;
    return directory + "/" + word;
}

std::string remote_tree::local(const std::string& remote_path) const {
    return root_ == "/" ? remote_path : root_ + remote_path;
}

std::optional<std::string> remote_tree::resolve(const std::string& path) const {
    char resolved[PATH_MAX];
    if (realpath(local(path).c_str(), resolved) == nullptr) return std::nullopt;
    const std::string found = resolved;
    if (root_ == "/") return found;
    if (found == root_) return std::string("/");
    // Compared with root_ plus "/", so a sibling such as "/tmp/tx" under the root "/tmp/t" is
    // refused, while "/tmp/t/a/b" becomes "/a/b".
    if (found.compare(0, root_.size() + 1, root_ + "/") != 0) return std::nullopt;  // a link out of the tree
    return found.substr(root_.size());
}

std::string remote_tree::canonify(const std::string& path) const {
    // When the whole path does not resolve, as for a file not made yet, the parent is resolved and
    // the last name appended. With "/d" present, "/d/../new" gives "/new".
    if (auto whole = resolve(path)) return *whole;
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const std::size_t slash = trimmed.rfind('/');
    if (slash == std::string::npos) return path;
    const std::string leaf = trimmed.substr(slash + 1);
    // A last name of "." or ".." cannot be appended to a resolved parent, so the path is returned
    // unchanged.
    if (leaf.empty() || leaf == "." || leaf == "..") return path;
    const auto directory = resolve(slash == 0 ? std::string("/") : trimmed.substr(0, slash));
    if (!directory) return path;
    return join(*directory, leaf);
}

bool remote_tree::look(const std::string& remote_path, struct stat* info, bool follow) const {
    const std::string where = local(remote_path);
    // With follow, stat must succeed and the path must also resolve inside the tree. Without it,
    // lstat reports the entry itself, even a link that leads out.
    if ((follow ? ::stat(where.c_str(), info) : ::lstat(where.c_str(), info)) != 0) return false;
    if (!follow) return true;
    return resolve(remote_path).has_value();
}

std::string remote_tree::long_line_with(const struct stat& info, const std::string& links, const std::string& shown) const {
    char mode[11] = "----------";
    if (S_ISDIR(info.st_mode))
        mode[0] = 'd';
    else if (S_ISLNK(info.st_mode))
        mode[0] = 'l';
    else if (S_ISCHR(info.st_mode))
        mode[0] = 'c';
    else if (S_ISBLK(info.st_mode))
        mode[0] = 'b';
    else if (S_ISFIFO(info.st_mode))
        mode[0] = 'p';
    else if (S_ISSOCK(info.st_mode))
        mode[0] = 's';
    const mode_t bits[9] = {S_IRUSR, S_IWUSR, S_IXUSR, S_IRGRP, S_IWGRP, S_IXGRP, S_IROTH, S_IWOTH, S_IXOTH};
    const char letters[9] = {'r', 'w', 'x', 'r', 'w', 'x', 'r', 'w', 'x'};
    for (int i = 0; i < 9; ++i) {
        if ((info.st_mode & bits[i]) != 0) mode[1 + i] = letters[i];
    }
    // setuid over the owner's x shows 's', and without the x it shows 'S'. Sticky works the same
    // in the others' execute column with 't' or 'T'.
    if ((info.st_mode & S_ISUID) != 0) mode[3] = mode[3] == 'x' ? 's' : 'S';
    if ((info.st_mode & S_ISGID) != 0) mode[6] = mode[6] == 'x' ? 's' : 'S';
    if ((info.st_mode & S_ISVTX) != 0) mode[9] = mode[9] == 'x' ? 't' : 'T';

    // Recent times with the clock time, others with the year.
    const std::time_t now = std::time(nullptr);
    // 15768000 seconds. mtimes within that of now, on either side, show the hour and minute; all
    // others show the year.
    const std::time_t half_year = 365 * 24 * 60 * 60 / 2;
    std::tm local_time{};
    localtime_r(&info.st_mtime, &local_time);
    char when[32];
    const bool recent = now - half_year < info.st_mtime && info.st_mtime < now + half_year;
    std::strftime(when, sizeof when, recent ? "%b %e %H:%M" : "%b %e  %Y", &local_time);

    char head[256];
    // The links text is right-aligned in 4 columns, owner and group from the settings are padded
    // to 8, and the size takes 8 columns.
    std::snprintf(head, sizeof head, "%s %4s %-8s %-8s %8llu %s ", mode, links.c_str(), options_.owner.c_str(),
                  options_.group.c_str(), static_cast<unsigned long long>(info.st_size), when);
    return head + shown;
}

std::string remote_tree::long_line(const struct stat& info, const std::string& name) const {
    // The server's names are printed as they are, except that the client
    // drops control bytes (TAB, ESC, CR, DEL, ...); a line feed stays.
    std::string shown;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // A name "a\tb" is shown as "ab", and a line feed inside it is kept.
        if (c == '\n' || (byte >= 0x20 && byte != 0x7F)) shown += c;
    }
    return long_line_with(info, std::to_string(static_cast<unsigned>(info.st_nlink)), shown);
}

std::string parent_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // parent_of("a") gives ".", "/a" gives "/", and "/a/b" gives "/a".
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string last_name(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const std::size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

}  // namespace fake_psftp
