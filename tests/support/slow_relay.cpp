#include "tests/support/slow_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qor_test {

namespace {

// Bytes of the server the relay holds for one client at most: beyond, it
// stops reading and TCP holds the server back.
constexpr std::size_t held_at_most = 256 * 1024;

// Connects to the server port on loopback and blocks until it does. The result is -1 both when no
// socket could be made and when the connection is refused.
int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// MSG_NOSIGNAL makes a peer that has closed give an error instead of raising SIGPIPE in the test
// process. The loop covers partial sends, and a send of zero bytes or an error gives false.
bool write_all(int fd, const char* bytes, std::size_t length) {
    while (length > 0) {
        const ssize_t put = ::send(fd, bytes, length, MSG_NOSIGNAL);
        if (put <= 0) return false;
        bytes += put;
        length -= static_cast<std::size_t>(put);
    }
    return true;
}

struct relayed {
    int client;
    int server;
    std::string held;  // the server's bytes not yet passed on
    bool server_done = false;
};

}  // namespace

slow_relay::slow_relay(int server_port, std::size_t bytes_per_step, std::chrono::milliseconds step)
    : server_port_(server_port), bytes_per_step_(bytes_per_step), step_(step) {
    // The address is zeroed, so its port 0 asks the kernel for a free port, and getsockname below
    // reads back the port it chose.
    listening_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listening_ < 0 || ::bind(listening_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listening_, 8) != 0 || ::getsockname(listening_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
        // On any failure port_ stays 0 and no thread starts. The destructor still closes whichever
        // descriptors were opened.
        return;
    }
    port_ = ntohs(address.sin_port);
    // The thread starts last, once every field it reads in run() is set.
    thread_ = std::thread([this] { run(); });
}

slow_relay::~slow_relay() {
    // One byte makes the pipe's read end readable. run() checks that first after each poll and
    // leaves its loop.
    if (stop_pipe_[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(stop_pipe_[1], &byte, 1);
    }
    if (thread_.joinable()) thread_.join();
    for (int fd : {listening_, stop_pipe_[0], stop_pipe_[1]})
        if (fd >= 0) ::close(fd);
}

void slow_relay::run() {
    std::vector<relayed> pairs;
    auto next_step = std::chrono::steady_clock::now() + step_;
    for (;;) {
        // The layout that the loop below indexes: entry 0 is the stop pipe, entry 1 is the
        // listener, then pair i has its client at 2+2i and its server at 3+2i.
        std::vector<pollfd> watched{{stop_pipe_[0], POLLIN, 0}, {listening_, POLLIN, 0}};
        for (const relayed& pair : pairs) {
            watched.push_back({pair.client, POLLIN, 0});
            // A server whose held bytes reach held_at_most (256 KiB), or which has ended, is
            // polled for no input. It then stays unread and TCP's window slows it down.
            const bool room = !pair.server_done && pair.held.size() < held_at_most;
            watched.push_back({pair.server, static_cast<short>(room ? POLLIN : 0), 0});
        }
        // The timeout is the time left until the next step, clamped at 0 once that step is
        // overdue. Activity can end a poll early, so the clock check further down decides whether
        // bytes are passed.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(next_step - std::chrono::steady_clock::now());
        ::poll(watched.data(), watched.size(), static_cast<int>(std::max<long long>(left.count(), 0)));
        if (watched[0].revents != 0) break;
        // exchange(false) consumes the request, so one cut() closes only the pairs that exist now.
        // The listener stays open for later clients.
        if (cut_.exchange(false)) {
            for (const relayed& pair : pairs) {
                ::close(pair.client);
                ::close(pair.server);
            }
            pairs.clear();
            continue;
        }
        // Pairs accepted in this round have no entries in `watched`, so only the first
        // watched_pairs pairs are checked.
        const std::size_t watched_pairs = pairs.size();
        if ((watched[1].revents & POLLIN) != 0) {
            const int client = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
            // The server is dialled only for an accepted client. If that fails, the client is
            // closed at once and sees its connection end.
            const int server = client >= 0 ? connect_to(server_port_) : -1;
            if (server >= 0) {
                pairs.push_back({client, server, {}, false});
            } else if (client >= 0) {
                ::close(client);
            }
        }
        char buffer[16384];
        for (std::size_t i = 0; i < watched_pairs; ++i) {
            relayed& pair = pairs[i];
            const short from_client = watched[2 + 2 * i].revents;
            const short from_server = watched[3 + 2 * i].revents;
            bool ended = false;
            // POLLHUP and POLLERR count as well, so a closed client's recv returns 0 or an error
            // and the pair ends. A forward to the server that fails ends it too.
            if ((from_client & (POLLIN | POLLHUP | POLLERR)) != 0) {
                const ssize_t got = ::recv(pair.client, buffer, sizeof buffer, 0);
                ended = got <= 0 || !write_all(pair.server, buffer, static_cast<std::size_t>(got));
            }
            if (!ended && (from_server & (POLLIN | POLLHUP | POLLERR)) != 0) {
                const ssize_t got = ::recv(pair.server, buffer, sizeof buffer, 0);
                // The end of the server does not end the pair: its held bytes still go out, and
                // then the client gets a shutdown.
                if (got > 0) {
                    pair.held.append(buffer, static_cast<std::size_t>(got));
                } else {
                    pair.server_done = true;
                }
            }
            if (ended) {
                ::close(pair.client);
                ::close(pair.server);
                // Pairs are only marked here and removed after the loop, so the indices stay lined
                // up with `watched` while it runs.
                pair.client = pair.server = -1;
            }
        }
        std::erase_if(pairs, [](const relayed& pair) { return pair.client < 0; });
        if (std::chrono::steady_clock::now() < next_step) continue;
        // Steps follow a fixed schedule, so a late loop catches up with timeouts of 0. For
        // example, with 10 bytes every 100 ms, 1000 held bytes reach the client in 100 steps,
        // about 10 s.
        next_step += step_;
        // While paused the schedule still advances but nothing is sent, and no shutdown reaches
        // the client either.
        if (paused_) continue;
        for (relayed& pair : pairs) {
            const std::size_t length = std::min(pair.held.size(), bytes_per_step_);
            // When the write fails, the bytes stay held and are not counted in passed_.
            if (length > 0 && write_all(pair.client, pair.held.data(), length)) {
                pair.held.erase(0, length);
                passed_ += length;
            }
            // The server closed and everything went on: the client sees the end.
            if (pair.server_done && pair.held.empty()) ::shutdown(pair.client, SHUT_WR);
        }
    }
    // Pairs still open when the stop byte arrives are closed here.
    for (const relayed& pair : pairs) {
        ::close(pair.client);
        ::close(pair.server);
    }
}

}  // namespace qor_test
