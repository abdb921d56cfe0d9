// Reading a client's signs of life from /proc and the kernel's socket
// diagnostics. psftp talks to its server with recv() and send(), which the
// byte counters of /proc/PID/io do not count, so its TCP socket's own
// counters are read as well; ssh (under sftp) reads and writes its socket
// with read() and write(), which they do count.
#include "host/client_activity.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace qor_host {

namespace {

// The whole of a small /proc file (at most `limit` bytes); empty when it
// cannot be read.
std::string read_small_file(const char* path, std::size_t limit = 4096) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text(limit, '\0');
    std::size_t got = 0;
    while (got < limit) {
        const ssize_t part = ::read(fd, text.data() + got, limit - got);
        if (part <= 0) break;
        got += static_cast<std::size_t>(part);
    }
    ::close(fd);
    text.resize(got);
    return text;
}

struct process_stat {
    pid_t session = 0;
    std::uint64_t ticks = 0;  // utime + stime
};

// The fields of /proc/PID/stat after the command name (which may hold
// blanks and parentheses, so they are counted from its last ')'): the
// session is the 4th, utime and stime the 12th and 13th.
bool read_stat(pid_t pid, process_stat* out) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const std::string text = read_small_file(path);
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return false;
    const char* at = text.c_str() + close + 1;
    std::uint64_t fields[13] = {};
    for (int field = 0; field < 13; ++field) {
        while (*at == ' ') ++at;
        if (*at == '\0') return false;
        fields[field] = field == 0 ? 0 : std::strtoull(at, nullptr, 10);
        while (*at != ' ' && *at != '\0') ++at;
    }
    out->session = static_cast<pid_t>(fields[3]);
    out->ticks = fields[11] + fields[12];
    return true;
}

// rchar and wchar of /proc/PID/io (0 when it cannot be read).
void read_io(pid_t pid, std::uint64_t* read_bytes, std::uint64_t* written_bytes) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/io", static_cast<int>(pid));
    const std::string text = read_small_file(path);
    *read_bytes = *written_bytes = 0;
    if (const std::size_t at = text.find("rchar:"); at != std::string::npos)
        *read_bytes = std::strtoull(text.c_str() + at + 6, nullptr, 10);
    if (const std::size_t at = text.find("wchar:"); at != std::string::npos)
        *written_bytes = std::strtoull(text.c_str() + at + 6, nullptr, 10);
}

// The inodes of the sockets among the process's open descriptors.
void add_socket_inodes(pid_t pid, std::vector<std::uint64_t>* inodes) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/fd", static_cast<int>(pid));
    DIR* descriptors = ::opendir(path);
    if (descriptors == nullptr) return;
    while (const dirent* entry = ::readdir(descriptors)) {
        if (entry->d_name[0] == '.') continue;
        char target[64];
        const ssize_t length = ::readlinkat(::dirfd(descriptors), entry->d_name, target, sizeof target - 1);
        if (length <= 0) continue;
        target[length] = '\0';
        if (std::strncmp(target, "socket:[", 8) == 0) inodes->push_back(std::strtoull(target + 8, nullptr, 10));
    }
    ::closedir(descriptors);
}

using socket_counters = std::map<std::uint64_t, std::pair<std::uint64_t, std::uint64_t>>;

