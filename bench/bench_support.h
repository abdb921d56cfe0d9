// What the benchmark programs share: a throwaway OpenSSH server on
// 127.0.0.1 (tests/support/loopback-sftp-server), clocks and resource
// meters (our own CPU and peak resident size, the CPU of a psftp we started
// and of the server's processes), a streaming digest to check the bytes that
// came back, a watchdog that ends a psftp of ours that overruns its phase,
// and short forms of the slots a benchmark drives through the host.
//
// Header only: every bench/*.cpp is its own executable linked with qorhost.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "frame/host_contract.h"
#include "frame/slots.h"
#include "frame/status_codes.h"
#include "host/host.h"
#include "host/process_kernel.h"

extern char** environ;

namespace qor_bench {

namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

inline double seconds_between(steady::time_point from, steady::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}
inline double seconds_since(steady::time_point from) { return seconds_between(from, steady::now()); }

// Decimal megabytes per second, as the client notes count them.
inline double megabytes_per_second(std::int64_t bytes, double seconds) {
    return seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0.0;
}

inline constexpr std::int64_t mebibyte = 1024 * 1024;

// The source tree: this header lives in its bench/ folder. QOR_SOURCE_DIR in
// the environment wins (a tree built elsewhere).
inline std::string source_dir() {
    if (const char* given = std::getenv("QOR_SOURCE_DIR"); given != nullptr && *given != '\0') return given;
    return fs::path(__FILE__).parent_path().parent_path().string();
}

// A private scratch directory under $TMPDIR (or /tmp), removed by its owner.
inline std::string make_scratch_directory(const char* label) {
    const char* parent = std::getenv("TMPDIR");
    std::string path = std::string(parent != nullptr && *parent != '\0' ? parent : "/tmp") + "/" + label + "-XXXXXX";
    if (::mkdtemp(path.data()) == nullptr) return {};
    return path;
}

// ---------------------------------------------------------------- processes

// Runs a command line made of our own paths and numbers; its output and
// exit status.
inline int run_command(const std::string& command, std::string* output) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output->append(chunk, got);
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string read_text_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Fields of /proc/PID/stat after the command name (field 3 is index 0).
inline std::vector<std::string> stat_fields(pid_t pid) {
    const std::string text = read_text_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = text.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos) return fields;
    std::istringstream rest(text.substr(close + 2));
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

inline pid_t parent_of(pid_t pid) {
    const auto fields = stat_fields(pid);
    return fields.size() > 1 ? static_cast<pid_t>(std::atoll(fields[1].c_str())) : -1;
}

inline bool is_our_child(pid_t pid) { return pid > 0 && parent_of(pid) == ::getpid(); }

// CPU seconds of a live process: its own (user + system) and, with
// `with_reaped`, that of the children it has reaped.
inline double process_cpu_seconds(pid_t pid, bool with_reaped = false) {
    const auto fields = stat_fields(pid);
    if (fields.size() < 15) return 0.0;
    // utime, stime, cutime, cstime are fields 14-17.
    double ticks = std::atof(fields[11].c_str()) + std::atof(fields[12].c_str());
    if (with_reaped) ticks += std::atof(fields[13].c_str()) + std::atof(fields[14].c_str());
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A "Name:  value kB" line of /proc/PID/status, in KiB (0 when missing).
inline long status_kib(const std::string& pid, const char* name) {
    std::istringstream lines(read_text_file("/proc/" + pid + "/status"));
    const std::string prefix = std::string(name) + ":";
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
    return 0;
}

// CPU seconds of a process and all its live descendants, with what each has
// reaped: an sshd and its sessions, including the sessions that ended
// meanwhile (their time is in the reaping parent's count).
inline double tree_cpu_seconds(pid_t root) {
    if (root <= 0) return 0.0;
    std::map<pid_t, std::vector<pid_t>> children;
    for (const auto& entry : fs::directory_iterator("/proc", fs::directory_options::skip_permission_denied)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::atoll(name.c_str()));
        children[parent_of(pid)].push_back(pid);
    }
    double total = 0.0;
    std::vector<pid_t> pending{root};
    for (std::size_t i = 0; i < pending.size() && i < 100000; ++i) {
        total += process_cpu_seconds(pending[i], true);
        for (pid_t child : children[pending[i]]) pending.push_back(child);
    }
    return total;
}

// Live descendants of a process.
inline int descendant_count(pid_t root) {
    std::map<pid_t, std::vector<pid_t>> children;
    for (const auto& entry : fs::directory_iterator("/proc", fs::directory_options::skip_permission_denied)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::atoll(name.c_str()));
        children[parent_of(pid)].push_back(pid);
    }
    std::vector<pid_t> pending{root};
    for (std::size_t i = 0; i < pending.size() && i < 100000; ++i)
        for (pid_t child : children[pending[i]]) pending.push_back(child);
    return static_cast<int>(pending.size()) - 1;
}

