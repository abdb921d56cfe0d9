// --retries end to end: the server's session is cut in the middle of a
// download or an upload (through a relay on 127.0.0.1, as if the server's
// session were killed); the statement fails with status 9, or, run again
// after a fresh login, moves the right bytes; with each client, a real sshd
// and the built qor.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "tests/frontend_runner.h"
#include "tests/support/file_bytes.h"
#include "tests/support/frontend_server_fixture.h"
#include "tests/support/sftp_server.h"
#include "tests/support/slow_relay.h"
#include "tests/support/text_checks.h"

namespace qor_test {
namespace {

namespace fs = std::filesystem;

class retry_e2e_test : public frontend_server_test {
protected:
    // The server's options with the client sent to the relay's port, the
    // server's host key still the one trusted.
    std::string options_through(int port) const {
        std::string through = server_options();
        const std::string server_port = "-P " + std::to_string(server().port);
        const std::size_t at = through.find(server_port);
        if (at != std::string::npos) through.replace(at, server_port.size(), "-P " + std::to_string(port));
        if (openssh()) through += " -o HostKeyAlias=[127.0.0.1]:" + std::to_string(server().port);
        return through;
    }

};

// The size of the largest file in `directory` whose name holds `part`; -1 when none.
long long largest_file_with(const fs::path& directory, const std::string& part) {
    long long largest = -1;
    std::error_code error;
    for (fs::directory_iterator entry(directory, error), end; !error && entry != end; entry.increment(error)) {
        if (entry->path().filename().string().find(part) == std::string::npos) continue;
        std::error_code size_error;
        const auto size = fs::file_size(entry->path(), size_error);
        if (!size_error) largest = std::max(largest, static_cast<long long>(size));
    }
    return largest;
}

// The session is cut once a quarter of the data has passed. Without
// --retries the statement fails with status 9, in words that do not read as
// a refused login, and leaves nothing under the final name; with --retries
// it runs again after a fresh login, and a download's bytes, or an upload's,
// are right.
TEST_P(retry_e2e_test, a_transfer_cut_in_the_middle_fails_with_9_or_is_run_again_with_the_right_bytes) {
    // 4 MiB of numbered lines, so that a piece twice or a piece missing shows.
    std::string bytes;
    for (int i = 0; bytes.size() < 4 * 1024 * 1024; ++i) bytes += "line " + std::to_string(i) + " of the report\n";
    write_file(remote + "/report.txt", bytes);
    server().give_to_user(remote + "/report.txt");
    const fs::path source = local / "sent.txt";
    write_file(source, bytes);
    const fs::path out = local / "report.txt";
    const struct {
        const char* title;
        bool upload;
        int retries;
        int exit_status;
        std::string message;
    } cases[] = {
        {"a download, no retries", false, 0, 9,
         "ERROR: The SFTP client ended while a command ran. Its last line was: "},
        {"a download, two retries", false, 2, 0,
         "NOTE: The connection was lost; READ F runs again after a fresh login in 1 s (retry 1 of 2)."},
        {"an upload, two retries", true, 2, 0,
         "NOTE: The connection was lost; WRITE F runs again after a fresh login in 1 s (retry 1 of 2)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        fs::remove(out);
        // A download: 64 KiB of the server's bytes every 20 ms, about a second
        // and a half for the file. An upload: the server's answers to the
        // writes come slowly, so that the cut finds it under way.
        slow_relay relay(server().port, c.upload ? 128 : 64 * 1024, std::chrono::milliseconds(20));
        ASSERT_NE(relay.port(), 0);
        const std::string statement = c.upload ? "write f from '" + source.string() + "';"
                                               : "read f to '" + out.string() + "';";
        const std::string remote_name = c.upload ? "sent.txt" : "report.txt";
        qor_invocation invocation;
        invocation.arguments = {"--check-leaks", "--retries", std::to_string(c.retries), "--client-env",
                                "HOME=" + server().client_home, "-e",
                                "filename f sftp '" + remote + "/" + remote_name + "' " +
                                    (openssh() ? "path='sftp' " : "") + "host='127.0.0.1' user='" + server().user +
                                    "' options='" + options_through(relay.port()) +
                                    "' recfm=s wait_milliseconds=" + std::to_string(login_wait_milliseconds) +
                                    ";\n" + statement};
        invocation.time_limit_seconds = 240;
        bool cut = false;
        invocation.while_running = [&](pid_t) {
            const long long moved = c.upload ? largest_file_with(remote, ".sent.txt.qor-")
                                             : static_cast<long long>(relay.bytes_to_clients());
            if (moved < static_cast<long long>(bytes.size() / 4)) return true;
            relay.cut();
            cut = true;
            return false;
        };
        const auto result = run_qor(invocation);
        ASSERT_TRUE(cut) << result.err;
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_status, c.exit_status) << result.err;
        EXPECT_TRUE(contains(result.err, c.message)) << result.err;
        EXPECT_FALSE(contains(result.err, "before its prompt")) << result.err;
        if (c.upload) {
            EXPECT_EQ(read_file(remote + "/sent.txt"), bytes);
        } else if (c.exit_status == 0) {
            EXPECT_TRUE(contains(result.err, " read from fileref F into " + out.string())) << result.err;
            EXPECT_EQ(read_file(out.string()), bytes);
            EXPECT_GT(relay.bytes_to_clients(), bytes.size());  // the second run fetched it all again
        }
        // Nothing half-written beside the local files.
        for (const auto& entry : fs::directory_iterator(local))
            EXPECT_TRUE(entry.path() == source || (entry.path() == out && c.exit_status == 0)) << entry.path();
    }
}

INSTANTIATE_TEST_SUITE_P(clients, retry_e2e_test, ::testing::Values(client_kind::psftp, client_kind::openssh),
                         client_param_name);

}  // namespace
}  // namespace qor_test
