/*
 * Runs the client's commands against a remote tree kept as an ordinary local directory: run()
 * splits a line into words and hands it, by its first word, to one handler, which checks the
 * remote path through remote_tree before acting on tree_.local() with POSIX calls and printing
 * psftp's lines through out_. The only state kept across commands is directory_, the remote
 * working directory every relative word is joined to, and quit_. Words of rm, mv and chmod may be
 * wildcards, fanned out by expand and each_path; get and put take options through take_options and
 * sleep in transfer_pause between their start line and the copy.
 */
#include "tests/fake_psftp/commands.h"
#include "tests/fake_psftp/input_lines.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/fake_psftp/command_words.h"
#include "tests/fake_psftp/local_io.h"

namespace fake_psftp {

namespace {

// Reason texts that end the error lines below; rm and mkdir print "OK" in their place on success.
constexpr const char* missing = "no such file or directory";
constexpr const char* denied = "permission denied";
constexpr const char* failure = "failure";

// A "*", "?" or "[" that no backslash escapes.
bool has_wildcard(const std::string& text) {
    // The char after a backslash is skipped unseen: "a\*" has no wildcard, but in "a\\*" the
    // backslash escapes only the second backslash, so the "*" counts.
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\\')
            ++at;
        else if (text[at] == '*' || text[at] == '?' || text[at] == '[')
            return true;
    }
    return false;
}

// Each "\x" read as x; a "\" at the end is dropped.
std::string unescape_path(const std::string& text) {
    std::string plain;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '\\') {
            plain += text[at];
        } else if (at + 1 < text.size()) {
            plain += text[++at];
        }
    }
    return plain;
}

}  // namespace

command_session::command_session(const settings& options, terminal_output& out, const remote_tree& tree)
    : options_(options), out_(out), tree_(tree), directory_(tree.canonify(options.start_directory)) {}

bool command_session::run(std::string_view line) {
    const std::vector<std::string> words = split_words(line);
    if (words.empty()) return true;
    const std::string& command = words[0];
    // Quitting works even with no host; it only sets quit_, which the caller reads through
    // quit_requested().
    if (command == "quit" || command == "bye" || command == "exit") {
        quit_ = true;
        return true;
    }
    // Without a host every other command, pwd included, fails before it is looked at.
    if (options_.host.empty()) {
        out_.print("psftp: not connected to a host; use \"open host.name\"\n");
        return false;
    }
    if (command == "cd") return change_directory(words);
    if (command == "pwd") {
        out_.print("Remote directory is " + directory_ + "\n");
        return true;
    }
    if (command == "ls" || command == "dir") return list(words);
    if (command == "get") return get(words);
    if (command == "put") return put(words);
    if (command == "mkdir") return make_directory(words);
    if (command == "rm" || command == "del") return remove(words);
    if (command == "mv" || command == "ren") return move(words);
    if (command == "chmod") return change_mode(words);
    out_.print("psftp: unknown command \"" + command + "\"\n");
    return false;
}

bool command_session::change_directory(const std::vector<std::string>& words) {
    // With no argument cd goes back to the canonical start directory, the same place directory_
    // started from.
    const std::string target = words.size() < 2 ? tree_.canonify(options_.start_directory)
                                                : tree_.canonify(remote_tree::join(directory_, words[1]));
    struct stat info {};
    // A path that is missing and one that is not a directory both report "no such file or
    // directory"; directory_ changes only after both checks pass.
    if (!tree_.look(target, &info) || !S_ISDIR(info.st_mode)) {
        out_.print("Directory " + target + ": " + missing + "\n");
        return false;
    }
    if (!remote_tree::may_enter(info)) {
        out_.print("Directory " + target + ": " + denied + "\n");
        return false;
    }
    directory_ = target;
    out_.print("Remote directory is now " + directory_ + "\n");
    return true;
}

