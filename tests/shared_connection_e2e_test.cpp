// Filerefs of one program sharing one SSH connection, end to end: the built
// qor, the real OpenSSH sftp and ssh, and a real sshd on 127.0.0.1. Counted
// by the server's log of accepted logins; after every run, also after
// Ctrl-C, SIGTERM and a client killed mid-statement, no process names the
// run's TEMP directory and nothing is left in it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/frontend_runner.h"
#include "tests/support/file_bytes.h"
#include "tests/support/sftp_server.h"
#include "tests/support/text_checks.h"

namespace qor_test {
namespace {

namespace fs = std::filesystem;

struct process_entry {
    pid_t pid;
    std::string command_line;  // arguments joined by blanks
    unsigned long long start;  // start time in clock ticks after boot
};

// A file of /proc, read whole; "" when the process has gone meanwhile.
std::string whole_file(const fs::path& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (int i = 0; i < 64; ++i) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

// The processes whose command line names `part`.
std::vector<process_entry> processes_naming(const std::string& part) {
    std::vector<process_entry> found;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        std::string line = whole_file(entry.path() / "cmdline");
        std::replace(line.begin(), line.end(), '\0', ' ');
        if (line.find(part) == std::string::npos) continue;
        const std::string stat = whole_file(entry.path() / "stat");
        unsigned long long start = 0;
        const std::size_t paren = stat.rfind(')');
        if (paren != std::string::npos) {
            std::istringstream fields(stat.substr(paren + 2));
            std::string field;
            for (int i = 3; i <= 22 && fields >> field; ++i)
                if (i == 22) start = std::stoull(field);
            if (stat.size() > paren + 2 && stat[paren + 2] == 'Z') continue;  // ended, not yet reaped
        }
        found.push_back({static_cast<pid_t>(std::stoi(name)), line, start});
    }
    return found;
}

std::vector<process_entry> sftp_clients(const std::vector<process_entry>& processes) {
    std::vector<process_entry> clients;
    for (const auto& p : processes)
        if (p.command_line.rfind("sftp ", 0) == 0) clients.push_back(p);
    return clients;
}

bool has_master(const std::vector<process_entry>& processes) {
    return std::any_of(processes.begin(), processes.end(),
                       [](const process_entry& p) { return p.command_line.find(" -M -N -S ") != std::string::npos; });
}

class shared_connection_e2e_test : public sftp_server_test {
protected:
    void SetUp() override {
        sftp_server_test::SetUp();
        if (HasFatalFailure()) return;
        const std::string name = test_file_name();
        static int serial = 0;
        remote = server().remote_dir + "/" + name;
        make_empty_directory(remote);
        server().give_to_user(remote);
        // Short: the control socket's path must stay within 90 bytes.
        temp = fs::path("/tmp") / ("qmx-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
        make_empty_directory(temp);
        write_file(remote + "/a.txt", "alpha\n");
        write_file(remote + "/b.txt", "beta\n");
        server().give_to_user(remote + "/a.txt");
        server().give_to_user(remote + "/b.txt");
    }
    void TearDown() override {
        unblock_fifo();
        remove_test_directory(remote);
        remove_test_directory(temp);
    }

    int logins() const {
        std::ifstream log(server().directory + "/sshd.log");
        int count = 0;
        for (std::string line; std::getline(log, line);)
            if (line.find("Accepted publickey for " + server().user + " ") != std::string::npos) ++count;
        return count;
    }

    std::string assign(const std::string& fileref, const std::string& file, const std::string& extra = "",
                       int wait = login_wait_milliseconds) const {
        return "filename " + fileref + " sftp '" + remote + "/" + file + "' path='sftp' host='127.0.0.1' user='" +
               server().user + "' options='" + server().sftp_options + extra +
               "' wait_milliseconds=" + std::to_string(wait) + ";\n";
    }

    // A FIFO nobody writes: sftp's get of it hangs in the server's open.
    std::string make_fifo() {
        fifo = remote + "/hang.fifo";
        ::mkfifo(fifo.c_str(), 0666);
        server().give_to_user(fifo);
        return "hang.fifo";
    }
    // Lets every reader the FIFO holds go (an open for writing meets it).
    void unblock_fifo() const {
        if (fifo.empty()) return;
        for (int i = 0; i < 20; ++i) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0) return;  // no reader left
            ::close(fd);
            ::usleep(50000);
        }
    }

