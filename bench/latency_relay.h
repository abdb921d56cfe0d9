// A TCP relay on 127.0.0.1 that makes a server look far away: every byte
// that enters it, either way, leaves it `delay` later, in order. The kernel
// here has no netem; this is its one piece we need, a distance. There is no
// bandwidth limit, so what a client moves over it is bounded by its own and
// SSH's flow control, as over a long fast link.
//
// One thread serves every connection until the relay is destroyed. Each way
// holds at most `held_at_most` bytes; beyond, it stops reading and TCP holds
// the sender back.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <string>
#include <thread>
#include <vector>

namespace qor_bench {

class latency_relay {
public:
    using clock = std::chrono::steady_clock;
    static constexpr std::size_t held_at_most = 64u * 1024 * 1024;

    latency_relay(int server_port, std::chrono::milliseconds delay) : server_port_(server_port), delay_(delay) {
        listening_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listening_ < 0 || ::bind(listening_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listening_, 64) != 0 ||
            ::getsockname(listening_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
            ::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~latency_relay() {
        if (thread_.joinable()) {
            const char byte = 0;
            (void)!::write(stop_pipe_[1], &byte, 1);
            thread_.join();
        }
        for (int fd : {listening_, stop_pipe_[0], stop_pipe_[1]}) {
            if (fd >= 0) ::close(fd);
        }
    }
    latency_relay(const latency_relay&) = delete;
    latency_relay& operator=(const latency_relay&) = delete;

    // 0 when it could not listen.
    int port() const { return port_; }
    std::uint64_t bytes_passed() const { return passed_; }

private:
    struct piece {
        clock::time_point due;
        std::string bytes;  // empty: the sender's end of stream
        std::size_t sent = 0;
    };
    struct one_way {
        int from = -1;
        int to = -1;
        std::deque<piece> queue;
        std::size_t held = 0;
        bool reading = true;   // until the sender's end of stream
        bool finished = false;  // the end passed on too
        bool ready(clock::time_point now) const { return !queue.empty() && queue.front().due <= now; }
    };
    struct connection {
        one_way up;    // client to server
        one_way down;  // server to client
        bool broken = false;
    };

    static int connect_to(int port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
        if (fd >= 0) ::close(fd);
        return -1;
    }
    static void tune(int fd) {
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }

    void accept_one() {
        const int client = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        const int server = connect_to(server_port_);
        if (server < 0) {
            ::close(client);
            return;
        }
        tune(client);
        tune(server);
        connection& c = connections_.emplace_back();
        c.up.from = client;
        c.up.to = server;
        c.down.from = server;
        c.down.to = client;
    }

    // Takes what the sender has into the queue, due `delay_` from now.
    void take(one_way& way, connection& c) {
        char buffer[256 * 1024];
        const ssize_t got = ::recv(way.from, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) c.broken = true;
            return;
        }
        way.queue.push_back({clock::now() + delay_, std::string(buffer, static_cast<std::size_t>(got)), 0});
        way.held += static_cast<std::size_t>(got);
        if (got == 0) way.reading = false;
    }

    // Passes on what is due, as far as the receiver takes it.
    void pass(one_way& way, connection& c, clock::time_point now) {
        while (way.ready(now)) {
            piece& front = way.queue.front();
            if (front.bytes.empty()) {
                ::shutdown(way.to, SHUT_WR);
                way.finished = true;
                way.queue.pop_front();
                continue;
            }
            const ssize_t put = ::send(way.to, front.bytes.data() + front.sent, front.bytes.size() - front.sent,
                                       MSG_NOSIGNAL | MSG_DONTWAIT);
            if (put < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) c.broken = true;
                return;
            }
            front.sent += static_cast<std::size_t>(put);
            way.held -= static_cast<std::size_t>(put);
            passed_ += static_cast<std::uint64_t>(put);
            if (front.sent < front.bytes.size()) return;
            way.queue.pop_front();
        }
    }

    void run() {
        for (;;) {
            const auto now = clock::now();
            std::vector<pollfd> polled{{stop_pipe_[0], POLLIN, 0}, {listening_, POLLIN, 0}};
            int timeout = 1000;
            for (connection& c : connections_) {
                // Each socket is the sender of one way and the receiver of the other.
                for (one_way* way : {&c.up, &c.down}) {
                    short events = 0;
                    if (way->reading && way->held < held_at_most) events |= POLLIN;
                    one_way& back = way == &c.up ? c.down : c.up;
                    if (back.ready(now)) events |= POLLOUT;
                    // A socket with nothing to wait for stays out: its hang-up would wake us at once.
                    polled.push_back({events != 0 ? way->from : -1, events, 0});
                    if (!back.queue.empty() && !back.ready(now)) {
                        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(back.queue.front().due - now);
                        timeout = std::min(timeout, static_cast<int>(wait.count()) + 1);
                    }
                }
            }
            if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) return;
            if (polled[0].revents != 0) break;
            std::size_t at = 2;
            for (connection& c : connections_) {
                const short client_events = polled[at].revents;
                const short server_events = polled[at + 1].revents;
                at += 2;
                if ((client_events & (POLLIN | POLLHUP | POLLERR)) != 0 && c.up.reading) take(c.up, c);
                if ((server_events & (POLLIN | POLLHUP | POLLERR)) != 0 && c.down.reading) take(c.down, c);
                const auto later = clock::now();
                pass(c.up, c, later);
                pass(c.down, c, later);
            }
            // After the walk, so that every connection walked has its two entries.
            if ((polled[1].revents & POLLIN) != 0) accept_one();
            for (auto it = connections_.begin(); it != connections_.end();) {
                if (it->broken || (it->up.finished && it->down.finished)) {
                    ::close(it->up.from);
                    ::close(it->up.to);
                    it = connections_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (connection& c : connections_) {
            ::close(c.up.from);
            ::close(c.up.to);
        }
        connections_.clear();
    }

    int server_port_;
    std::chrono::milliseconds delay_;
    int listening_ = -1;
    int port_ = 0;
    int stop_pipe_[2] = {-1, -1};
    std::list<connection> connections_;
    std::atomic<std::uint64_t> passed_{0};
    std::thread thread_;
};

}  // namespace qor_bench