// psftp reads the argument of ls as a pattern when it holds a "*", "?" or
// "[" that no backslash escapes; the pattern applies to the last name only
// (the directory part is taken as written), else the argument is a path in
// which each "\x" stands for x.
bool command_session::list(const std::vector<std::string>& words) {
    std::string typed_directory;
    std::string pattern;
    if (words.size() >= 2) {
        const std::string& word = words[1];
        if (has_wildcard(word)) {
            const std::size_t slash = word.rfind('/');
            const std::string leaf = slash == std::string::npos ? word : word.substr(slash + 1);
            typed_directory = slash == std::string::npos ? "" : (slash == 0 ? "/" : word.substr(0, slash));
            if (has_wildcard(typed_directory)) {
                out_.print("Multiple-level wildcards are not supported\n");
                return false;
            }
            pattern = leaf;
        } else {
            typed_directory = unescape_path(word);
        }
    }
    const std::string directory =
        typed_directory.empty() ? directory_ : tree_.canonify(remote_tree::join(directory_, typed_directory));
    out_.print("Listing directory " + directory + "\n");
    // Errors name the directory as typed, or "." when none was, while the heading shows the
    // canonical path.
    const std::string shown = typed_directory.empty() ? "." : typed_directory;
    struct stat info {};
    if (!tree_.look(directory, &info) || !S_ISDIR(info.st_mode)) {
        out_.print("Unable to open " + shown + ": " + missing + "\n");
        return false;
    }
    if (!remote_tree::may_enter(info)) {
        out_.print("Unable to open " + shown + ": " + denied + "\n");
        return false;
    }
    DIR* stream = opendir(tree_.local(directory).c_str());
    if (stream == nullptr) {
        out_.print("Unable to open " + shown + ": " + failure + "\n");
        return false;
    }
    std::vector<std::string> names;
    // Unlike expand, the listing keeps "." and ".."; with flags 0 a "*" also matches names
    // starting with a dot.
    while (dirent* entry = readdir(stream)) {
        const std::string name = entry->d_name;
        // fnmatch without FNM_NOESCAPE reads "\x" as x, as psftp does.
        if (pattern.empty() || fnmatch(pattern.c_str(), name.c_str(), 0) == 0) names.push_back(name);
    }
    closedir(stream);
    // psftp sorts by bytes, unless there are too many names to sort.
    if (options_.sort_limit > 0 && static_cast<long>(names.size()) > options_.sort_limit) {
        // Reached only with a positive sort_limit: at 50000, 50001 names stay in readdir order
        // after this notice while 50000 are sorted; 0 or less always sorts.
        out_.print("Directory is too large to sort; writing file names unsorted\n");
    } else {
        std::sort(names.begin(), names.end());
    }
    for (const std::string& name : names) {
        struct stat entry_info {};
        // lstat shows a link as itself; a name gone since readdir is left out silently.
        if (::lstat((tree_.local(directory) + "/" + name).c_str(), &entry_info) != 0) continue;
        out_.print(tree_.long_line(entry_info, name) + "\n");
    }
    return true;
}

// Appends to *names keeping "." and ".." (expand drops them); an unopenable directory gives false
// with nothing added.
bool command_session::names_in(const std::string& directory, std::vector<std::string>* names) const {
    DIR* stream = opendir(tree_.local(directory).c_str());
    if (stream == nullptr) return false;
    while (dirent* entry = readdir(stream)) names->push_back(entry->d_name);
    closedir(stream);
    std::sort(names->begin(), names->end());  // by bytes, as the client sorts
    return true;
}

bool command_session::expand(const std::string& word, std::vector<std::string>* paths) {
    if (!has_wildcard(word)) {
        // A plain word is not checked for existence here; each act reports a missing path itself.
        paths->push_back(tree_.canonify(remote_tree::join(directory_, unescape_path(word))));
        return true;
    }
    const std::size_t slash = word.rfind('/');
    const std::string leaf = slash == std::string::npos ? word : word.substr(slash + 1);
    const std::string head = slash == std::string::npos ? "" : (slash == 0 ? "/" : word.substr(0, slash));
    const std::string directory = head.empty() ? directory_ : tree_.canonify(remote_tree::join(directory_, head));
    std::vector<std::string> names;
    // An unreadable directory is handled like one with no matches.
    if (names_in(directory, &names)) {
        for (const std::string& name : names) {
            // fnmatch without FNM_NOESCAPE reads "\x" as x, as psftp does.
            if (name != "." && name != ".." && fnmatch(leaf.c_str(), name.c_str(), 0) == 0)
                paths->push_back(remote_tree::join(directory, name));
        }
    }
    if (!paths->empty()) return true;
    out_.print(word + ": nothing matched\n");
    return false;
}

