// The fixture of the front end's end-to-end tests, run once per client: the
// real sshd of sftp_server_test, a remote directory of the test's own owned
// by the login account, and a local one for the files qor reads and writes;
// both are taken away after the test.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/e2e_fixture.h"
#include "tests/support/sftp_server.h"

namespace qor_test {

class frontend_server_test : public sftp_server_test, public ::testing::WithParamInterface<client_kind> {
protected:
    void SetUp() override {
        sftp_server_test::SetUp();
        if (HasFatalFailure()) return;
        const std::string name = test_file_name();
        remote = server().remote_dir + "/" + name;
        make_empty_directory(remote);
        server().give_to_user(remote);
        local = std::filesystem::temp_directory_path() / ("qor-e2e-" + std::to_string(::getpid()) + "-" + name);
        make_empty_directory(local);
    }
    void TearDown() override {
        remove_test_directory(remote);
        remove_test_directory(local);
    }

    bool openssh() const { return GetParam() == client_kind::openssh; }
    // PATH= of this test's client: psftp is the default.
    std::string client_path() const { return openssh() ? "path='sftp' " : ""; }
    const std::string& server_options() const { return openssh() ? server().sftp_options : server().options; }

    std::string remote;
    std::filesystem::path local;
};

}  // namespace qor_test