// Waits (at most `limit_seconds`) until the server has no session left. A
// session whose psftp was ended keeps working through what it had queued;
// the next phase should not share the machine with it. The seconds waited.
inline double wait_for_server_idle(pid_t server, double limit_seconds) {
    const auto began = steady::now();
    for (int i = 0; i < 100000 && seconds_since(began) < limit_seconds; ++i) {
        if (server <= 0 || descendant_count(server) == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return seconds_since(began);
}

// ---------------------------------------------------------------- our own resources

// CPU of the calling thread: the slots run on the main thread, and the
// watchdog's sampling on its own stays out of the count.
inline double thread_cpu_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}
inline double self_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
// getrusage's peak resident size of this process over its whole life.
inline long lifetime_peak_rss_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}
// Starts a new peak (the kernel's VmHWM) so a phase can have its own.
inline bool reset_peak_rss() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}
inline long peak_rss_kib() { return status_kib("self", "VmHWM"); }
// The resident size now, counted from the page tables (VmRSS in
// /proc/self/status lags behind on some kernels).
inline long current_rss_kib() {
    std::istringstream lines(read_text_file("/proc/self/smaps_rollup"));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("Rss:", 0) == 0) return std::atol(line.c_str() + 4);
    return status_kib("self", "VmRSS");
}

// ---------------------------------------------------------------- the loopback server

struct loopback_server {
    bool running = false;
    std::string failure;
    std::string directory;
    int port = 0;
    std::string user, key_ppk, hostkey, client_home, remote_dir, options;
    std::string sftp_options;  // OpenSSH sftp's: -P, -i, its own known_hosts file

    loopback_server() = default;
    loopback_server(const loopback_server&) = delete;
    loopback_server& operator=(const loopback_server&) = delete;
    ~loopback_server() { stop(); }

    static std::string script() { return source_dir() + "/tests/support/loopback-sftp-server"; }

    // Starts it in a new private directory; the script's watcher stops it if
    // this process dies first. `environment` (NAME=VALUE words of our own)
    // goes into the server's environment, and from there to its sessions.
    bool start(const std::string& environment = "") {
        directory = make_scratch_directory("qor-bench-sftp");
        if (directory.empty()) {
            failure = "cannot make a directory for the server";
            return false;
        }
        std::string output;
        const std::string prefix = environment.empty() ? "" : "env " + environment + " ";
        const int status =
            run_command(prefix + script() + " start " + directory + " " + std::to_string(::getpid()), &output);
        std::map<std::string, std::string> values;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            const auto equals = line.find('=');
            if (equals == std::string::npos) continue;
            std::string value = line.substr(equals + 1);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            values[line.substr(0, equals)] = value;
        }
        port = std::atoi(values["PORT"].c_str());
        user = values["USER"];
        key_ppk = values["KEY_PPK"];
        hostkey = values["HOSTKEY"];
        client_home = values["CLIENT_HOME"];
        remote_dir = values["REMOTE_DIR"];
        options = values["OPTIONS"];
        sftp_options = values["SFTP_OPTIONS"];
        if (status != 0 || port == 0 || options.empty()) {
            failure = "loopback-sftp-server start failed (status " + std::to_string(status) + "): " + output;
            stop();
            return false;
        }
        running = true;
        return true;
    }
    void stop() {
        if (directory.empty()) return;
        std::string output;
        run_command(script() + " stop " + directory, &output);
        directory.clear();
        running = false;
    }

    // The listening sshd (its sessions are its descendants).
    pid_t sshd_pid() const { return static_cast<pid_t>(std::atoll(read_text_file(directory + "/sshd.pid").c_str())); }

    // HOME with its own host-key cache, and a UTF-8 locale, for every psftp
    // the host starts.
    void apply(qor_host::host& host) const {
        host.kernel().set_client_environment("HOME", client_home);
        host.kernel().set_client_environment("LANG", "C.UTF-8");
    }

    // The assignment options that reach this server with the real psftp; a
    // wait of 0 leaves WAIT_MILLISECONDS at the module's default.
    std::string assign_options(int wait_milliseconds, const std::string& extra = "") const {
        return "path='psftp' host='127.0.0.1' user='" + user + "' options='" + options + "'" +
               (wait_milliseconds > 0 ? " wait_milliseconds=" + std::to_string(wait_milliseconds) : "") +
               (extra.empty() ? "" : " " + extra);
    }
    // The same with OpenSSH's sftp (PATH='sftp').
    std::string sftp_assign_options(int wait_milliseconds, const std::string& extra = "") const {
        return "path='sftp' host='127.0.0.1' user='" + user + "' options='" + sftp_options + "'" +
               (wait_milliseconds > 0 ? " wait_milliseconds=" + std::to_string(wait_milliseconds) : "") +
               (extra.empty() ? "" : " " + extra);
    }

    // Hands a path the benchmark made (as root) to the login account, so that
    // the client may replace or remove it. Not recursive.
    void give_to_user(const std::string& path) const {
        if (::geteuid() != 0 || user == "root") return;
        std::string output;
        run_command("chown " + user + ": " + path, &output);
    }
};