// The byte counters of the TCP sockets among `inodes`, from the kernel's
// socket diagnostics (tcp_info: bytes acknowledged by the peer, bytes
// received); the queues where the kernel's tcp_info is too old to hold them.
// False when the diagnostics cannot be asked.
bool read_tcp_counters(int family, const std::vector<std::uint64_t>& inodes, socket_counters* found) {
    const int channel = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (channel < 0) return false;
    const timeval patience{1, 0};
    ::setsockopt(channel, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = static_cast<std::uint8_t>(family);
    ask.request.sdiag_protocol = IPPROTO_TCP;
    ask.request.idiag_ext = 1 << (INET_DIAG_INFO - 1);
    ask.request.idiag_states = ~0u;
    if (::send(channel, &ask, sizeof ask, 0) != static_cast<ssize_t>(sizeof ask)) {
        ::close(channel);
        return false;
    }
    alignas(nlmsghdr) char buffer[32768];
    bool done = false;
    bool answered = false;
    for (int round = 0; round < 10000 && !done; ++round) {
        const ssize_t got = ::recv(channel, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        // NLMSG_OK and NLMSG_NEXT spelled out: the macros compare the
        // header's unsigned length with a signed count.
        std::size_t left = static_cast<std::size_t>(got);
        const auto fits = [&left](const nlmsghdr* message) {
            return left >= sizeof(nlmsghdr) && message->nlmsg_len >= sizeof(nlmsghdr) && message->nlmsg_len <= left;
        };
        const auto next = [&left](nlmsghdr* message) {
            const std::size_t step = NLMSG_ALIGN(message->nlmsg_len);
            left = step < left ? left - step : 0;
            return reinterpret_cast<nlmsghdr*>(reinterpret_cast<char*>(message) + step);
        };
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); fits(message); message = next(message)) {
            if (message->nlmsg_type == NLMSG_DONE) {
                done = answered = true;
                break;
            }
            if (message->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
            if (!std::binary_search(inodes.begin(), inodes.end(), std::uint64_t{socket->idiag_inode})) continue;
            std::pair<std::uint64_t, std::uint64_t> counters{socket->idiag_wqueue, socket->idiag_rqueue};
            int attributes_length = static_cast<int>(message->nlmsg_len - NLMSG_LENGTH(sizeof *socket));
            for (auto* attribute = reinterpret_cast<rtattr*>(const_cast<inet_diag_msg*>(socket) + 1);
                 RTA_OK(attribute, attributes_length); attribute = RTA_NEXT(attribute, attributes_length)) {
                if (attribute->rta_type != INET_DIAG_INFO) continue;
                const std::size_t needed = offsetof(tcp_info, tcpi_bytes_received) + sizeof(std::uint64_t);
                if (RTA_PAYLOAD(attribute) < needed) continue;
                const auto* info = static_cast<const char*>(RTA_DATA(attribute));
                std::memcpy(&counters.first, info + offsetof(tcp_info, tcpi_bytes_acked), sizeof counters.first);
                std::memcpy(&counters.second, info + offsetof(tcp_info, tcpi_bytes_received), sizeof counters.second);
            }
            (*found)[socket->idiag_inode] = counters;
        }
    }
    ::close(channel);
    return answered;
}

// The same from /proc/net/tcp and tcp6, which give the queues only: a
// socket whose queues change is moving bytes.
void read_tcp_queues(const std::vector<std::uint64_t>& inodes, socket_counters* found) {
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::FILE* table = std::fopen(path, "re");
        if (table == nullptr) continue;
        char line[512];
        while (std::fgets(line, sizeof line, table) != nullptr) {
            unsigned long long transmit = 0;
            unsigned long long receive = 0;
            unsigned long long inode = 0;
            if (std::sscanf(line, " %*s %*s %*s %*s %llx:%llx %*s %*s %*s %*s %llu", &transmit, &receive, &inode) != 3)
                continue;
            if (std::binary_search(inodes.begin(), inodes.end(), std::uint64_t{inode})) {
                (*found)[inode] = {transmit, receive};
            }
        }
        std::fclose(table);
    }
}

}  // namespace

activity_look client_activity::look() {
    activity_look look;
    process_stat own;
    if (!read_stat(leader_, &own)) return look;
    look.readable = true;

    if (looks_until_walk_-- <= 0) {
        looks_until_walk_ = looks_per_walk - 1;
        members_.assign(1, leader_);
        if (DIR* processes = ::opendir("/proc")) {
            while (const dirent* entry = ::readdir(processes)) {
                if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
                const auto pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
                process_stat other;
                if (pid != leader_ && read_stat(pid, &other) && other.session == leader_) members_.push_back(pid);
            }
            ::closedir(processes);
        }
        std::sort(members_.begin(), members_.end());
    }

    std::vector<std::uint64_t> inodes;
    for (const pid_t pid : members_) {
        process_stat stat;
        if (!read_stat(pid, &stat)) continue;  // ended meanwhile: its counters are missing from now on
        std::uint64_t read_bytes = 0;
        std::uint64_t written_bytes = 0;
        read_io(pid, &read_bytes, &written_bytes);
        look.counters.insert(look.counters.end(),
                             {static_cast<std::uint64_t>(pid), stat.ticks, read_bytes, written_bytes});
        add_socket_inodes(pid, &inodes);
    }
    if (inodes.empty()) return look;
    std::sort(inodes.begin(), inodes.end());
    inodes.erase(std::unique(inodes.begin(), inodes.end()), inodes.end());
    socket_counters sockets;
    const bool diagnosed =
        read_tcp_counters(AF_INET, inodes, &sockets) && read_tcp_counters(AF_INET6, inodes, &sockets);
    if (!diagnosed) {
        sockets.clear();
        read_tcp_queues(inodes, &sockets);
    }
    for (const auto& [inode, counters] : sockets) {
        look.counters.insert(look.counters.end(), {inode, counters.first, counters.second});
    }
    return look;
}

}  // namespace qor_host
