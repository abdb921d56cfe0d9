// Starting the client: program lookup, environment, pseudo-terminal, fork and
// exec. The child does nothing but system calls between fork and exec: every
// allocation happens before the fork.
#include "host/pty_launcher.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

// The host's own environment, which client_environment copies as its starting point.
extern char** environ;

namespace qor_host {

namespace {

// stat follows symbolic links, so a link to a regular executable file passes; directories fail
// S_ISREG even when they carry execute permission.
bool is_executable_file(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Returns the first candidate that passes, in the order of the search path's entries; a name
// containing "/" is never joined to a directory.
std::optional<std::string> search(const std::string& name, const std::string& search_path) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string::npos) {
        if (is_executable_file(name)) return name;
        return std::nullopt;
    }
    std::size_t begin = 0;
    // The <= lets an empty entry after a trailing colon be visited: "/bin:" checks "/bin/name" and
    // then "./name". An empty search_path makes one pass, with the directory ".".
    while (begin <= search_path.size()) {
        std::size_t end = search_path.find(':', begin);
        if (end == std::string::npos) end = search_path.size();
        std::string directory = search_path.substr(begin, end - begin);
        if (directory.empty()) directory = ".";
        std::string candidate = directory + "/" + name;
        if (is_executable_file(candidate)) return candidate;
        // After the last entry end equals the size, so begin becomes size + 1 and the loop stops.
        begin = end + 1;
    }
    return std::nullopt;
}

bool ends_with_exe(const std::string& name) {
    // ".exe" alone is refused, so stripping never leaves an empty name; "tool.EXE" matches because
    // the ending is compared in lower case.
    if (name.size() <= 4) return false;
    std::string ending = name.substr(name.size() - 4);
    for (char& c : ending) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ending == ".exe";
}

// Canonical input (the client reads whole lines) with echo off and no input
// translation; every special input character disabled, the end-of-input one
// included until the client is closed; LF out as CR LF.
void configure_terminal(termios* modes) {
    // With ICRNL, INLCR and IGNCR cleared, a CR byte reaches the client unchanged and never ends
    // or drops a line.
    modes->c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON | IXOFF | IXANY | ISTRIP | INPCK | PARMRK | IMAXBEL);
    modes->c_iflag |= IUTF8;
    modes->c_oflag |= OPOST | ONLCR;
    modes->c_oflag &= ~(OCRNL | ONOCR | ONLRET | OFILL | TABDLY);
    modes->c_lflag |= ICANON;
    modes->c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOKE | ECHOPRT | ISIG | IEXTEN | TOSTOP);
    // VEOF is among these, so 0x04 means nothing until enable_end_of_input sets it again.
    for (int index :
         {VINTR, VQUIT, VERASE, VKILL, VEOF, VEOL, VEOL2, VSTART, VSTOP, VSUSP, VREPRINT, VWERASE, VLNEXT, VDISCARD}) {
        modes->c_cc[index] = _POSIX_VDISABLE;
    }
}

// Opens a pseudo-terminal pair, both ends close-on-exec so that no other
// child inherits them.
int open_terminal_pair(int* master, int* slave) {
    *master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Failures return a positive errno and successes return 0, as start_under_terminal expects.
    if (*master < 0) return errno;
    char name[128];
    // ptsname_r fills the caller's buffer, so no static buffer is shared between threads.
    if (grantpt(*master) != 0 || unlockpt(*master) != 0 || ptsname_r(*master, name, sizeof name) != 0) {
        const int error = errno;
        ::close(*master);
        return error;
    }
    *slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (*slave < 0) {
        const int error = errno;
        ::close(*master);
        return error;
    }
    termios modes{};
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    // The comma operator runs configure_terminal first and then tests only tcsetattr's result. The
    // window is set to 24 rows by 80 columns, and the master is made non-blocking for the host's
    // reads.
    if (tcgetattr(*slave, &modes) != 0 || (configure_terminal(&modes), tcsetattr(*slave, TCSANOW, &modes)) != 0 ||
        ioctl(*slave, TIOCSWINSZ, &size) != 0 || fcntl(*master, F_SETFL, fcntl(*master, F_GETFL) | O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(*slave);
        ::close(*master);
        return error;
    }
    // On success both descriptors belong to the caller.
    return 0;
}

// In the child: make the terminal controlling and standard, reset what the
// host changed for itself, and run the program. Reports errno on `report`.
[[noreturn]] void become_client(int slave, int report, const char* executable, char* const* arguments,
                                char* const* environment) {
    // The signal mask survives fork and execve, so any signals the host blocked are unblocked
    // here.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // A signal set to be ignored stays ignored across execve, so each of these is put back to its
    // default.
    for (int signal_number : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU}) {
        std::signal(signal_number, SIG_DFL);
    }
    int error = 0;
    // TIOCSCTTY needs a session leader without a controlling terminal, which setsid provides; the
    // order matters.
    if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) {
        error = errno;
    } else if (dup2(slave, STDIN_FILENO) < 0 || dup2(slave, STDOUT_FILENO) < 0 || dup2(slave, STDERR_FILENO) < 0) {
        error = errno;
    } else {
        // Nothing else of the host reaches the client: only the report pipe
        // stays, and it closes on exec.
        if (report != 3) {
            // Moving the report end to 3 keeps it out of the close_range below. dup2 clears
            // close-on-exec on the new descriptor, which is why it is set again afterwards.
            if (dup2(report, 3) < 0) _exit(127);
            report = 3;
        }
        fcntl(report, F_SETFD, FD_CLOEXEC);
        // This also closes the slave's own descriptor, since its copies on 0 to 2 are enough.
        close_range(4, ~0U, 0);
        // execve returns only on failure, and errno then holds the reason.
        execve(executable, arguments, environment);
        error = errno;
    }
    // The parent reads exactly sizeof(int) bytes; a short read is not taken as a failure report.
    ssize_t ignored = write(report, &error, sizeof error);
    (void)ignored;
    // _exit skips atexit handlers and the flushing of stdio buffers copied from the host.
    _exit(127);
}

}  // namespace