// ---------------------------------------------------------------- the watchdog

// Guards one phase: once `limit_seconds` pass, it ends the psftp `pid`, or
// every process `clients` names (only those that are this process's
// children), so that the phase returns, and remembers that it did. `sample`
// (optional) runs about every 250 ms while the phase lasts, on the
// watchdog's thread.
class phase_watchdog {
public:
    phase_watchdog(double limit_seconds, pid_t pid, std::function<void()> sample = {})
        : phase_watchdog(limit_seconds, [pid] { return std::vector<pid_t>{pid}; }, std::move(sample)) {}
    phase_watchdog(double limit_seconds, std::function<std::vector<pid_t>()> clients, std::function<void()> sample = {})
        : clients_(std::move(clients)), sample_(std::move(sample)) {
        const auto deadline = steady::now() + std::chrono::milliseconds(static_cast<long>(limit_seconds * 1000));
        thread_ = std::thread([this, deadline] {
            std::unique_lock<std::mutex> lock(mutex_);
            while (!done_) {
                if (steady::now() >= deadline) {
                    for (const pid_t pid : clients_())
                        if (is_our_child(pid)) ::kill(pid, SIGKILL);
                    fired_ = true;
                    return;
                }
                wake_.wait_for(lock, std::chrono::milliseconds(250));
                if (sample_ && !done_) sample_();
            }
        });
    }
    ~phase_watchdog() { finish(); }
    phase_watchdog(const phase_watchdog&) = delete;
    phase_watchdog& operator=(const phase_watchdog&) = delete;

    void finish() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    bool fired() const { return fired_; }

private:
    std::function<std::vector<pid_t>()> clients_;
    std::function<void()> sample_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::atomic<bool> fired_{false};
    std::thread thread_;
};

// ---------------------------------------------------------------- one phase's costs

// Wall time, our CPU, our peak resident size (a new peak from start()), the
// CPU of one psftp and of the server's processes. sample() (from a
// watchdog's thread) keeps the last counts seen, which stand in for a psftp
// that was ended, or sessions not yet reaped, when the phase stops.
struct phase_meter {
    pid_t client = 0;
    pid_t server = 0;
    steady::time_point began;
    double self_cpu_at_start = 0, client_cpu_at_start = 0, server_cpu_at_start = 0;
    std::atomic<double> client_seen{0}, server_seen{0};

    double seconds = 0, self_cpu = 0, client_cpu = 0, server_cpu = 0;
    long peak_kib = 0;

    phase_meter() = default;
    phase_meter(const phase_meter& other) { *this = other; }
    phase_meter& operator=(const phase_meter& other) {
        client = other.client, server = other.server, began = other.began;
        self_cpu_at_start = other.self_cpu_at_start, client_cpu_at_start = other.client_cpu_at_start;
        server_cpu_at_start = other.server_cpu_at_start;
        client_seen = other.client_seen.load(), server_seen = other.server_seen.load();
        seconds = other.seconds, self_cpu = other.self_cpu, client_cpu = other.client_cpu;
        server_cpu = other.server_cpu, peak_kib = other.peak_kib;
        return *this;
    }