bool command_session::may_change(const std::string& path) const {
    struct stat parent {};
    // Making or removing a name needs both write and search permission on its parent; a missing
    // parent gives false.
    return tree_.look(parent_of(path), &parent) && remote_tree::may_write(parent) && remote_tree::may_enter(parent);
}

bool command_session::each_path(const std::vector<std::string>& words, std::size_t first, std::size_t end,
                                const std::function<bool(const std::string&)>& act) {
    bool all = true;
    for (std::size_t at = first; at < end; ++at) {
        std::vector<std::string> paths;
        // A word matching nothing fails the result, but later words are still tried.
        if (!expand(words[at], &paths)) {
            all = false;
            continue;
        }
        // act is evaluated before && so a failed path never skips later ones; written as all &&
        // act(path), the short circuit would stop calling act after the first failure.
        for (const std::string& path : paths) all = act(path) && all;
    }
    return all;
}

bool command_session::remove(const std::vector<std::string>& words) {
    if (words.size() < 2) {
        out_.print("rm: expects a filename\n");
        return false;
    }
    return each_path(words, 1, words.size(), [&](const std::string& path) {
        struct stat info {};
        const char* reason = nullptr;
        // Checks in order: missing, a directory (rm never removes one), no right to change the
        // parent, then unlink; each path prints one line with OK or the first reason.
        if (!tree_.look(path, &info, false)) {
            reason = missing;
        } else if (S_ISDIR(info.st_mode)) {
            reason = failure;
        } else if (!may_change(path)) {
            reason = denied;
        } else if (::unlink(tree_.local(path).c_str()) != 0) {
            reason = failure;
        }
        out_.print("rm " + path + ": " + (reason == nullptr ? "OK" : reason) + "\n");
        return reason == nullptr;
    });
}

bool command_session::on_other_device(const std::string& path) const {
    const std::string& device = options_.other_device;
    // The prefix must end at a path boundary: with "/mnt", "/mnt" and "/mnt/x" are on it and
    // "/mnt2" is not; an empty setting puts nothing on it.
    return !device.empty() && path.compare(0, device.size(), device) == 0 &&
           (path.size() == device.size() || path[device.size()] == '/');
}

// As an OpenSSH server renames: never over an existing name; into a
// directory when the destination is one.
bool command_session::move(const std::vector<std::string>& words) {
    if (words.size() < 3) {
        out_.print("mv: expects two filenames\n");
        return false;
    }
    // The last word is the destination; the words from words[1] up to it are the sources.
    const std::string destination = tree_.canonify(remote_tree::join(directory_, words.back()));
    struct stat target {};
    const bool into_directory = tree_.look(destination, &target) && S_ISDIR(target.st_mode);
    // Several sources, or a wildcard first source, are refused up front unless the destination is
    // an existing directory.
    if ((words.size() > 3 || has_wildcard(words[1])) && !into_directory) {
        out_.print("mv: multiple or wildcard arguments require the destination to be a directory\n");
        return false;
    }
    return each_path(words, 1, words.size() - 1, [&](const std::string& source) {
        // E.g. "mv a.txt dir" with dir a directory renames to "dir/a.txt"; otherwise the
        // destination itself is the new name.
        const std::string name = into_directory ? destination + "/" + last_name(source) : destination;
        struct stat info {};
        struct stat parent {};
        const char* reason = nullptr;
        if (!tree_.look(source, &info, false)) {
            reason = missing;
        } else if (tree_.look(name, &info, false)) {
            reason = failure;
        } else if (!tree_.look(parent_of(name), &parent) || !S_ISDIR(parent.st_mode)) {
            reason = missing;
        } else if (!may_change(source) || !may_change(name)) {
            reason = denied;
        } else if (on_other_device(source) != on_other_device(name) ||
                   ::rename(tree_.local(source).c_str(), tree_.local(name).c_str()) != 0) {
            // Also taken when exactly one of source and target lies under other_device, as
            // rename(2) fails across file systems.
            reason = failure;
        }
        if (reason == nullptr) {
            out_.print(source + " -> " + name + "\n");
        } else {
            out_.print("mv " + source + " " + name + ": " + reason + "\n");
        }
        return reason == nullptr;
    });
}

