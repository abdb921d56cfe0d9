// The client session end to end: our host starts the real psftp and the
// real OpenSSH sftp (each test once with each) under a terminal against a
// real OpenSSH sshd on 127.0.0.1 (started by the fixture): the launch and its
// cd, NEW with its mkdir, listings of names the clients print in odd places,
// and the ways a login fails.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frame/file_context.h"
#include "frame/fileref_record.h"
#include "frame/slots.h"
#include "frame/status_codes.h"
#include "host/host.h"
#include "host/process_kernel.h"
#include "host/temp_files.h"
#include "tests/support/e2e_fixture.h"
#include "tests/support/kernel_session.h"
#include "tests/support/slow_relay.h"

namespace qor_test {
namespace {

using qor::status_code;
namespace status = qor::status;
namespace fs = std::filesystem;

// The module's default wait: a wait ends as soon as psftp answers, so it
// only bounds how long a psftp that has not begun to answer is given (its
// login takes about 0.25 s on an idle loopback, far more on a busy machine).
constexpr int e2e_wait_milliseconds = qor::default_wait_milliseconds;

// A port of 127.0.0.1 that nobody listens on (just released by us).
int closed_port() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(probe);
        return 1;
    }
    ::close(probe);
    return ntohs(address.sin_port);
}

// The processes below `ancestor` (children, their children, ...), read from /proc.
std::vector<pid_t> descendants_of(pid_t ancestor) {
    std::vector<std::pair<pid_t, pid_t>> parents;  // pid, parent
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2) {
            parents.emplace_back(std::stoi(name), parent);
        }
    }
    std::vector<pid_t> found{ancestor};
    for (std::size_t next = 0; next < found.size() && found.size() < 1000; ++next) {
        for (const auto& [pid, parent] : parents)
            if (parent == found[next]) found.push_back(pid);
    }
    found.erase(found.begin());
    return found;
}

