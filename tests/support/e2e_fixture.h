// The fixture of the end-to-end tests: a real OpenSSH sshd on 127.0.0.1 (one
// per test suite), our host with the library loaded and its clients' HOME
// set up for the server, the memory baseline, and short forms of the slots
// an open goes through.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "dir/directory_handle.h"
#include "frame/file_context.h"
#include "frame/status_codes.h"
#include "host/host.h"
#include "tests/support/module_fixture.h"
#include "tests/support/opened.h"
#include "tests/support/sftp_server.h"

namespace qor_test {

// Files the tests arrange and check on the server's side (the same machine).
// Writing makes the parent directories.
void write_local_file(const std::string& path, const std::string& bytes);
std::string read_local_file(const std::string& path);

// One member of a directory walk: its name and member_info's type bits.
struct walked_member {
    std::string name;
    std::uint32_t type_bits = 0;
    bool operator==(const walked_member&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const walked_member& m) {
    return out << "{" << m.name << ", " << m.type_bits << "}";
}

// The clients the end-to-end tests run against, each with the server's own
// options for it.
enum class client_kind { psftp, openssh };
inline std::ostream& operator<<(std::ostream& out, client_kind client) {
    return out << (client == client_kind::psftp ? "psftp" : "openssh_sftp");
}
// The name of a parameterised test's client, for the test's name.
std::string client_param_name(const ::testing::TestParamInfo<client_kind>& info);

class e2e_test : public sftp_server_test {
protected:
    void SetUp() override;
    // Destroys the host, then removes `directory` (when made) whatever its
    // permissions became.
    void TearDown() override;

    // The server's directory for this test alone: remote_dir/<test name>.
    static std::string test_directory();
    // Makes `directory` anew (empty) as test_directory().
    void make_test_directory();
    // The same, owned by the login account, so that the client may write
    // there.
    void make_own_test_directory();
    // Whether permissions bind the login account (they do not bind root).
    static bool permissions_bind();

    // Options of an assignment driving the real psftp at `host_name` as the
    // login account, with these psftp options, the wait, then `extra`.
    static std::string psftp_options(const std::string& ssh_options, int wait, const std::string& extra = "",
                                     const std::string& host_name = "127.0.0.1");
    // The same for `client` (PATH='psftp' or PATH='sftp') with its own options.
    static std::string client_connection(client_kind client, const std::string& client_options, int wait,
                                         const std::string& extra = "", const std::string& host_name = "127.0.0.1");
    // The server's options for `client` (server().options or sftp_options).
    static const std::string& server_options(client_kind client);

    // Slot 11 with the given open flags and open-time options.
    opened open(const std::string& name, std::uint32_t flags, const std::string& open_options = "");
    // Slot 18 until it stops (bounded in count and time); `ask` is the length
    // given with each call; the status that ended the reading into `ended`.
    std::vector<std::string> read_all(qor::file_context* context, qor::status_code* ended = nullptr,
                                      std::int32_t ask = 0);
    qor::status_code close(qor::file_context* context);

    // Slot 25 with member information until it answers anything but 0 (at
    // most 50 members, 3 minutes); that status into `ended`.
    std::vector<walked_member> walk_members(qor::directory_handle* handle, qor::status_code* ended);
    // Slot 29 with the given open flags, no extension.
    opened open_member(qor::directory_handle* handle, const std::string& name, std::uint32_t flags);

    // The single argument of a failure status, NUL dropped.
    std::string failure_text() const;
    bool logged(const std::string& part) const;
    // No TEMP fileref and no open inner file remain.
    void expect_nothing_left();
    // Blocks, bytes and pools back at the baseline.
    void expect_no_leak();

    std::unique_ptr<qor_host::host> host;
    qor_host::memory_totals baseline;
    std::string directory;  // made by make_test_directory()
};

// An end-to-end test that runs once per client: GetParam() is the client.
class client_e2e_base : public e2e_test, public ::testing::WithParamInterface<client_kind> {
protected:
    client_kind client() const { return GetParam(); }
    bool openssh() const { return GetParam() == client_kind::openssh; }
    // The assignment options for this test's client with the server's
    // options, the wait, then `extra`.
    std::string connection(int wait, const std::string& extra = "") const {
        return client_connection(client(), server_options(client()), wait, extra);
    }
};

}  // namespace qor_test

// Runs a client_e2e_base fixture against both clients.
#define QOR_E2E_FOR_EACH_CLIENT(fixture)                                                                        \
    INSTANTIATE_TEST_SUITE_P(clients, fixture,                                                                 \
                             ::testing::Values(::qor_test::client_kind::psftp, ::qor_test::client_kind::openssh), \
                             ::qor_test::client_param_name)
