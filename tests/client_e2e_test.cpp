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
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "file/file_context.h"
#include "frame/fileref_record.h"
#include "frame/slots.h"
#include "frame/status_codes.h"
#include "host/host.h"
#include "host/process_kernel.h"
#include "host/temp_files.h"
#include "tests/support/e2e_fixture.h"
#include "tests/support/kernel_session.h"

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
         "127.0.0.1", {168}, "FATAL ERROR: Connection refused"},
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
         "-P " + std::to_string(closed_port()) + " " + ssh_key + known(s.known_hosts), "127.0.0.1", {168},
         "Connection refused"},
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

QOR_E2E_FOR_EACH_CLIENT(client_e2e_test);

}  // namespace
}  // namespace qor_test