// Whether the process has ended (a zombie, or gone).
bool has_ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// Waits, bounded, until `done` holds; whether it did.
template <class Condition>
bool within_seconds(int seconds, Condition done) {
    for (int i = 0; i < seconds * 20; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

class client_e2e_test : public client_e2e_base {
protected:
    void SetUp() override {
        e2e_test::SetUp();
        if (HasFatalFailure()) return;
        make_test_directory();
    }

    void write_file(const std::string& path, const std::string& bytes) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // Hands what the test made to the login account.
    void hand_over() { server().give_to_user(directory); }

    std::string options(const std::string& client_options, const std::string& extra = "",
                        const std::string& host_name = "127.0.0.1") const {
        return client_connection(client(), client_options, e2e_wait_milliseconds, extra, host_name);
    }
    const std::string& own_options() const { return server_options(client()); }
    // The server's options with the client sent to `port` of 127.0.0.1
    // instead (a relay), the server's host key still the one trusted.
    std::string options_through(int port) const {
        std::string through = own_options();
        const std::string server_port = "-P " + std::to_string(server().port);
        const std::size_t at = through.find(server_port);
        if (at != std::string::npos) through.replace(at, server_port.size(), "-P " + std::to_string(port));
        if (openssh()) through += " -o HostKeyAlias=[127.0.0.1]:" + std::to_string(server().port);
        return through;
    }
    pid_t sshd_pid() const {
        std::ifstream pid_file(server().directory + "/sshd.pid");
        pid_t sshd = 0;
        pid_file >> sshd;
        return sshd;
    }

    const qor::fileref_record* record_of(const std::string& name) const {
        const name8 key(name);
        auto* list = static_cast<qor::registry_list*>(host->instance()->registry_cell);
        for (auto* record = list != nullptr ? list->first : nullptr; record != nullptr; record = record->next)
            if (std::equal(record->key, record->key + 8, key.bytes)) return record;
        return nullptr;
    }
    std::string catalog_text(int number, const std::vector<std::string>& args = {}) const {
        std::string text = host->catalog_text(number, args);
        while (!text.empty() && text.back() == '\0') text.pop_back();
        return text;
    }
    std::vector<int> catalog_numbers() const {
        std::vector<int> numbers;
        for (const auto& message : host->messages())
            if (message.kind == qor_host::reported_message::kind::catalog) numbers.push_back(message.number);
        return numbers;
    }
    std::string everything_reported() const {
        std::string all;
        for (const auto& message : host->messages()) all += message.text + "\n";
        return all;
    }
};

TEST_P(client_e2e_test, a_launch_enters_the_directory_and_lists_every_name_whole) {
    for (const std::string name : {"a.txt", "name with blanks", " lead", "-dash", "trail ", ".hidden", "#hash"})
        write_file(directory + "/" + name, "x\n");
    fs::create_directories(directory + "/sub");
    hand_over();
    struct listing_case {
        const char* mode;
        std::vector<std::string> names;
    };
    const std::vector<listing_case> cases = {
        {"ls", {" lead", "#hash", "-dash", "a.txt", "name with blanks", "sub", "trail "}},
        {"lsa", {" lead", "#hash", "-dash", ".hidden", "a.txt", "name with blanks", "sub", "trail "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        host->clear_messages();
        ASSERT_EQ(host->assign("L", directory + "/x", options(own_options(), c.mode)), 0u);
        opened o = open("L", qor::open_input);
        ASSERT_EQ(o.status, 0u) << hex_status(o.status) << " " << failure_text() << "\n" << everything_reported();
        EXPECT_EQ(read_all(o.context), c.names);
        // psftp told where it stands: the directory, as the server resolves it.
        const qor::fileref_record* record = record_of("L");
        ASSERT_NE(record->client_directory, nullptr);
        EXPECT_EQ(std::string(record->client_directory, record->client_directory_length),
                  fs::canonical(directory).string());
        EXPECT_EQ(close(o.context), 0u);
        EXPECT_EQ(host->deassign("L"), 0u);
    }
    EXPECT_EQ(host->kernel().running_clients(), 0);
    expect_no_leak();
}

// The end of a fileref ends its client without the host's signal: the
// client quits when asked at its prompt, after an EXISTS as after a READ.
TEST_P(client_e2e_test, a_deassign_ends_the_client_without_a_signal) {
    write_file(directory + "/data.txt", "x\n");
    hand_over();
    const int signalled = host->kernel().clients_ended_by_signal();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(host->assign("E", directory + "/data.txt", options(own_options())), 0u);
        name8 fileref("E");
        EXPECT_EQ(host->slot<qor::check_exists_slot>(qor::slot_check_exists)(fileref.bytes, host->allocator(), nullptr,
                                                                       nullptr),
                  0u)
            << everything_reported();
        ASSERT_EQ(host->assign("R", directory + "/data.txt", options(own_options())), 0u);
        opened o = open("R", qor::open_input);
        ASSERT_EQ(o.status, 0u) << failure_text();
        EXPECT_EQ(read_all(o.context), std::vector<std::string>{"x"});
        EXPECT_EQ(close(o.context), 0u);
        EXPECT_EQ(host->deassign("E"), 0u);
        EXPECT_EQ(host->deassign("R"), 0u);
    }
    EXPECT_EQ(host->kernel().running_clients(), 0);
    EXPECT_EQ(host->kernel().clients_ended_by_signal(), signalled);
    expect_no_leak();
}

TEST_P(client_e2e_test, new_makes_the_missing_directory_once) {
    hand_over();
    // The directory part is missing: made, entered, and the file goes there.
    ASSERT_EQ(host->assign("W", directory + "/made/out.txt", options(own_options(), "new")), 0u);
    opened o = open("W", qor::open_output);
    ASSERT_EQ(o.status, 0u) << failure_text() << "\n" << everything_reported();
    EXPECT_TRUE(fs::is_directory(directory + "/made"));
    const std::string record = "written through a made directory";
    EXPECT_EQ(host->slot<qor::write_record_slot>(qor::slot_write_record)(o.context, record.data(),
                                                                         static_cast<std::int32_t>(record.size()), 0),
              0u);
    EXPECT_EQ(close(o.context), 0u);
    std::ifstream made(directory + "/made/out.txt");
    std::string line;
    std::getline(made, line);
    EXPECT_EQ(line, record);
    EXPECT_EQ(host->deassign("W"), 0u);

    // A missing parent cannot be made in one step: the open fails, nothing made.
    ASSERT_EQ(host->assign("W", directory + "/no/such/out.txt", options(own_options(), "new")), 0u);
    o = open("W", qor::open_output);
    EXPECT_EQ(o.status, status::failed);
    EXPECT_EQ(failure_text(), catalog_text(139, {directory + "/no/such/out.txt"}));
    EXPECT_FALSE(fs::exists(directory + "/no"));
    EXPECT_EQ(host->deassign("W"), 0u);
    expect_no_leak();
}

// psftp refuses to enter a directory the account may not read; sftp enters
// it (it only checks that it is a directory) and its get is refused.
TEST_P(client_e2e_test, a_directory_closed_to_the_account_fails_the_open) {
    if (server().user == "root") GTEST_SKIP() << "permissions do not bind root";
    write_file(directory + "/closed/data.txt", "hidden\n");
    hand_over();
    fs::permissions(directory + "/closed", fs::perms::none);
    ASSERT_EQ(host->assign("F", directory + "/closed/data.txt", options(own_options())), 0u);
    opened o = open("F", qor::open_input);
    EXPECT_EQ(o.status, status::failed);
    EXPECT_EQ(failure_text(), catalog_text(139, {openssh() ? "data.txt" : directory + "/closed/data.txt"}));
    EXPECT_EQ(host->deassign("F"), 0u);
    expect_no_leak();
}

struct login_case {
    client_kind client;
    const char* label;
    std::string client_options;
    std::string host_name;
    std::vector<int> messages;
    std::string log_part;
    int failure = 150;  // the catalog text of the failure; 0: the failure's own text holds log_part
};

// Writes a known_hosts file of the test's own and gives its name.
std::string known_hosts_file(const std::string& directory, const std::string& name, const std::string& lines) {
    const std::string path = directory + "/" + name;
    std::ofstream(path) << lines;
    return path;
}

TEST_P(client_e2e_test, each_failing_login_is_named_and_no_client_stays_behind) {
    const sftp_server& s = server();
    const std::string key = "-i " + s.key_ppk;
    const std::string trusted = "-hostkey " + s.hostkey;
    const std::string port = "-P " + std::to_string(s.port);
    // OpenSSH's sftp: its own key, no configuration file or agent, and a
    // known_hosts file of the case's own.
    const std::string ssh_key = "-i " + s.user_key + " -F none -o IdentitiesOnly=yes";
    const auto known = [&](const std::string& file) { return " -o UserKnownHostsFile=" + file; };
    const std::string empty_known = known_hosts_file(directory, "empty_known_hosts", "");
    // A key of another server recorded for this one.
    const std::string other_key =
        "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOYf8hTjtD01jHaaS1KItBHTpYhjpyO3lyvN9NItbsF0";
    const std::string changed_known = known_hosts_file(
        directory, "changed_known_hosts", "[127.0.0.1]:" + std::to_string(s.port) + " " + other_key + "\n");
    const std::vector<login_case> cases = {
        {client_kind::psftp, "a host key that is not cached", port + " " + key, "127.0.0.1", {168},
         "ERROR: Host 127.0.0.1 is not known and must be validated to be added to the cache."},
        {client_kind::psftp, "a server that only takes passwords",
         "-P " + std::to_string(s.password_port) + " -noagent " + trusted, "127.0.0.1", {144, 168}, ""},
        {client_kind::psftp, "a password the server refuses, given in a file",
         "-P " + std::to_string(s.password_port) + " -noagent -pw s3cret-e2e " + trusted, "127.0.0.1", {168},
         "FATAL ERROR: Configured password was not accepted"},
        {client_kind::psftp, "a closed port", "-P " + std::to_string(closed_port()) + " " + key + " " + trusted,
         "127.0.0.1", {199, 168}, ""},
        {client_kind::psftp, "a host name that does not resolve", "-P 22 " + key + " " + trusted,
         "nosuchhost.invalid", {123, 168}, ""},
        {client_kind::openssh, "a host key that is not known", port + " " + ssh_key + known(empty_known),
         "127.0.0.1", {168}, "ERROR: Add the host's key to the known_hosts file outside QOR"},
        {client_kind::openssh, "a host key that has changed", port + " " + ssh_key + known(changed_known),
         "127.0.0.1", {168}, "ERROR: The host key of 127.0.0.1 is not the one known for it"},
        {client_kind::openssh, "a server that only takes passwords: never asked",
         "-P " + std::to_string(s.password_port) + " " + ssh_key + known(s.known_hosts), "127.0.0.1", {168},
         "Its last line was: " + s.user + "@127.0.0.1: Permission denied (password)."},
        {client_kind::openssh, "a closed port",
         "-P " + std::to_string(closed_port()) + " " + ssh_key + known(s.known_hosts), "127.0.0.1", {199, 168}, ""},
        {client_kind::openssh, "a host name that does not resolve", "-P 22 " + ssh_key + known(s.known_hosts),
         "nosuchhost.invalid", {123, 168}, ""},
        {client_kind::openssh, "psftp's -pw: refused before anything starts", s.sftp_options + " -pw secret",
         "127.0.0.1", {}, "OPTIONS or OPTIONSX holds the option -pw, psftp's password option", 0},
    };
    for (const auto& c : cases) {
        if (c.client != client()) continue;
        SCOPED_TRACE(c.label);
        host->clear_messages();
        const int launches = host->kernel().launches();
        ASSERT_EQ(host->assign("F", directory + "/data.txt", options(c.client_options, "", c.host_name)), 0u);
        opened o = open("F", qor::open_input);
        EXPECT_EQ(o.status, status::failed);
        EXPECT_EQ(catalog_numbers(), c.messages) << everything_reported();
        if (c.failure != 0) {
            EXPECT_EQ(failure_text(), catalog_text(c.failure));
            if (!c.log_part.empty()) {
                EXPECT_TRUE(logged(c.log_part)) << everything_reported();
            }
        } else {
            EXPECT_NE(failure_text().find(c.log_part), std::string::npos) << failure_text();
            EXPECT_EQ(host->kernel().launches(), launches);
        }
        EXPECT_EQ(everything_reported().find("s3cret-e2e"), std::string::npos) << everything_reported();
        EXPECT_EQ(host->kernel().running_clients(), 0);
        EXPECT_EQ(host->deassign("F"), 0u);
    }
    expect_no_leak();
}

// A server that stops answering in the middle of a download: the wait ends
// once psftp has shown no sign of life for the host's stall limit, with a
// message naming the fileref, the host and the command; the session ends
// and no psftp stays behind. (The stall limit is short here; users have 300 s.)
TEST_P(client_e2e_test, a_server_that_stops_mid_download_ends_the_session_at_the_stall_limit) {
    host->settings().stall_milliseconds = 2000;
    const std::string path = directory + "/big.bin";
    {
        std::ofstream(path, std::ios::binary) << "start";
        fs::resize_file(path, std::uintmax_t{1} << 30);  // sparse: cheap to make, slow enough to stop midway
    }
    hand_over();
    std::ifstream pid_file(server().directory + "/sshd.pid");
    pid_t sshd = 0;
    ASSERT_TRUE(pid_file >> sshd);
    ASSERT_EQ(host->assign("BIG", path, options(own_options())), 0u);

    // Once the download has begun (its TEMP file grows), stop every process
    // of the server's sessions.
    std::vector<pid_t> stopped;
    std::thread stopper([&] {
        const std::string temps = host->temps().directory();
        for (int round = 0; round < 6000 && stopped.empty(); ++round) {
            std::error_code ignored;
            for (const auto& entry : fs::directory_iterator(temps, ignored)) {
                if (entry.is_regular_file(ignored) && entry.file_size(ignored) > 0 && stopped.empty()) {
                    stopped = descendants_of(sshd);
                    for (pid_t pid : stopped) ::kill(pid, SIGSTOP);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    opened o = open("BIG", qor::open_input);
    stopper.join();
    for (pid_t pid : stopped) ::kill(pid, SIGCONT);
    ASSERT_FALSE(stopped.empty()) << "the download never began";
    EXPECT_EQ(o.status, status::failed) << everything_reported();
    EXPECT_TRUE(logged("ERROR: The SFTP client for fileref BIG on host 127.0.0.1 stopped")) << everything_reported();
    EXPECT_TRUE(logged("while it ran \"get ")) << everything_reported();
    EXPECT_EQ(host->kernel().running_clients(), 0);
    EXPECT_TRUE(process_gone(host->kernel().last_pid()));
    EXPECT_EQ(host->deassign("BIG"), 0u);
    expect_nothing_left();
}

// A port that takes the connection and never speaks SSH: the client shows
// no life after its first moments, so the login fails at its first silent
// wait cycle, as a login that gets no answer always did, and nothing stays.
TEST_P(client_e2e_test, a_port_that_never_speaks_fails_the_login_at_the_first_silent_wait) {
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 4), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ASSERT_EQ(host->assign("F", directory + "/data.txt", options(options_through(ntohs(address.sin_port)))), 0u);
    opened o = open("F", qor::open_input);
    ::close(silent);
    EXPECT_EQ(o.status, status::failed);
    EXPECT_EQ(catalog_numbers(), std::vector<int>{168}) << everything_reported();
    EXPECT_EQ(failure_text(), catalog_text(146));
    EXPECT_EQ(host->kernel().running_clients(), 0);
    EXPECT_EQ(host->deassign("F"), 0u);
    expect_no_leak();
}

// A server that sends at a trickle (through a relay on loopback, 2 KB/s) is
// waited out however short the stall limit: psftp collects a listing without
// a word and receives with recv(), so its socket's byte counters are what
// show it alive; a download prints nothing until it ends. A server that
// then stops sending is still cut at the limit.
TEST_P(client_e2e_test, a_trickling_server_is_waited_out_and_a_stopped_one_is_cut) {
    host->settings().stall_milliseconds = 2000;
    std::vector<std::string> names;
    for (int i = 0; i < 60; ++i) {
        char name[80];
        std::snprintf(name, sizeof name, "a_name_long_enough_to_make_the_listing_slow_%02d.txt", i);
        names.push_back(name);
        write_file(directory + "/list/" + name, "x\n");
    }
    std::vector<std::string> lines;
    std::string text;
    for (int i = 0; i < 120; ++i) {
        lines.push_back("line " + std::to_string(i) + std::string(90, '.'));
        text += lines.back() + "\n";
    }
    write_file(directory + "/data.txt", text);
    write_file(directory + "/big.txt", std::string(512 * 1024, 'b'));
    hand_over();
    slow_relay relay(server().port, 200, std::chrono::milliseconds(100));
    ASSERT_NE(relay.port(), 0);
    const std::string through = options_through(relay.port());

    ASSERT_EQ(host->assign("L", directory + "/list/x", options(through, "ls")), 0u);
    opened listing = open("L", qor::open_input);
    ASSERT_EQ(listing.status, 0u) << failure_text() << "\n" << everything_reported();
    EXPECT_EQ(read_all(listing.context), names);
    EXPECT_EQ(close(listing.context), 0u);

    ASSERT_EQ(host->assign("D", directory + "/data.txt", options(through)), 0u);
    opened download = open("D", qor::open_input);
    ASSERT_EQ(download.status, 0u) << failure_text() << "\n" << everything_reported();
    EXPECT_EQ(read_all(download.context), lines);
    EXPECT_EQ(close(download.context), 0u);
    EXPECT_FALSE(logged("stopped: it printed nothing")) << everything_reported();

    // The same download of a larger file, the server's bytes held back once it began.
    ASSERT_EQ(host->assign("B", directory + "/big.txt", options(through)), 0u);
    std::atomic<bool> opening{true};
    std::chrono::steady_clock::time_point paused{};
    std::thread stopper([&] {
        const std::size_t before = relay.bytes_to_clients();
        for (int round = 0; round < 3000 && opening && relay.bytes_to_clients() < before + 4000; ++round) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        relay.pause();
        paused = std::chrono::steady_clock::now();
    });
    opened stopped = open("B", qor::open_input);
    const auto ended = std::chrono::steady_clock::now();
    opening = false;
    stopper.join();
    // Not asserted (the machine may be busy); README says how the limit is looked at.
    std::cout << "[ measured ] the client was ended "
              << std::chrono::duration_cast<std::chrono::milliseconds>(ended - paused).count()
              << " ms after the server's last byte (stall limit 2000 ms)\n";
    EXPECT_EQ(stopped.status, status::failed) << everything_reported();
    EXPECT_TRUE(logged("ERROR: The SFTP client for fileref B on host 127.0.0.1 stopped")) << everything_reported();
    EXPECT_EQ(host->deassign("B"), 0u);
    EXPECT_EQ(host->deassign("D"), 0u);
    EXPECT_EQ(host->deassign("L"), 0u);
    EXPECT_EQ(host->kernel().running_clients(), 0);
    expect_nothing_left();
}

// The server ends the session of an idle client (it closes idle
// connections, or restarts; sshd itself keeps running): psftp says so and
// ends, OpenSSH's sftp says "Connection closed." and stays at its prompt.
// With both, the next open starts a new client with the NOTE and reads the
// file as it is now.
TEST_P(client_e2e_test, a_session_the_server_ended_while_idle_is_started_anew) {
    write_file(directory + "/data.txt", "first\n");
    hand_over();
    const pid_t sshd = sshd_pid();
    ASSERT_GT(sshd, 0);
    ASSERT_EQ(host->assign("F", directory + "/data.txt", options(own_options())), 0u);
    opened first = open("F", qor::open_input);
    ASSERT_EQ(first.status, 0u) << everything_reported();
    EXPECT_EQ(read_all(first.context), std::vector<std::string>{"first"});
    EXPECT_EQ(close(first.context), 0u);

    const pid_t client_pid = host->kernel().last_pid();
    const std::vector<pid_t> sessions = descendants_of(sshd);
    ASSERT_FALSE(sessions.empty());
    for (pid_t pid : sessions) ::kill(pid, SIGKILL);
    // The client has seen it once psftp, or sftp's ssh, has ended.
    ASSERT_TRUE(within_seconds(30, [&] {
        if (!openssh()) return has_ended(client_pid);
        for (pid_t pid : descendants_of(client_pid))
            if (!has_ended(pid)) return false;
        return true;
    }));
    write_file(directory + "/data.txt", "second\n");

    opened again = open("F", qor::open_input);
    ASSERT_EQ(again.status, 0u) << everything_reported();
    EXPECT_EQ(read_all(again.context), std::vector<std::string>{"second"});
    EXPECT_EQ(close(again.context), 0u);
    EXPECT_TRUE(logged("NOTE: The SFTP session of fileref F had ended while it was idle; a new one is started."))
        << everything_reported();
    // (ssh's own runs for a shared connection are not the client's.)
    EXPECT_EQ(host->kernel().launches() - host->kernel().launches_named("ssh"), 2);
    EXPECT_EQ(host->deassign("F"), 0u);
    EXPECT_EQ(host->kernel().running_clients(), 0);
    expect_no_leak();
}

QOR_E2E_FOR_EACH_CLIENT(client_e2e_test);

}  // namespace
}  // namespace qor_test
