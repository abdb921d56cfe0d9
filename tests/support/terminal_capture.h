// A pseudo-terminal that a test hands to qor as its standard error (or
// any descriptor): what qor writes there is read while it runs (drain()
// from run_qor's while_running), so that the terminal never fills.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace qor_test {

class terminal_capture {
public:
    terminal_capture() {
        leader_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (leader_ < 0 || ::grantpt(leader_) != 0 || ::unlockpt(leader_) != 0) return;
        follower_ = ::open(::ptsname(leader_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~terminal_capture() {
        if (follower_ >= 0) ::close(follower_);
        if (leader_ >= 0) ::close(leader_);
    }
    terminal_capture(const terminal_capture&) = delete;
    terminal_capture& operator=(const terminal_capture&) = delete;

    bool ready() const { return leader_ >= 0 && follower_ >= 0; }
    int follower() const { return follower_; }
    void drain() {
        for (int i = 0; i < 1000; ++i) {
            char chunk[4096];
            const auto n = ::read(leader_, chunk, sizeof chunk);
            if (n <= 0) return;
            text_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    const std::string& text() const { return text_; }

private:
    int leader_ = -1;
    int follower_ = -1;
    std::string text_;
};

}  // namespace qor_test
