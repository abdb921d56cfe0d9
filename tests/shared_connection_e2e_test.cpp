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
#include "tests/support/process_list.h"
#include "tests/support/sftp_server.h"
#include "tests/support/slow_relay.h"
#include "tests/support/text_checks.h"

namespace qor_test {
namespace {

namespace fs = std::filesystem;

std::vector<process_entry> sftp_clients(const std::vector<process_entry>& processes) {
    std::vector<process_entry> clients;
    for (const auto& p : processes)
        if (p.command_line.rfind("sftp ", 0) == 0) clients.push_back(p);
    return clients;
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

    // The fileref options through a relay in front of the server (the host
    // key still checked under the server's own port).
    std::string through(const slow_relay& relay) const {
        std::string options = server().sftp_options;
        const std::string server_port = "-P " + std::to_string(server().port);
        const std::size_t at = options.find(server_port);
        if (at != std::string::npos) options.replace(at, server_port.size(), "-P " + std::to_string(relay.port()));
        return options + " -o HostKeyAlias=[127.0.0.1]:" + std::to_string(server().port);
    }
    std::string assign_through(const slow_relay& relay, const std::string& fileref, const std::string& file) const {
        return "filename " + fileref + " sftp '" + remote + "/" + file + "' path='sftp' host='127.0.0.1' user='" +
               server().user + "' options='" + through(relay) +
               "' wait_milliseconds=" + std::to_string(login_wait_milliseconds) + ";\n";
    }
    // A big remote file, so that its download lasts while the test acts.
    void make_big_file() const {
        write_file(remote + "/big.bin", std::string(16 * 1024 * 1024, 'b'));
        server().give_to_user(remote + "/big.bin");
    }
    // Whether the run's TEMP file of that name has begun to fill (the
    // download into it is under way).
    bool temp_file_filling(const std::string& name) const {
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(temp, ignored)) {
            if (entry.path().filename() == name && entry.is_regular_file(ignored) && entry.file_size(ignored) > 0)
                return true;
        }
        return false;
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
        const std::vector<process_entry> left = processes_still_naming(temp.string());
        for (const auto& p : left) ADD_FAILURE() << "left running: " << p.command_line;
        std::error_code ignored;
        EXPECT_TRUE(fs::is_empty(temp, ignored)) << "something left under " << temp;
    }

    std::string remote;
    fs::path temp;
};

struct sharing_case {
    const char* name;
    const char* extra;  // more OPTIONS
    int logins;
    bool master;
};

class sharing_test : public shared_connection_e2e_test, public ::testing::WithParamInterface<sharing_case> {};

// Three filerefs: the first logs in beside the master it starts, the other
// two run through the master (two logins where there would be three).
TEST_P(sharing_test, three_filerefs_on_one_server) {
    const int before = logins();
    const std::string extra = GetParam().extra;
    const qor_run result = run(assign("a", "a.txt", extra) + assign("b", "b.txt", extra) +
                               assign("c", "a.txt", extra) + "read a;\nread b;\nread c;\nread a;\n");
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, "alpha\nbeta\nalpha\nalpha\n");
    EXPECT_EQ(logins() - before, GetParam().logins) << result.err;
    EXPECT_EQ(contains(result.err, " -M -N -S "), GetParam().master) << result.err;
    expect_nothing_left();
}

INSTANTIATE_TEST_SUITE_P(cases, sharing_test,
                         ::testing::Values(sharing_case{"shared", "", 2, true},
                                           sharing_case{"users_controlmaster_no", " -o ControlMaster=no", 3, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Ctrl-C or SIGTERM to qor while one fileref's download runs (through a
// relay, so that it lasts) and another's client waits: every client and the
// master end, nothing is left.
class interrupt_test : public shared_connection_e2e_test, public ::testing::WithParamInterface<int> {};

TEST_P(interrupt_test, ends_clients_and_master) {
    make_big_file();
    slow_relay relay(server().port, 32 * 1024, std::chrono::milliseconds(10));
    ASSERT_NE(relay.port(), 0);
    bool sent = false;
    const qor_run result = run(assign_through(relay, "a", "a.txt") + assign_through(relay, "f", "big.bin") +
                                   "read a;\nread f to '" + (temp / "big.copy").string() + "';\n",
                               [&](pid_t qor) {
                                   if (!temp_file_filling("temp000002")) return true;
                                   ::kill(qor, GetParam());
                                   sent = true;
                                   return false;
                               });
    ASSERT_TRUE(sent) << result.err;
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 130) << result.err;
    EXPECT_EQ(result.out, "alpha\n");
    std::error_code ignored;
    fs::remove(temp / "big.copy", ignored);
    expect_nothing_left();
}

INSTANTIATE_TEST_SUITE_P(signals, interrupt_test, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return info.param == SIGINT ? "sigint" : "sigterm"; });

// The client of one fileref killed in the middle of its download: that
// statement fails and the master it ran through is ended with it (a lost
// client may have lost the connection). The fileref that logged in beside
// the master goes on as it was; the other one through the master finds its
// session gone at its next statement, says so and starts anew. Nothing is
// left at the end.
TEST_F(shared_connection_e2e_test, a_killed_client_leaves_the_others_working) {
    make_big_file();
    slow_relay relay(server().port, 32 * 1024, std::chrono::milliseconds(10));
    ASSERT_NE(relay.port(), 0);
    bool killed = false;
    const qor_run result =
        run(assign_through(relay, "a", "a.txt") + assign_through(relay, "b", "b.txt") +
                assign_through(relay, "f", "big.bin") + "read a;\nread b;\nread f to '" + (temp / "big.copy").string() +
                "';\nread b;\nread a;\necho 'after';\n",
            [&](pid_t) {
                if (!temp_file_filling("temp000003")) return true;
                // b's and f's clients name the control socket (a's logged in beside the master).
                auto clients = sftp_clients(processes_naming(temp.string()));
                if (clients.size() < 2) return true;
                // The latest one is f's: b's started first and stays.
                const auto last = std::max_element(clients.begin(), clients.end(),
                                                   [](const auto& x, const auto& y) { return x.start < y.start; });
                ::kill(last->pid, SIGKILL);
                killed = true;
                return false;
            });
    ASSERT_TRUE(killed) << result.err;
    EXPECT_FALSE(result.timed_out);
    EXPECT_NE(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, "alpha\nbeta\nbeta\nalpha\nafter\n") << result.err;
    EXPECT_TRUE(contains(result.err, "READ failed")) << result.err;
    EXPECT_TRUE(contains(result.err, "(fileref F,")) << result.err;
    EXPECT_TRUE(contains(result.err, "NOTE: The SFTP session of fileref B had ended while it was idle")) << result.err;
    EXPECT_FALSE(contains(result.err, "NOTE: The SFTP session of fileref A")) << result.err;
    std::error_code ignored;
    fs::remove(temp / "big.copy", ignored);
    expect_nothing_left();
}

}  // namespace
}  // namespace qor_test