    void start(pid_t client_pid, pid_t server_pid) {
        client = client_pid;
        server = server_pid;
        reset_peak_rss();
        self_cpu_at_start = thread_cpu_seconds();
        client_cpu_at_start = client > 0 ? process_cpu_seconds(client) : 0.0;
        server_cpu_at_start = tree_cpu_seconds(server);
        client_seen = client_cpu_at_start;
        server_seen = server_cpu_at_start;
        began = steady::now();
    }
    void sample() {
        if (client > 0) client_seen = std::max(client_seen.load(), process_cpu_seconds(client));
        server_seen = std::max(server_seen.load(), tree_cpu_seconds(server));
    }
    void stop() {
        seconds = seconds_since(began);
        self_cpu = thread_cpu_seconds() - self_cpu_at_start;
        sample();
        client_cpu = client > 0 ? client_seen - client_cpu_at_start : 0.0;
        server_cpu = server_seen - server_cpu_at_start;
        peak_kib = peak_rss_kib();
    }
};

// ---------------------------------------------------------------- a digest of a byte stream

// A fast non-cryptographic 64-bit digest over a stream of any chunking:
// four multiply-rotate lanes over 32-byte stripes, the tail mixed in at the
// end. It tells a lost, doubled or reordered piece from the original.
class stream_digest {
public:
    void update(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        total_ += size;
        if (pending_ > 0) {
            const std::size_t take = std::min(size, sizeof stripe_ - pending_);
            std::memcpy(stripe_ + pending_, bytes, take);
            pending_ += take;
            bytes += take;
            size -= take;
            if (pending_ < sizeof stripe_) return;
            mix_stripe(stripe_);
            pending_ = 0;
        }
        while (size >= sizeof stripe_) {
            mix_stripe(bytes);
            bytes += sizeof stripe_;
            size -= sizeof stripe_;
        }
        std::memcpy(stripe_, bytes, size);
        pending_ = size;
    }
    void update(std::string_view text) { update(text.data(), text.size()); }

    std::uint64_t value() const {
        std::uint64_t h = rotate(lane_[0], 1) + rotate(lane_[1], 7) + rotate(lane_[2], 12) + rotate(lane_[3], 18);
        h ^= total_ * prime_1;
        for (std::size_t i = 0; i < pending_; ++i) h = rotate(h ^ (stripe_[i] * prime_5), 11) * prime_1;
        h ^= h >> 33;
        h *= prime_2;
        h ^= h >> 29;
        h *= prime_3;
        return h ^ (h >> 32);
    }
    std::uint64_t bytes() const { return total_; }
    std::string hex() const {
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value()));
        return text;
    }

private:
    static constexpr std::uint64_t prime_1 = 0x9E3779B185EBCA87ull;
    static constexpr std::uint64_t prime_2 = 0xC2B2AE3D27D4EB4Full;
    static constexpr std::uint64_t prime_3 = 0x165667B19E3779F9ull;
    static constexpr std::uint64_t prime_5 = 0x27D4EB2F165667C5ull;
    static std::uint64_t rotate(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
    void mix_stripe(const unsigned char* p) {
        for (int i = 0; i < 4; ++i) {
            std::uint64_t word;
            std::memcpy(&word, p + 8 * i, 8);
            lane_[i] = rotate(lane_[i] + word * prime_2, 31) * prime_1;
        }
    }

    std::uint64_t lane_[4] = {prime_1 + prime_2, prime_2, 0, 0 - prime_1};
    unsigned char stripe_[32] = {};
    std::size_t pending_ = 0;
    std::uint64_t total_ = 0;
};

// The digest of a local file (0 bytes when it cannot be read).
inline stream_digest digest_of_file(const std::string& path) {
    stream_digest digest;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return digest;
    std::vector<char> chunk(4 * mebibyte);
    std::size_t got;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), file)) > 0) digest.update(chunk.data(), got);
    std::fclose(file);
    return digest;
}

// ---------------------------------------------------------------- slots through the host