    qor_run run(const std::string& program, std::function<bool(pid_t)> while_running = nullptr) const {
        qor_invocation invocation;
        invocation.arguments = {"--check-leaks", "-v", "--client-env", "HOME=" + server().client_home, "-e", program};
        invocation.environment = {{"TMPDIR", temp.string()}};
        invocation.time_limit_seconds = 300;
        invocation.while_running = std::move(while_running);
        return run_qor(invocation);
    }

    // Nothing of the run is left: no process names its TEMP directory and
    // the directory under TMPDIR is gone.
    void expect_nothing_left() const {
        std::vector<process_entry> left = processes_naming(temp.string());
        // A process ends a moment after its group's signal; bounded.
        for (int look = 0; look < 100 && !left.empty(); ++look) {
            ::usleep(50000);
            left = processes_naming(temp.string());
        }
        for (const auto& p : left) ADD_FAILURE() << "left running: " << p.command_line;
        std::error_code ignored;
        EXPECT_TRUE(fs::is_empty(temp, ignored)) << "something left under " << temp;
    }

    std::string remote;
    fs::path temp;
    std::string fifo;
};

struct sharing_case {
    const char* name;
    const char* extra;  // more OPTIONS
    int logins;
    bool master;
};

class sharing_test : public shared_connection_e2e_test, public ::testing::WithParamInterface<sharing_case> {};

TEST_P(sharing_test, two_filerefs_on_one_server) {
    const int before = logins();
    const qor_run result = run(assign("a", "a.txt", GetParam().extra) + assign("b", "b.txt", GetParam().extra) +
                               "read a;\nread b;\nread a;\n");
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, "alpha\nbeta\nalpha\n");
    EXPECT_EQ(logins() - before, GetParam().logins) << result.err;
    EXPECT_EQ(contains(result.err, " -M -N -S "), GetParam().master) << result.err;
    expect_nothing_left();
}

INSTANTIATE_TEST_SUITE_P(cases, sharing_test,
                         ::testing::Values(sharing_case{"shared", "", 1, true},
                                           sharing_case{"users_controlmaster_no", " -o ControlMaster=no", 2, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Ctrl-C or SIGTERM to qor while one fileref's statement hangs and another's
// client waits: every client and the master end, nothing is left.
class interrupt_test : public shared_connection_e2e_test, public ::testing::WithParamInterface<int> {};

TEST_P(interrupt_test, ends_clients_and_master) {
    const std::string hang = make_fifo();
    bool sent = false;
    const qor_run result = run(assign("a", "a.txt") + assign("f", hang, "", 600000) + "read a;\nread f;\n",
                               [&](pid_t qor) {
                                   const auto processes = processes_naming(temp.string());
                                   if (!has_master(processes) || sftp_clients(processes).size() < 2) return true;
                                   ::kill(qor, GetParam());
                                   sent = true;
                                   return false;
                               });
    ASSERT_TRUE(sent) << result.err;
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 130) << result.err;
    EXPECT_EQ(result.out, "alpha\n");
    expect_nothing_left();
}

INSTANTIATE_TEST_SUITE_P(signals, interrupt_test, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return info.param == SIGINT ? "sigint" : "sigterm"; });

// The client of one fileref killed in the middle of its statement: that
// statement fails and the master it ran through is ended with it (a lost
// client may have lost the connection); the other fileref's next statement
// finds its session gone, says so and starts anew through a new master, and
// nothing is left at the end.
TEST_F(shared_connection_e2e_test, a_killed_client_leaves_the_others_working) {
    const std::string hang = make_fifo();
    const int before = logins();
    bool killed = false;
    const qor_run result =
        run(assign("a", "a.txt") + assign("f", hang, "", 600000) + "read a;\nread f;\nread a;\necho 'after';\n",
            [&](pid_t) {
                const auto processes = processes_naming(temp.string());
                auto clients = sftp_clients(processes);
                if (!has_master(processes) || clients.size() < 2) return true;
                // The later one is f's: a's client started first and stays.
                const auto last = std::max_element(clients.begin(), clients.end(),
                                                   [](const auto& x, const auto& y) { return x.start < y.start; });
                ::kill(last->pid, SIGKILL);
                killed = true;
                return false;
            });
    ASSERT_TRUE(killed) << result.err;
    EXPECT_FALSE(result.timed_out);
    EXPECT_NE(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, "alpha\nalpha\nafter\n") << result.err;
    EXPECT_TRUE(contains(result.err, "READ failed")) << result.err;
    EXPECT_TRUE(contains(result.err, "NOTE: The SFTP session of fileref A had ended while it was idle")) << result.err;
    EXPECT_EQ(logins() - before, 2) << result.err;
    expect_nothing_left();
}

}  // namespace
}  // namespace qor_test
