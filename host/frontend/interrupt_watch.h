// Ctrl-C while a program runs: the first interrupt ends every client the
// host started (so a transfer stops at once and no client stays behind) and
// marks the run as interrupted; the statement that was running then fails
// and nothing after it runs. A second interrupt ends qor at once.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace qor_front {

class interrupt_watch {
public:
    // `on_interrupt` runs on the watch's own thread, not in a signal handler.
    explicit interrupt_watch(std::function<void()> on_interrupt);
    ~interrupt_watch();  // restores the default handling
    interrupt_watch(const interrupt_watch&) = delete;
    interrupt_watch& operator=(const interrupt_watch&) = delete;

    // True from the moment an interrupt arrives (before the clients end, so
    // that a statement failing because of it is seen as interrupted).
    bool interrupted() const;

private:
    void run();

    std::function<void()> on_interrupt_;
    std::atomic<bool> interrupted_{false};
    int stop_pipe_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace qor_front