bool command_session::change_mode(const std::vector<std::string>& words) {
    if (words.size() < 3) {
        out_.print("chmod: expects a mode specifier and a filename\n");
        return false;
    }
    const std::string& mode = words[1];
    // Only octal digits pass: symbolic modes such as "u+x" are refused.
    if (mode.empty() || mode.find_first_not_of("01234567") != std::string::npos) {
        out_.print("chmod: file mode '" + mode + "' contains unrecognised character\n");
        return false;
    }
    // Bits beyond 07777 are cut: "755" gives 0755, "12345" gives 02345.
    const mode_t bits = static_cast<mode_t>(std::strtol(mode.c_str(), nullptr, 8)) & 07777;
    return each_path(words, 2, words.size(), [&](const std::string& path) {
        struct stat info {};
        if (!tree_.look(path, &info)) {
            out_.print("get attrs for " + path + ": " + missing + "\n");
            return false;
        }
        // chmod runs even when the mode is unchanged; only the output depends on the old mode.
        if (::chmod(tree_.local(path).c_str(), bits) != 0) {
            out_.print("set attrs for " + path + ": " + failure + "\n");
            return false;
        }
        // Like psftp, silent when the mode does not change.
        if ((info.st_mode & 07777) == bits) return true;
        char line[64];
        std::snprintf(line, sizeof line, ": %04o -> %04o\n", static_cast<unsigned>(info.st_mode & 07777),
                      static_cast<unsigned>(bits));
        out_.print(path + line);
        return true;
    });
}

bool command_session::take_options(const std::string& command, const std::vector<std::string>& words,
                                   std::size_t* first) {
    std::size_t at = 1;
    // Leading words starting with "-" are options until "--", which is consumed: for "get -r -- -x
    // y", first becomes 3, so "-x" is the remote name.
    while (at < words.size() && !words[at].empty() && words[at][0] == '-') {
        if (words[at] == "--") {
            ++at;
            break;
        }
        // Only -r and -a are accepted, and neither changes what get or put does.
        if (words[at] != "-r" && words[at] != "-a") {
            out_.print(command + ": unrecognised option '" + words[at] + "'\n");
            return false;
        }
        ++at;
    }
    *first = at;
    return true;
}

void command_session::transfer_pause() {
    // The start line is out before the transfer, as under a terminal.
    out_.flush();
    if (options_.transfer_delay_ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(options_.transfer_delay_ms));
    }
}

bool command_session::get(const std::vector<std::string>& words) {
    std::size_t first = 0;
    if (!take_options("get", words, &first)) return false;
    if (first >= words.size()) {
        out_.print("get: expects a filename\n");
        return false;
    }
    const std::string remote = tree_.canonify(remote_tree::join(directory_, words[first]));
    // Without a second word the local name is the last name of the word as typed.
    const std::string local = first + 1 < words.size() ? words[first + 1] : last_name(words[first]);
    struct stat info {};
    if (!tree_.look(remote, &info)) {
        out_.print(remote + ": open for read: " + missing + "\n");
        return false;
    }
    if (!remote_tree::may_read(info)) {
        out_.print(remote + ": open for read: " + denied + "\n");
        return false;
    }
    // An empty write of the local file, with the remote mode, comes before the start line, so an
    // unwritable local name fails with no transfer shown.
    if (!write_local(local, "", info.st_mode)) {
        out_.print("local: unable to open " + local + "\n");
        return false;
    }
    out_.print("remote:" + remote + " => local:" + local + "\n");
    transfer_pause();
    // The per-name extra delay from get_delays follows the common pause.
    pause_ms(extra_get_delay(options_, last_name(remote)));
    std::string bytes;
    // A remote directory that gets past the checks above fails only here, after the start line and
    // pause, as a read error.
    if (S_ISDIR(info.st_mode) || !read_local(tree_.local(remote), &bytes)) {
        out_.print("error while reading: failure\n");
        return false;
    }
    // A remote file named like local_full_name always ends in the write error here, as a full disk
    // would.
    if (last_name(remote) == options_.local_full_name || !write_local(local, bytes, info.st_mode)) {
        out_.print("error while writing local file\n");
        return false;
    }
    return true;
}

