// A TCP relay on 127.0.0.1 between the clients and a server that passes the
// server's bytes slowly: a trickle of `bytes_per_step` every `step`, as a
// slow or distant server sends them; or, once paused, none at all, as a
// server that stopped. The clients' bytes pass at once. One thread serves
// every connection until the relay is destroyed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>

namespace qor_test {

class slow_relay {
public:
    slow_relay(int server_port, std::size_t bytes_per_step, std::chrono::milliseconds step);
    ~slow_relay();
    slow_relay(const slow_relay&) = delete;
    slow_relay& operator=(const slow_relay&) = delete;

    int port() const { return port_; }
    // From now on the server's bytes stay in the relay.
    void pause() { paused_ = true; }
    // Closes every connection open now, as a server whose sessions were
    // killed; later connections are relayed as before.
    void cut() { cut_ = true; }
    std::size_t bytes_to_clients() const { return passed_; }

private:
    void run();

    int server_port_;
    std::size_t bytes_per_step_;
    std::chrono::milliseconds step_;
    int listening_ = -1;
    int port_ = 0;
    int stop_pipe_[2] = {-1, -1};
    std::atomic<bool> paused_{false};
    std::atomic<bool> cut_{false};
    std::atomic<std::size_t> passed_{0};
    std::thread thread_;
};

}  // namespace qor_test
