// HOST and USER name a host and an account, nothing more, with both clients,
// through the built qor against a real sshd: a value the client would read
// as a file to fetch ("HOST:PATH", "sftp://..."), as another account or as
// an option is refused with a line naming the option before any client
// starts, and nothing reaches the working directory; an IPv6 address in
// brackets logs in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/frontend_runner.h"
#include "tests/support/e2e_fixture.h"
#include "tests/support/file_bytes.h"
#include "tests/support/frontend_server_fixture.h"
#include "tests/support/sftp_server.h"
#include "tests/support/text_checks.h"

namespace qor_test {
namespace {

namespace fs = std::filesystem;

class login_names_e2e_test : public frontend_server_test {
protected:
    void SetUp() override {
        frontend_server_test::SetUp();
        if (HasFatalFailure()) return;
        write_file(remote + "/a.txt", "remote a\n");
        server().give_to_user(remote);
        // The working directory of qor: sftp fetches "HOST:PATH" into it.
        write_file(local / "a.txt", "local a\n");
    }

    // Reads a.txt through a fileref with these HOST and USER values, qor
    // running in `local`.
    qor_run read_with(const std::string& host_value, const std::string& user_value) const {
        const std::string& options = server_options();
        const std::string program = "filename f sftp '" + remote + "/a.txt' " + (openssh() ? "path='sftp' " : "") +
                                    "host='" + host_value + "' user='" + user_value + "' options='" + options +
                                    "' wait_milliseconds=" + std::to_string(login_wait_milliseconds) + ";\nread f;\n";
        char previous[4096] = {};
        if (::getcwd(previous, sizeof previous) == nullptr || ::chdir(local.c_str()) != 0) return {};
        qor_run result = run_program(program, {"--client-env", "HOME=" + server().client_home});
        EXPECT_EQ(::chdir(previous), 0);
        return result;
    }

    std::vector<std::string> local_names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(local)) names.push_back(entry.path().filename().string());
        return names;
    }

};

struct hostile_case {
    const char* label;
    std::string host;  // "USER@" stands for the test account followed by "@"
    std::string user;
    const char* option_named;
};

TEST_P(login_names_e2e_test, a_value_that_means_more_than_a_host_or_an_account_is_refused_before_any_client_starts) {
    const std::string user = server().user;
    const std::string file = remote + "/a.txt";
    const std::vector<hostile_case> cases = {
        {"HOST:PATH, a file sftp would fetch", "127.0.0.1:" + file, user, "HOST"},
        {"an sftp:// address", "sftp://127.0.0.1" + file, user, "HOST"},
        {"the account in HOST", user + "@127.0.0.1", user, "HOST"},
        {"an account and a path in HOST, no USER", user + "@127.0.0.1:" + file, "", "HOST"},
        {"a port after the host", "127.0.0.1:22", user, "HOST"},
        {"a path after the host", "127.0.0.1/a.txt", user, "HOST"},
        {"a port after a bracketed address", "[::1]:22", user, "HOST"},
        {"brackets around no IPv6 address", "[127.0.0.1]", user, "HOST"},
        {"an option in HOST", "-oProxyCommand=touch pwned", user, "HOST"},
        {"the host in USER, with a path", "127.0.0.1", user + "@127.0.0.1:" + file, "USER"},
        {"a password in USER", "127.0.0.1", user + ":secret", "USER"},
        {"an option in USER", "127.0.0.1", "-oProxyCommand=x", "USER"},
        {"a control byte in USER", "127.0.0.1", user + "\x01", "USER"},
    };
    for (const hostile_case& c : cases) {
        SCOPED_TRACE(c.label);
        const qor_run result = read_with(c.host, c.user);
        EXPECT_EQ(result.exit_status, 1) << result.err;
        EXPECT_TRUE(contains(result.err, std::string("ERROR: The ") + c.option_named + " value")) << result.err;
        EXPECT_TRUE(contains(result.err, "Option value or syntax in error")) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(local_names(), std::vector<std::string>{"a.txt"});
        EXPECT_EQ(read_file(local / "a.txt"), "local a\n");
    }
    EXPECT_EQ(read_file(remote + "/a.txt"), "remote a\n");
}

// The HOSTNAME keyword is named as typed.
TEST_P(login_names_e2e_test, hostname_is_named_as_typed) {
    char previous[4096] = {};
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(local.c_str()), 0);
    const qor_run result = run_program("filename f sftp '" + remote + "/a.txt' " + (openssh() ? "path='sftp' " : "") +
                                       "hostname='127.0.0.1:" + remote + "/a.txt';\n");
    ASSERT_EQ(::chdir(previous), 0);
    EXPECT_EQ(result.exit_status, 1) << result.err;
    EXPECT_TRUE(contains(result.err, "ERROR: The HOSTNAME value \"127.0.0.1:" + remote + "/a.txt\" cannot name a host"))
        << result.err;
    EXPECT_EQ(local_names(), std::vector<std::string>{"a.txt"});
}

TEST_P(login_names_e2e_test, an_ipv6_address_in_brackets_logs_in) {
    if (!server().ipv6_loopback) GTEST_SKIP() << "this machine has no IPv6 loopback for the server";
    const qor_run result = read_with("[::1]", server().user);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, "remote a\n");
    EXPECT_EQ(local_names(), std::vector<std::string>{"a.txt"});
}

INSTANTIATE_TEST_SUITE_P(clients, login_names_e2e_test, ::testing::Values(client_kind::psftp, client_kind::openssh),
                         client_param_name);

}  // namespace
}  // namespace qor_test
