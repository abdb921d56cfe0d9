// --retries end to end: the server's session is cut in the middle of a
// download (through a relay on 127.0.0.1, as if the server's session were
// killed), and the statement run again after a fresh login gets the right
// bytes; with each client, a real sshd and the built qor.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/frontend_runner.h"
#include "tests/support/file_bytes.h"
#include "tests/support/sftp_server.h"
#include "tests/support/slow_relay.h"
#include "tests/support/text_checks.h"

namespace qor_test {
namespace {

namespace fs = std::filesystem;

enum class client_kind { psftp, openssh };

class retry_e2e_test : public sftp_server_test, public ::testing::WithParamInterface<client_kind> {
protected:
    void SetUp() override {
        sftp_server_test::SetUp();
        if (HasFatalFailure()) return;
        const std::string name = GetParam() == client_kind::psftp ? "psftp" : "openssh";
        remote = server().remote_dir + "/retry-" + name;
        make_empty_directory(remote);
        server().give_to_user(remote);
        local = fs::temp_directory_path() / ("qor-retry-e2e-" + std::to_string(::getpid()) + "-" + name);
        make_empty_directory(local);
    }
    void TearDown() override {
        remove_test_directory(remote);
        remove_test_directory(local);
    }
    bool openssh() const { return GetParam() == client_kind::openssh; }
    // The server's options with the client sent to the relay's port, the
    // server's host key still the one trusted.
    std::string options_through(int port) const {
        std::string through = openssh() ? server().sftp_options : server().options;
        const std::string server_port = "-P " + std::to_string(server().port);
        const std::size_t at = through.find(server_port);
        if (at != std::string::npos) through.replace(at, server_port.size(), "-P " + std::to_string(port));
        if (openssh()) through += " -o HostKeyAlias=[127.0.0.1]:" + std::to_string(server().port);
        return through;
    }

    std::string remote;
    fs::path local;
};

TEST_P(retry_e2e_test, a_download_cut_in_the_middle_is_run_again_and_gets_the_right_bytes) {
    // 4 MiB of numbered lines, so that a piece twice or a piece missing shows.
    std::string bytes;
    for (int i = 0; bytes.size() < 4 * 1024 * 1024; ++i) bytes += "line " + std::to_string(i) + " of the report\n";
    write_file(remote + "/report.txt", bytes);
    server().give_to_user(remote + "/report.txt");
    // 64 KiB every 20 ms: the download takes about a second and a half.
    slow_relay relay(server().port, 64 * 1024, std::chrono::milliseconds(20));
    ASSERT_NE(relay.port(), 0);
    const fs::path out = local / "report.txt";
    qor_invocation invocation;
    invocation.arguments = {"--check-leaks", "--retries", "2", "--client-env", "HOME=" + server().client_home, "-e",
                            "filename f sftp '" + remote + "/report.txt' " + (openssh() ? "path='sftp' " : "") +
                                "host='127.0.0.1' user='" + server().user + "' options='" +
                                options_through(relay.port()) + "' wait_milliseconds=" +
                                std::to_string(login_wait_milliseconds) + ";\nread f to '" + out.string() + "';"};
    invocation.time_limit_seconds = 240;
    bool cut = false;
    // Once a quarter of the file has passed, the session is cut.
    invocation.while_running = [&](pid_t) {
        if (relay.bytes_to_clients() < bytes.size() / 4) return true;
        relay.cut();
        cut = true;
        return false;
    };
    const auto result = run_qor(invocation);
    ASSERT_TRUE(cut) << result.err;
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_TRUE(contains(result.err, "NOTE: The connection was lost; READ F runs again after a fresh login in 1 s "
                                     "(retry 1 of 2)."))
        << result.err;
    EXPECT_TRUE(contains(result.err, " read from fileref F into " + out.string())) << result.err;
    EXPECT_EQ(read_file(out.string()), bytes);
    EXPECT_GT(relay.bytes_to_clients(), bytes.size());  // the second run fetched it all again
    // No leftover beside the local file.
    EXPECT_EQ(std::distance(fs::directory_iterator(local), {}), 1);
}

INSTANTIATE_TEST_SUITE_P(clients, retry_e2e_test, ::testing::Values(client_kind::psftp, client_kind::openssh),
                         [](const ::testing::TestParamInfo<client_kind>& info) {
                             return info.param == client_kind::psftp ? "psftp" : "openssh_sftp";
                         });

}  // namespace
}  // namespace qor_test
