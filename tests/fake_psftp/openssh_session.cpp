/*
 * Carries out one sftp command line at a time against a local directory tree that stands for the
 * server, and prints sftp's output and error lines to the terminal. run splits the line into
 * words, takes the leading flags off, rejects flags for commands that take none, and hands the
 * words to one method per command. Every remote path a user types passes through absolute, which
 * joins it to directory_ and canonifies it through remote_tree. The methods then check the tree
 * with look before touching the local files behind it. directory_ and progress_ carry over from
 * line to line, and quit_ tells the caller to stop after quit, bye or exit.
 */
#include "tests/fake_psftp/openssh_session.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/fake_psftp/input_lines.h"
#include "tests/fake_psftp/local_io.h"

namespace fake_psftp {

namespace {

// How sftp prints a name: bytes that are no printable text as "\ooo"; TAB,
// LF and CR as they are; other bytes (UTF-8 letters included) as they are.
std::string shown_name(const std::string& name) {
    std::string shown;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // The bytes kept as they are: TAB, LF, CR, and every byte from 0x20 up except DEL (0x7f)
        // and 0xff. So byte 0x01 prints as "\001" and 0x7f as "\177".
        if (c == '\t' || c == '\n' || c == '\r' || (byte >= 0x20 && byte != 0x7f && byte != 0xff)) {
            shown += c;
        } else {
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\%03o", byte);
            shown += octal;
        }
    }
    return shown;
}

// The path sftp shows for a name listed under `typed` ("sub" gives "sub/x").
std::string under(const std::string& typed, const std::string& name) {
    // An empty typed prefix, as in a listing of the current directory, shows the bare name; "sub/"
    // and "sub" both give "sub/x".
    if (typed.empty()) return name;
    return typed.back() == '/' ? typed + name : typed + "/" + name;
}

// The words before the first that is no flag ("--" ends the flags).
std::string take_flags(const std::vector<sftp_word>& all, std::vector<sftp_word>* rest) {
    std::string flags;
    // Starts at 1 to skip the command word. A lone "-" is no flag because a flag needs more than
    // one byte. The flag letters of several words are joined, so "ls -l -a x" gives "la" and
    // leaves "x".
    std::size_t at = 1;
    while (at < all.size() && all[at].text.size() > 1 && all[at].text[0] == '-') {
        if (all[at].text == "--") {
            ++at;
            break;
        }
        flags += all[at].text.substr(1);
        ++at;
    }
    // rest gets every word from the first non-flag on, including words after "--" that begin with
    // "-".
    rest->assign(all.begin() + static_cast<std::ptrdiff_t>(at), all.end());
    return flags;
}

// Lists every entry of a local directory, "." and ".." included, sorted bytewise. A directory that
// cannot be opened gives an empty list rather than an error.
std::vector<std::string> names_in(const std::string& local_directory) {
    std::vector<std::string> names;
    DIR* stream = opendir(local_directory.c_str());
    if (stream == nullptr) return names;
    while (dirent* entry = readdir(stream)) names.push_back(entry->d_name);
    closedir(stream);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

openssh_session::openssh_session(const settings& options, terminal_output& out, const remote_tree& tree)
    : options_(options), out_(out), tree_(tree), directory_(tree.canonify(options.start_directory)) {}

std::string openssh_session::absolute(const std::string& word) const {
    // An absolute word replaces directory_ entirely, because join returns it as it is. canonify
    // then resolves links and ".." as long as the result stays inside the tree.
    return tree_.canonify(remote_tree::join(directory_, word));
}

bool openssh_session::run(std::string_view line) {
    words all;
    // An unclosed quote fails the whole line before any command runs.
    if (!split_sftp_words(line, &all)) {
        out_.print("Unterminated quoted argument\r\n");
        return false;
    }
    // A blank line is no command and counts as success.
    if (all.empty()) return true;
    const std::string command = all[0].text;
    words arguments;
    const std::string flags = take_flags(all, &arguments);
    // Commands without flags take none: a word beginning with "-" is one.
    const bool takes_flags = command == "ls" || command == "get" || command == "put" || command == "rename";
    if (!flags.empty() && !takes_flags) {
        // Only the first flag letter is named, so "mkdir -pv x" prints "mkdir: Invalid flag -p".
        out_.print(command + ": Invalid flag -" + flags.substr(0, 1) + "\r\n");
        return false;
    }
    // The quit words are matched after the flag check, so "quit -x" fails instead of quitting.
    if (command == "quit" || command == "bye" || command == "exit") {
        quit_ = true;
        return true;
    }
    if (command == "cd") return change_directory(arguments);
    if (command == "pwd") {
        out_.print("Remote working directory: " + directory_ + "\n");
        return true;
    }
    if (command == "ls") return list(flags, arguments);
    if (command == "get") return get(arguments);
    if (command == "put") return put(arguments);
    if (command == "mkdir") return make_directory(arguments);
    if (command == "rm") return remove(arguments);
    if (command == "rename") return rename(flags, arguments);
    if (command == "chmod") return change_mode(arguments);
    if (command == "progress") {
        progress_ = !progress_;
        out_.print(progress_ ? "Progress meter enabled\n" : "Progress meter disabled\n");
        return true;
    }
    out_.print("Invalid command.\n");
    return false;
}

bool openssh_session::change_directory(const words& arguments) {
    if (arguments.empty()) {
        out_.print("You must specify a path after a cd command.\r\n");
        return false;
    }
    const std::string target = absolute(arguments[0].text);
    struct stat info {};
    struct stat parent {};
    // The parent is checked first, following links, so a missing parent gives the realpath error
    // even when the target is missing too.
    if (!tree_.look(parent_of(target), &parent)) {
        out_.print("realpath " + target + ": No such file\r\n");
        return false;
    }
    // look follows links here, and fails for a link whose target lies outside the tree.
    if (!tree_.look(target, &info)) {
        out_.print("stat remote: No such file or directory\r\n");
        return false;
    }
    // sftp only checks that the target is a directory: one the account may
    // not read is entered all the same.
    if (!S_ISDIR(info.st_mode)) {
        out_.print("Can't change directory: \"" + target + "\" is not a directory\r\n");
        return false;
    }
    directory_ = target;
    return true;
}

void openssh_session::print_entry(const std::string& remote_path, const std::string& shown, bool long_view) {
    struct stat info {};
    // Uses lstat, so a link shows its own mode and size. An entry gone since the directory was
    // read is skipped without a line. The links column is always "?".
    if (!tree_.look(remote_path, &info, false)) return;
    out_.print((long_view ? tree_.long_line_with(info, "?", shown_name(shown)) : shown_name(shown)) + "\n");
}

// "-l" long lines, "-1" one name per line (the name as the long line shows it).
bool openssh_session::list(const std::string& flags, const words& arguments) {
    // "a" shows dot entries, "." and ".." among them, since names_in returns those too.
    const bool all = flags.find('a') != std::string::npos;
    // long_view is true unless "1" is among the flags, so a plain "ls" prints long lines.
    const bool long_view = flags.find('1') == std::string::npos;
    const auto list_directory = [&](const std::string& remote, const std::string& typed) {
        for (const std::string& name : names_in(tree_.local(remote))) {
            if (!all && name[0] == '.') continue;
            print_entry(remote_tree::join(remote, name), under(typed, name), long_view);
        }
    };
    if (arguments.empty()) {
        list_directory(directory_, "");
        return true;
    }
    const sftp_word& argument = arguments[0];
    if (!argument.has_wildcard) {
        // sftp looks the name itself up (a link that leads nowhere is
        // there), then shows what a link leads to.
        const std::string target = absolute(argument.text);
        struct stat own {};
        if (!tree_.look(target, &own, false)) {
            out_.print("Can't ls: \"" + target + "\" not found\r\n");
            return false;
        }
        struct stat info {};
        // A link that leads nowhere has no followed stat, so its own lstat entry stands in.
        if (!tree_.look(target, &info)) info = own;
        if (S_ISDIR(info.st_mode)) {
            // Entries are shown with the argument as typed in front, so "ls sub" prints "sub/x".
            list_directory(target, argument.text);
        } else {
            out_.print((long_view ? tree_.long_line_with(info, "?", shown_name(argument.text)) : shown_name(argument.text)) +
                       "\n");
        }
        return true;
    }
    // A pattern: its last name is matched in the directory its other names
    // give, taken as written.
    const std::size_t slash = argument.text.rfind('/');
    const std::size_t pattern_slash = argument.pattern.rfind('/');
    const std::string typed_directory = slash == std::string::npos ? "" : argument.text.substr(0, slash + 1);
    const std::string leaf = pattern_slash == std::string::npos ? argument.pattern : argument.pattern.substr(pattern_slash + 1);
    const std::string remote = typed_directory.empty() ? directory_ : absolute(typed_directory);
    std::vector<std::string> matches;
    for (const std::string& name : names_in(tree_.local(remote))) {
        if (sftp_glob_match(leaf, name)) matches.push_back(name);
    }
    if (matches.empty()) {
        out_.print("Can't ls: \"" + remote_tree::join(remote, argument.text.substr(typed_directory.size())) +
                   "\" not found\r\n");
        return false;
    }
    struct stat info {};
    const std::string only = remote_tree::join(remote, matches[0]);
    // A pattern that matches exactly one directory lists that directory's contents, as a plain
    // name would.
    if (matches.size() == 1 && tree_.look(only, &info) && S_ISDIR(info.st_mode)) {
        list_directory(only, typed_directory + matches[0]);
        return true;
    }
    for (const std::string& name : matches) {
        const std::string path = remote_tree::join(remote, name);
        const bool directory = tree_.look(path, &info) && S_ISDIR(info.st_mode);
        struct stat own {};
        // Matches gone since the directory was read are skipped.
        if (!tree_.look(path, &own, false)) continue;
        // A directory a pattern matched gets a "/"; its line shows what the
        // link leads to.
        const std::string shown = shown_name(typed_directory + name) + (directory ? "/" : "");
        out_.print((long_view ? tree_.long_line_with(directory ? info : own, "?", shown) : shown) + "\n");
    }
    return true;
}

void openssh_session::progress_line(const std::string& name, long long size) {
    // progress_ starts true and flips on each progress command. When it is off, a transfer prints
    // nothing after its Fetching or Uploading line.
    if (!progress_) return;
    char line[160];
    // The line begins with CR, pads the name to 40 columns and the size to 6, and has fixed rate
    // and time fields. So a 5-byte file "a" shows "a" padded, then "100%", then "     5".
    std::snprintf(line, sizeof line, "\r%-40s 100%% %6lld     1.0KB/s   00:00    \n", name.c_str(), size);
    out_.print(line);
}

bool openssh_session::get(const words& arguments) {
    if (arguments.empty()) {
        out_.print("You must specify at least one path after a get command.\r\n");
        return false;
    }
    const std::string remote = absolute(arguments[0].text);
    // Without a second word, the local file takes the remote's last name, in the process's current
    // directory.
    const std::string local = arguments.size() > 1 ? arguments[1].text : last_name(remote);
    struct stat info {};
    if (!tree_.look(remote, &info)) {
        out_.print("File \"" + remote + "\" not found.\r\n");
        return false;
    }
    // The Fetching line is printed for a directory too, which then fails with "not a regular
    // file".
    const std::string shown = S_ISDIR(info.st_mode) ? remote + "/" : remote;
    out_.print("Fetching " + shown + " to " + local + "\n");
    if (S_ISDIR(info.st_mode)) {
        out_.print("download " + shown + ": not a regular file\r\n");
        return false;
    }
    if (!remote_tree::may_read(info)) {
        out_.print("remote open \"" + remote + "\": Permission denied\r\n");
        return false;
    }
    std::string bytes;
    // The local file is created empty with the remote mode before any pause. So it exists during
    // the transfer delay, and it stays after a later read failure.
    if (!write_local(local, "", info.st_mode)) {
        out_.print("open local \"" + local + "\": " + std::strerror(errno) + "\r\n");
        return false;
    }
    // Flushed before the pauses, so a test sees "Fetching" while the transfer is still pending.
    out_.flush();
    pause_ms(options_.transfer_delay_ms);
    // A second pause, chosen from the settings by the remote's last name, follows the common
    // transfer delay.
    pause_ms(extra_get_delay(options_, last_name(remote)));
    if (!read_local(tree_.local(remote), &bytes)) {
        out_.print("read remote \"" + remote + "\": Failure\r\n");
        return false;
    }
    // A remote file named options_.local_full_name always fails its write, with the text strerror
    // gives for ENOSPC.
    if (last_name(remote) == options_.local_full_name) errno = ENOSPC;
    if (last_name(remote) == options_.local_full_name || !write_local(local, bytes, info.st_mode)) {
        out_.print("write local \"" + local + "\": " + std::strerror(errno) + "\r\n");
        return false;
    }
    // Progress is reported under the remote's last name, with the number of bytes read.
    progress_line(last_name(remote), static_cast<long long>(bytes.size()));
    return true;
}

bool openssh_session::put(const words& arguments) {
    if (arguments.empty()) {
        out_.print("You must specify at least one path after a put command.\r\n");
        return false;
    }
    // The local path is used as typed, relative to the process's current directory, and is not
    // canonified.
    const std::string& local = arguments[0].text;
    struct stat source {};
    if (::stat(local.c_str(), &source) != 0) {
        out_.print("stat " + local + ": " + std::strerror(errno) + "\r\n");
        return false;
    }
    // By default the target is the local file's last name in the remote current directory.
    std::string remote = absolute(arguments.size() > 1 ? arguments[1].text : last_name(local));
    struct stat target {};
    // A directory takes the file in, under the local file's name.
    if (tree_.look(remote, &target) && S_ISDIR(target.st_mode)) remote = remote_tree::join(remote, last_name(local));
    out_.print("Uploading " + local + " to " + remote + "\n");
    struct stat parent {};
    // exists is taken after a directory target has been turned into the path of the file inside
    // it.
    const bool exists = tree_.look(remote, &target);
    if (!tree_.look(parent_of(remote), &parent) || !S_ISDIR(parent.st_mode)) {
        out_.print("dest open \"" + remote + "\": No such file or directory\r\n");
        return false;
    }
    // An existing target needs write permission on itself. A new one needs write and enter
    // permission on its parent.
    if (exists ? !remote_tree::may_write(target) : !(remote_tree::may_write(parent) && remote_tree::may_enter(parent))) {
        out_.print("dest open \"" + remote + "\": Permission denied\r\n");
        return false;
    }
    std::string bytes;
    // A local directory counts as a read failure, and only after the target checks have passed, so
    // "put somedir" still prints its Uploading line.
    if (S_ISDIR(source.st_mode) || !read_local(local, &bytes)) {
        out_.print("read local \"" + local + "\": Failure\r\n");
        return false;
    }
    out_.flush();
    pause_ms(options_.transfer_delay_ms);
    // Written through the local path behind the remote one, with the local file's mode.
    if (!write_local(tree_.local(remote), bytes, source.st_mode)) {
        out_.print("dest open \"" + remote + "\": Failure\r\n");
        return false;
    }
    progress_line(last_name(local), static_cast<long long>(bytes.size()));
    return true;
}

bool openssh_session::make_directory(const words& arguments) {
    if (arguments.empty()) {
        out_.print("You must specify a path after a mkdir command.\r\n");
        return false;
    }
    const std::string target = absolute(arguments[0].text);
    struct stat parent {};
    struct stat existing {};
    const char* reason = nullptr;
    // Uses lstat, so any existing entry gives "Failure", whether it is a directory, a file or a
    // link that leads nowhere. The first reason found stops the later checks.
    if (tree_.look(target, &existing, false)) {
        reason = "Failure";
    } else if (!tree_.look(parent_of(target), &parent) || !S_ISDIR(parent.st_mode)) {
        reason = "No such file or directory";
    } else if (!remote_tree::may_write(parent) || !remote_tree::may_enter(parent)) {
        reason = "Permission denied";
    } else if (::mkdir(tree_.local(target).c_str(), 0755) != 0) {
        reason = "Failure";
    }
    if (reason == nullptr) return true;
    out_.print("remote mkdir \"" + target + "\": " + reason + "\r\n");
    return false;
}

bool openssh_session::remove(const words& arguments) {
    if (arguments.empty()) {
        out_.print("You must specify a path after a rm command.\r\n");
        return false;
    }
    const std::string target = absolute(arguments[0].text);
    // "Removing" is printed before the target is checked.
    out_.print("Removing " + target + "\n");
    struct stat info {};
    // lstat lets a link be removed itself, even one that leads nowhere. A directory fails with
    // "Failure" below.
    if (!tree_.look(target, &info, false)) {
        out_.print("remote delete " + target + ": No such file or directory\r\n");
        return false;
    }
    if (S_ISDIR(info.st_mode) || ::unlink(tree_.local(target).c_str()) != 0) {
        out_.print("remote delete " + target + ": Failure\r\n");
        return false;
    }
    return true;
}

// "chmod MODE PATH": the mode in octal.
bool openssh_session::change_mode(const words& arguments) {
    if (arguments.size() < 2) {
        out_.print("You must supply a numeric argument to the chmod command.\r\n");
        return false;
    }
    char* end = nullptr;
    // Parsed in base 8, so "644" gives 0644. "9" or an empty word leaves end at the start, and
    // "64x" leaves end at "x"; both fail. The range up to 07777 allows setuid, setgid and sticky
    // bits.
    const long mode = std::strtol(arguments[0].text.c_str(), &end, 8);
    if (end == arguments[0].text.c_str() || *end != '\0' || mode < 0 || mode > 07777) {
        out_.print("You must supply a numeric argument to the chmod command.\r\n");
        return false;
    }
    const std::string target = absolute(arguments[1].text);
    out_.print("Changing mode on " + target + "\n");
    struct stat info {};
    // Follows links, and chmod acts on what a link leads to.
    if (!tree_.look(target, &info)) {
        out_.print("remote setstat \"" + target + "\": No such file or directory\r\n");
        return false;
    }
    if (::chmod(tree_.local(target).c_str(), static_cast<mode_t>(mode)) != 0) {
        out_.print("remote setstat \"" + target + "\": Failure\r\n");
        return false;
    }
    return true;
}

// posix-rename: the target is replaced; "-l" asks for the old rename, which
// refuses an existing target.
bool openssh_session::rename(const std::string& flags, const words& arguments) {
    if (arguments.size() < 2) {
        out_.print("You must specify two paths after a rename command.\r\n");
        return false;
    }
    const std::string from = absolute(arguments[0].text);
    const std::string to = absolute(arguments[1].text);
    const std::string failed = "remote rename \"" + from + "\" to \"" + to + "\": ";
    struct stat source {};
    struct stat target {};
    // lstat, so a link that leads nowhere can still be renamed.
    if (!tree_.look(from, &source, false)) {
        out_.print(failed + "No such file or directory\r\n");
        return false;
    }
    const bool exists = tree_.look(to, &target, false);
    // An existing directory target, or any existing target under "-l", fails before ::rename is
    // tried. Otherwise the local rename replaces an existing file.
    if ((exists && (S_ISDIR(target.st_mode) || flags.find('l') != std::string::npos)) ||
        ::rename(tree_.local(from).c_str(), tree_.local(to).c_str()) != 0) {
        // ENOENT when the target did not exist reads as "No such file or directory", for example
        // when the target's directory is missing. Every other case reads as "Failure".
        out_.print(failed + (errno == ENOENT && !exists ? "No such file or directory" : "Failure") + "\r\n");
        return false;
    }
    return true;
}

}  // namespace fake_psftp
