// Runs the built `qor` front end as a user would, for the front end's tests:
// arguments, extra environment, text on standard input; its exit status,
// standard output and standard error come back. Every run is bounded in time:
// a run that outlives its limit is killed and marked.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/module_fixture.h"

extern "C" char** environ;

namespace qor_test {

struct qor_run {
    int exit_status = -1;  // -1 when it did not exit by itself
    std::string out;
    std::string err;
    bool timed_out = false;
};

struct qor_invocation {
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> environment;  // on top of the test's own
    std::string input;                                             // standard input
    int time_limit_seconds = 300;
    // Called about every 50 ms with the qor process id while it runs; may
    // send it a signal. Returning false stops calling it.
    std::function<bool(pid_t)> while_running;
    // When above 0, the run's address space is limited to this many bytes
    // (RLIMIT_AS), so that a test can make memory run out.
    long address_space_limit = 0;
    // Descriptors of the test handed to qor: {number in qor, the test's
    // descriptor}; number 1 takes the place of the captured output.
    std::vector<std::pair<int, int>> descriptors = {};
    // When not 0 and the test runs as root, qor runs as this user id (and
    // the same group id, no other groups), as a user without root's rights.
    uid_t run_as = 0;
    // Another qor to start instead of the one built (an installed copy).
    std::string program = {};
};

inline qor_run run_qor(const qor_invocation& invocation) {
    qor_run result;
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
        return result;
    std::vector<std::string> arguments{invocation.program.empty() ? std::string(frontend_path) : invocation.program};
    arguments.insert(arguments.end(), invocation.arguments.begin(), invocation.arguments.end());
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The environment is made before the fork: the child only calls exec.
    std::vector<std::string> settings;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string setting = *entry;
        bool replaced = false;
        for (const auto& extra : invocation.environment)
            replaced = replaced || setting.compare(0, extra.first.size() + 1, extra.first + "=") == 0;
        if (!replaced) settings.push_back(setting);
    }
    for (const auto& [name, value] : invocation.environment) settings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& setting : settings) envp.push_back(setting.data());
    envp.push_back(nullptr);

    const rlimit address_space{static_cast<rlim_t>(invocation.address_space_limit),
                               static_cast<rlim_t>(invocation.address_space_limit)};
    const pid_t child = ::fork();
    if (child == 0) {
        if (invocation.address_space_limit > 0) ::setrlimit(RLIMIT_AS, &address_space);
        ::dup2(in_pipe[0], STDIN_FILENO);
        ::dup2(out_pipe[1], STDOUT_FILENO);
        ::dup2(err_pipe[1], STDERR_FILENO);
        for (const auto& [number, source] : invocation.descriptors) {
            if (source == number)
                ::fcntl(number, F_SETFD, 0);  // dup2 onto itself would keep close-on-exec
            else
                ::dup2(source, number);
        }
        if (invocation.run_as != 0 && ::geteuid() == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(invocation.run_as) != 0 || ::setuid(invocation.run_as) != 0)
                ::_exit(126);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (child < 0) {
        ::close(in_pipe[1]);
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return result;
    }
    // The input is small: written at once, then closed.
    ::signal(SIGPIPE, SIG_IGN);
    std::size_t written = 0;
    while (written < invocation.input.size()) {
        const auto n = ::write(in_pipe[1], invocation.input.data() + written, invocation.input.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    ::close(in_pipe[1]);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(invocation.time_limit_seconds);
    bool watching = static_cast<bool>(invocation.while_running);
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_pipes = 2;
    while (open_pipes > 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            result.timed_out = true;
            ::kill(child, SIGKILL);
            break;
        }
        if (watching) watching = invocation.while_running(child);
        if (::poll(fds, 2, 50) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char chunk[4096];
            const auto n = ::read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                sinks[i]->append(chunk, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_pipes;
            }
        }
    }
    for (auto& fd : fds)
        if (fd.fd >= 0) ::close(fd.fd);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    return result;
}

// `qor ARGS... -e PROGRAM`, leaks checked.
inline qor_run run_program(const std::string& program, std::vector<std::string> arguments = {},
                           std::vector<std::pair<std::string, std::string>> environment = {}) {
    qor_invocation invocation;
    invocation.arguments = std::move(arguments);
    invocation.arguments.push_back("--check-leaks");
    invocation.arguments.push_back("-e");
    invocation.arguments.push_back(program);
    invocation.environment = std::move(environment);
    return run_qor(invocation);
}

// The column of the "^" marker under the line the front end shows for an
// error, and the column where `token` stands in that line; -1 when absent.
inline std::pair<long, long> marker_columns(const std::string& err, const std::string& token) {
    const auto caret = err.find('^');
    if (caret == std::string::npos) return {-1, -1};
    const auto caret_line_start = err.rfind('\n', caret) + 1;
    const auto shown_line_end = caret_line_start - 1;
    const auto shown_line_start = err.rfind('\n', shown_line_end - 1) + 1;
    const std::string shown = err.substr(shown_line_start, shown_line_end - shown_line_start);
    const auto at = shown.find(token);
    return {static_cast<long>(caret - caret_line_start), at == std::string::npos ? -1L : static_cast<long>(at)};
}

}  // namespace qor_test