bool command_session::put(const std::vector<std::string>& words) {
    std::size_t first = 0;
    if (!take_options("put", words, &first)) return false;
    if (first >= words.size()) {
        out_.print("put: expects a filename\n");
        return false;
    }
    const std::string& local = words[first];
    // The remote name defaults to the local file's last name, in the current directory.
    const std::string remote =
        tree_.canonify(remote_tree::join(directory_, first + 1 < words.size() ? words[first + 1] : last_name(local)));
    if (::access(local.c_str(), R_OK) != 0) {
        out_.print("local: unable to open " + local + "\n");
        return false;
    }
    struct stat target {};
    struct stat parent {};
    // An existing target must be a writable non-directory; a new one needs an existing parent
    // directory that may be written and entered.
    if (tree_.look(remote, &target)) {
        if (S_ISDIR(target.st_mode)) {
            out_.print(remote + ": open for write: " + failure + "\n");
            return false;
        }
        if (!remote_tree::may_write(target)) {
            out_.print(remote + ": open for write: " + denied + "\n");
            return false;
        }
    } else if (!tree_.look(parent_of(remote), &parent) || !S_ISDIR(parent.st_mode)) {
        out_.print(remote + ": open for write: " + missing + "\n");
        return false;
    } else if (!remote_tree::may_write(parent) || !remote_tree::may_enter(parent)) {
        out_.print(remote + ": open for write: " + denied + "\n");
        return false;
    }
    struct stat source {};
    if (::stat(local.c_str(), &source) != 0) source.st_mode = 0644;
    // An empty write of the remote file comes before the start line; the bytes follow after the
    // pause.
    if (!write_local(tree_.local(remote), "", source.st_mode)) {
        out_.print(remote + ": open for write: " + failure + "\n");
        return false;
    }
    out_.print("local:" + local + " => remote:" + remote + "\n");
    transfer_pause();
    std::string bytes;
    // A local directory passes access() and fails only here, after the start line.
    if (S_ISDIR(source.st_mode) || !read_local(local, &bytes)) {
        out_.print("error while reading local file\n");
        return false;
    }
    if (!write_local(tree_.local(remote), bytes, source.st_mode)) {
        out_.print("error while writing: failure\n");
        return false;
    }
    return true;
}

bool command_session::make_directory(const std::vector<std::string>& words) {
    if (words.size() < 2) {
        out_.print("mkdir: expects a directory\n");
        return false;
    }
    bool all = true;
    // Each word is tried and reported on its own; a failure only sets the result to false.
    for (std::size_t at = 1; at < words.size(); ++at) {
        const std::string target = tree_.canonify(remote_tree::join(directory_, words[at]));
        struct stat parent {};
        struct stat existing {};
        const char* reason = nullptr;
        // Checks in order: the name exists (failure), the parent is missing or no directory
        // (missing), no write or search right on the parent (denied).
        if (tree_.look(target, &existing, false)) {
            reason = failure;
        } else if (!tree_.look(parent_of(target), &parent) || !S_ISDIR(parent.st_mode)) {
            reason = missing;
        } else if (!remote_tree::may_write(parent) || !remote_tree::may_enter(parent)) {
            reason = denied;
        } else if (::mkdir(tree_.local(target).c_str(), 0755) != 0) {
            // An ENOENT from mkdir still reports "no such file or directory"; any other errno
            // reports failure.
            reason = errno == ENOENT ? missing : failure;
        }
        out_.print("mkdir " + target + ": " + (reason == nullptr ? "OK" : reason) + "\n");
        if (reason != nullptr) all = false;
    }
    return all;
}

}  // namespace fake_psftp