// An 8-byte blank-padded fileref name, writable as slots want it.
struct fileref_name {
    explicit fileref_name(std::string_view name) {
        std::memset(bytes, ' ', sizeof bytes);
        std::memcpy(bytes, name.data(), std::min<std::size_t>(name.size(), sizeof bytes));
    }
    char bytes[8];
};

// Slot 11 with no open-time options.
inline qor::status_code open_fileref(qor_host::host& host, std::string_view name, std::uint32_t flags,
                                     qor::file_context** context) {
    qor::open_request request{};
    request.open_flags = flags;
    fileref_name fileref(name);
    *context = nullptr;
    return host.slot<qor::open_file_slot>(qor::slot_open_file)(context, fileref.bytes, host.allocator(), &request);
}
inline qor::status_code close_fileref(qor_host::host& host, qor::file_context* context) {
    return host.slot<qor::close_file_slot>(qor::slot_close_file)(context, qor::close_keeps_output, nullptr, nullptr);
}

// The status, the text the host reports for it and the module's recent log
// lines: what a failed step prints.
inline std::string explain(qor_host::host& host, qor::status_code status) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", status);
    std::string text = std::string("status ") + code + ": " + host.report_status(status);
    const auto& messages = host.messages();
    const std::size_t from = messages.size() > 6 ? messages.size() - 6 : 0;
    for (std::size_t i = from; i < messages.size(); ++i) text += "\n      " + messages[i].text;
    return text;
}

inline std::string format_totals(const qor_host::memory_totals& totals) {
    return std::to_string(totals.blocks) + " blocks, " + std::to_string(totals.bytes) + " bytes, " +
           std::to_string(totals.pools) + " pools";
}

// ---------------------------------------------------------------- psftp on its own

struct psftp_run {
    int exit_status = -1;  // -1: killed or not started
    bool killed = false;
    double seconds = 0;
    double cpu_seconds = 0;     // psftp's own, from wait4
    long peak_kib = 0;          // psftp's peak resident size (sampled about every 250 ms)
    double server_cpu = 0;      // the server's processes meanwhile
    std::string output;         // what it printed (stdout and stderr)
};

// The null-ended pointer array exec takes, over strings that outlive it.
inline std::vector<char*> exec_pointers(std::vector<std::string>& items) {
    std::vector<char*> pointers;
    for (auto& item : items) pointers.push_back(item.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Starts `words` (the program's path first) with standard input from
// /dev/null and its output thrown away; `environment`, when not empty,
// replaces ours. The child's id, or -1.
inline pid_t spawn_silently(std::vector<std::string> words, std::vector<std::string> environment = {}) {
    std::vector<char*> argv = exec_pointers(words);
    std::vector<char*> envp = exec_pointers(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(),
                                      environment.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? child : -1;
}

struct child_end {
    bool finished = false;  // false: killed at the limit
    int exit_status = -1;
    double seconds = 0;
    long peak_kib = 0;
};

// Waits for a child started at `began`, at most `limit_seconds` (then it is
// killed), and reads its peak resident size (VmHWM) while it runs: wait4's
// peak would count the address space it was spawned from.
inline child_end wait_for_child(pid_t child, steady::time_point began, double limit_seconds) {
    child_end end;
    const std::string pid = std::to_string(child);
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) != child) {
        if (seconds_since(began) > limit_seconds) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            end.seconds = seconds_since(began);
            return end;
        }
        end.peak_kib = std::max(end.peak_kib, status_kib(pid, "VmHWM"));  // it only grows
        ::usleep(2000);
    }
    end.seconds = seconds_since(began);
    end.finished = true;
    end.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return end;
}

// Our environment with the server's HOME (its host-key cache) and a UTF-8
// locale: what every psftp started by a benchmark itself runs with.
inline std::vector<std::string> psftp_environment(const loopback_server& server) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view item(*entry);
        if (item.rfind("HOME=", 0) == 0 || item.rfind("LANG=", 0) == 0 || item.rfind("LC_ALL=", 0) == 0) continue;
        environment.emplace_back(item);
    }
    environment.push_back("HOME=" + server.client_home);
    environment.push_back("LANG=C.UTF-8");
    return environment;
}

// How a batch run of psftp is watched.
struct batch_watch {
    std::function<void()> sample;  // runs about every 250 ms while psftp lasts
    // psftp's peak resident size and the server's CPU, sampled with
    // `sample`. Off, nothing of ours runs beside psftp but the limit's
    // clock: a timing of psftp is not slowed by walks through /proc.
    bool meters = true;
    bool carry_on = false;  // `-be`: psftp goes past a failing command, as a probe by `cd` needs
};

