// End-to-end fixture: a real OpenSSH sshd on 127.0.0.1 (free port, throwaway
// host and user keys) for tests that drive the real psftp. It wraps
// tests/support/loopback-sftp-server, which the demo uses as well.
//
//   class end_to_end : public qor_test::sftp_server_test {};  // one server per test suite
//   TEST_F(end_to_end, reads_a_file) {
//       const qor_test::sftp_server& s = server();
//       qor_host::host host;
//       s.apply(host.kernel());                        // HOME with its own .putty, LANG
//       write_file(s.remote_dir + "/data.txt", "x\n");  // tests run on the same machine
//       host.assign("IN", s.remote_dir + "/data.txt",
//                   "path='psftp' host='127.0.0.1' user='" + s.user + "' options='" + s.options +
//                   "' wait_milliseconds=" + std::to_string(qor_test::login_wait_milliseconds));
//   }
//
// The server starts in SetUpTestSuite and stops in TearDownTestSuite, also
// when a test fails; a watcher started by the script also stops it if the
// test process dies. A test whose server could not start fails in SetUp with
// the reason. Derived fixtures that override SetUp must call
// sftp_server_test::SetUp() first.
//
// Accounts: when run as root the script creates the system user
// "qorxbams-test" (if missing) and `user` is that account, so permission
// cases are real (chmod 000 a file and the client is refused). Otherwise
// `user` is the account running the tests. remote_dir is owned by `user`.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace qor_host {
class process_kernel;
}

namespace qor_test {

// The wait per reply against the real psftp: the module's default. A wait
// ends as soon as psftp answers, so it only bounds how long a silent psftp
// is given, and a busy machine needs room.
inline constexpr int login_wait_milliseconds = 3000;

struct sftp_server {
    bool running = false;
    std::string failure;      // why it did not start (the script's output)
    std::string directory;    // the fixture's private directory
    int port = 0;             // public-key logins
    int password_port = 0;    // a second port that only offers passwords (and accepts none)
    std::string user;         // the account tests log in as
    std::string key_ppk;      // the user key for psftp -i
    std::string user_key;     // the same key in OpenSSH's format, for OpenSSH's sftp -i
    std::string hostkey;      // "SHA256:..." of the server's only host key
    std::string known_hosts;  // a known_hosts file trusting that key on both ports
    std::string client_home;  // a HOME with its own empty .putty (no cached host keys)
    std::string remote_dir;   // absolute directory, owned by `user`, for the tests' files
    std::string options;      // "-P port -i key.ppk -hostkey SHA256:..."
    // OpenSSH sftp's: "-P port -i user_key -F none -o IdentitiesOnly=yes
    // -o UserKnownHostsFile=known_hosts" (ssh reads ~/.ssh of the account,
    // never of $HOME: its known hosts are given by name).
    std::string sftp_options;
    // The public-key port also listens on [::1] (known_hosts trusts it there).
    bool ipv6_loopback = false;

    // HOME=client_home and LANG=C.UTF-8 for every client the kernel starts.
    void apply(qor_host::process_kernel& kernel) const;
    // Hands a file or directory the test made (as another account) to `user`,
    // so the client may change or remove it. Recursive.
    void give_to_user(const std::string& path) const;

    // Runs "loopback-sftp-server start" in a new private directory.
    static sftp_server start();
    // Runs "loopback-sftp-server stop"; idempotent.
    void stop();
};

// Path of tests/support/loopback-sftp-server.
std::string loopback_server_script();

// The running test's name, fit for a file name (a parameter's "/" as "-").
std::string test_file_name();
// A directory of a test's own, emptied or made now.
void make_empty_directory(const std::filesystem::path& path);
// Takes a test's directory away, if it was made; errors are of no interest.
void remove_test_directory(const std::filesystem::path& path);

class sftp_server_test : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;  // fails the test when the server is not running

    static const sftp_server& server();

private:
    static sftp_server* server_;
};

}  // namespace qor_test
