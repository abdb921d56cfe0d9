/*
 * Turns SIGINT and SIGTERM into one byte on a pipe, which a watch thread reads so that the
 * callback runs outside the signal handler. Only the first signal reaches the pipe; a later one
 * removes the remembered files and ends the process from inside the handler. A second pipe lets
 * the destructor wake the thread and join it. interrupted() reads both the thread's flag and the
 * handler's counter.
 */
#include "host/frontend/interrupt_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "host/frontend/interrupt_cleanup.h"
#include "host/frontend/session.h"

namespace qor_front {

namespace {

// The handler only writes a byte: everything else happens on the thread.
int signal_pipe[2] = {-1, -1};
std::atomic<int> signals_seen{0};

extern "C" void on_signal(int number) {
    // Saved and restored because write may change errno under the code the signal interrupted.
    const int saved = errno;
    // fetch_add returns the earlier count: 0 on the first signal, which goes to the pipe, and 1 or
    // more on any later one, which ends the process with _exit, skipping destructors.
    if (signals_seen.fetch_add(1) >= 1) {
        // A second interrupt: the user wants out now, and nothing half made
        // stays behind.
        remove_remembered_files();
        ::_exit(exit_interrupted);
    }
    const char byte = static_cast<char>(number);
    [[maybe_unused]] const auto written = ::write(signal_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

interrupt_watch::interrupt_watch(std::function<void()> on_interrupt) : on_interrupt_(std::move(on_interrupt)) {
    // Counter and pipe are file-level, so a new watch starts with no signals seen.
    signals_seen.store(0);
    // If either pipe fails, no handler is installed and no thread is started.
    if (::pipe2(signal_pipe, O_CLOEXEC) != 0 || ::pipe2(stop_pipe_, O_CLOEXEC) != 0) return;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    thread_ = std::thread([this] { run(); });
}

interrupt_watch::~interrupt_watch() {
    // Defaults come back before the pipes close, so a late signal never writes to a closed
    // descriptor.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    if (stop_pipe_[1] >= 0) {
        const char byte = 0;
        [[maybe_unused]] const auto written = ::write(stop_pipe_[1], &byte, 1);
    }
    if (thread_.joinable()) thread_.join();
    for (int* fds : {signal_pipe, stop_pipe_})
        for (int i = 0; i < 2; ++i)
            if (fds[i] >= 0) {
                ::close(fds[i]);
                fds[i] = -1;
            }
}

bool interrupt_watch::interrupted() const { return interrupted_.load() || signals_seen.load() > 0; }

void interrupt_watch::run() {
    pollfd fds[2] = {{signal_pipe[0], POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The stop pipe wins: a signal byte pending at the same moment is not handled.
        if (fds[1].revents != 0) return;
        if (fds[0].revents != 0) {
            char byte;
            if (::read(signal_pipe[0], &byte, 1) <= 0) return;
            // The exchange makes on_interrupt_ run at most once.
            if (!interrupted_.exchange(true) && on_interrupt_) on_interrupt_();
        }
    }
}

}  // namespace qor_front