enum class batch_client { psftp, openssh_sftp };

// Runs a client on its own with a batch file, `psftp -batch -b FILE OPTIONS
// user@127.0.0.1` or `sftp -b FILE SFTP_OPTIONS user@127.0.0.1` (sftp's -b
// implies BatchMode=yes), with the server's HOME and a UTF-8 locale, for at
// most `limit_seconds`.
inline psftp_run run_client_batch(const loopback_server& server, batch_client client, const std::string& batch_text,
                                  const std::string& scratch, double limit_seconds, batch_watch watch = {}) {
    psftp_run run;
    const std::string batch_file = scratch + "/batch.txt";
    const std::string log_file = scratch + "/psftp.log";
    {
        std::ofstream out(batch_file, std::ios::trunc);
        out << batch_text;
    }
    const bool psftp = client == batch_client::psftp;
    std::vector<std::string> args{psftp ? "psftp" : "sftp"};
    if (psftp) args.push_back("-batch");
    args.push_back("-b");
    args.push_back(batch_file);
    if (psftp && watch.carry_on) args.push_back("-be");  // sftp has no such switch
    std::istringstream words(psftp ? server.options : server.sftp_options);
    for (std::string word; words >> word;) args.push_back(word);
    args.push_back(server.user + "@127.0.0.1");
    std::vector<char*> argv = exec_pointers(args);
    std::vector<std::string> environment = psftp_environment(server);
    std::vector<char*> envp = exec_pointers(environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);

    const pid_t server_pid = server.sshd_pid();
    const double server_before = watch.meters ? tree_cpu_seconds(server_pid) : 0.0;
    pid_t pid = 0;
    const auto began = steady::now();
    const int spawned = ::posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        run.output = "cannot start " + args[0] + ": " + std::strerror(spawned);
        return run;
    }
    // wait4's peak would count the address space psftp was spawned from, so
    // its own peak is read while it runs.
    std::atomic<long> peak{0};
    std::atomic<double> server_seen{server_before};
    const std::string pid_text = std::to_string(pid);
    phase_watchdog watchdog(limit_seconds, pid, [&, sample = std::move(watch.sample), meters = watch.meters] {
        if (meters) {
            peak = std::max(peak.load(), status_kib(pid_text, "VmHWM"));
            server_seen = std::max(server_seen.load(), tree_cpu_seconds(server_pid));
        }
        if (sample) sample();
    });
    int status = 0;
    rusage usage{};
    pid_t waited;
    do {
        waited = ::wait4(pid, &status, 0, &usage);
    } while (waited < 0 && errno == EINTR);
    run.seconds = seconds_since(began);
    watchdog.finish();
    if (watch.meters) run.server_cpu = std::max(server_seen.load(), tree_cpu_seconds(server_pid)) - server_before;
    run.killed = watchdog.fired();
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.peak_kib = peak.load();
    run.output = read_text_file(log_file);
    return run;
}

inline psftp_run run_psftp_batch(const loopback_server& server, const std::string& batch_text,
                                 const std::string& scratch, double limit_seconds, batch_watch watch = {}) {
    return run_client_batch(server, batch_client::psftp, batch_text, scratch, limit_seconds, std::move(watch));
}

// The median of a few samples (0 for none).
inline double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

inline std::int64_t file_size_or_zero(const std::string& path) {
    std::error_code ignored;
    const auto size = fs::file_size(path, ignored);
    return ignored ? 0 : static_cast<std::int64_t>(size);
}

// How far an upload to `path` has come: the module uploads to a temporary
// name beside it (".NAME.qor-" and six characters) and renames it at the end.
inline std::int64_t upload_size_so_far(const std::string& path) {
    const fs::path target(path);
    const std::string lead = "." + target.filename().string() + ".qor-";
    std::int64_t largest = 0;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(target.parent_path(), ignored)) {
        if (entry.path().filename().string().rfind(lead, 0) != 0) continue;
        largest = std::max(largest, file_size_or_zero(entry.path().string()));
    }
    return largest > 0 ? largest : file_size_or_zero(path);
}

}  // namespace qor_bench