// The name is first tried as given; only when that fails is "prog.exe" tried as "prog".
std::optional<std::string> find_program(const std::string& name, const std::string& search_path) {
    if (auto found = search(name, search_path)) return found;
    if (ends_with_exe(name)) return search(name.substr(0, name.size() - 4), search_path);
    return std::nullopt;
}

// Any successful stat counts, whether the path is a directory, a file without permission or an
// executable file.
bool program_exists_unrunnable(const std::string& name, const std::string& search_path) {
    auto exists = [](const std::string& path) {
        struct stat info {};
        return stat(path.c_str(), &info) == 0;
    };
    std::vector<std::string> names{name};
    if (ends_with_exe(name)) names.push_back(name.substr(0, name.size() - 4));
    for (const std::string& candidate : names) {
        if (candidate.empty()) continue;
        if (candidate.find('/') != std::string::npos) {
            if (exists(candidate)) return true;
            continue;
        }
        std::size_t begin = 0;
        while (begin <= search_path.size()) {
            std::size_t end = search_path.find(':', begin);
            if (end == std::string::npos) end = search_path.size();
            std::string directory = search_path.substr(begin, end - begin);
            if (exists((directory.empty() ? std::string(".") : directory) + "/" + candidate)) return true;
            begin = end + 1;
        }
    }
    return false;
}

std::vector<std::string> client_environment(const std::map<std::string, std::string>& overrides) {
    std::map<std::string, std::string> variables;
    // Entries without "=" are skipped. When a name appears twice, the later entry wins.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        if (equals == nullptr) continue;
        variables[std::string(*entry, static_cast<std::size_t>(equals - *entry))] = equals + 1;
    }
    // Names in a listing keep their non-ASCII bytes only in a UTF-8 locale.
    variables["LANG"] = "C.UTF-8";
    variables.erase("LC_ALL");
    variables.erase("LC_CTYPE");
    for (const auto& [name, value] : overrides) variables[name] = value;
    std::vector<std::string> result;
    result.reserve(variables.size());
    // Iterating the map gives the entries sorted by name.
    for (const auto& [name, value] : variables) result.push_back(name + "=" + value);
    return result;
}

int start_under_terminal(const std::string& executable, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment, started_client* client) {
    // The pointer arrays are built before fork so that the child need not allocate. They point
    // into the caller's strings, which must stay unchanged until the exec.
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);

    int master = -1;
    int slave = -1;
    if (const int error = open_terminal_pair(&master, &slave); error != 0) return error;
    int report[2];
    // O_CLOEXEC makes a successful exec close the write end, so the parent reads end-of-file.
    if (pipe2(report, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(slave);
        ::close(master);
        return error;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        ::close(slave);
        ::close(master);
        return error;
    }
    if (pid == 0) {
        ::close(report[0]);
        ::close(master);
        become_client(slave, report[1], executable.c_str(), argv.data(), envp.data());
    }
    ::close(report[1]);
    ::close(slave);

    // The pipe closes without a word when the exec succeeded.
    int child_error = 0;
    ssize_t got;
    // The read is retried after interruption; a result of 0 means the exec succeeded.
    do {
        got = read(report[0], &child_error, sizeof child_error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    // A full report means the child is about to exit, so it is reaped here. An errno of 0 is
    // reported as ENOEXEC, so that failure is never returned as 0.
    if (got == static_cast<ssize_t>(sizeof child_error)) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        ::close(master);
        return child_error != 0 ? child_error : ENOEXEC;
    }
    // From here on the caller owns the master descriptor and must reap pid.
    client->pid = pid;
    client->terminal = master;
    return 0;
}

// Only VEOF is changed. Once it is set, the end-of-input character typed at the start of a line
// makes the client's read return 0 bytes.
bool enable_end_of_input(int terminal) {
    termios modes{};
    if (tcgetattr(terminal, &modes) != 0) return false;
    modes.c_cc[VEOF] = end_of_input_character;
    return tcsetattr(terminal, TCSANOW, &modes) == 0;
}

}  // namespace qor_host
