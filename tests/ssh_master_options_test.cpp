// sftp's options in ssh's form for the master of a shared connection, and
// the look at ssh's settings in force (pure units, compiled in).
#include "client/ssh_master_options.h"

#include <gtest/gtest.h>

#include <string>

namespace qor_test {
namespace {

struct options_case {
    const char* sftp;
    const char* ssh;  // null: the connection is not shared
};

std::string translated(const std::string& sftp, bool* shared) {
    char buffer[512];
    qor::command_line_writer out{buffer, sizeof buffer};
    *shared = qor::add_ssh_options_of_sftp(sftp, out) && out.finish();
    return *shared ? std::string(buffer) : std::string();
}

TEST(ssh_master_options, sftp_options_become_sshs_or_keep_the_connection_unshared) {
    const options_case cases[] = {
        {"", ""},
        {"-P 2222 -i \"/k/my key\"", " -p \"2222\" -i \"/k/my key\""},
        {"-P2222", " -p \"2222\""},
        {"-F none -o IdentitiesOnly=yes -J jump", " -F \"none\" -o \"IdentitiesOnly=yes\" -J \"jump\""},
        {"-4 -C -q", " -4 -C -q"},
        {"-Cq", " -C -q"},
        {"-Ci key", " -C -i \"key\""},
        // sftp's own and ssh's -v (whose output nobody would read) stay out.
        {"-B 65536 -R 128 -l 1000 -s sftp -a -f -N -p -r -v", ""},
        {"-o \"User=a\"\"b\"", " -o \"User=a\"\"b\""},
        {"-S /usr/bin/myssh", nullptr},
        {"-D /usr/lib/sftp-server", nullptr},
        {"-o ControlMaster=no", nullptr},
        {"-o controlpath=/x", nullptr},
        {"-oControlPersist=60", nullptr},
        {"-o \"ControlMaster auto\"", nullptr},
        {"-o LocalCommand=id", nullptr},
        {"-o PermitLocalCommand=yes", nullptr},
        {"-i", nullptr},
        {"-Z", nullptr},
        {"host", nullptr},
        {"--", nullptr},
    };
    for (const options_case& c : cases) {
        bool shared = false;
        const std::string ssh = translated(c.sftp, &shared);
        EXPECT_EQ(shared, c.ssh != nullptr) << c.sftp;
        if (c.ssh != nullptr) {
            EXPECT_EQ(ssh, c.ssh) << c.sftp;
        }
    }
}

TEST(ssh_master_options, a_line_that_does_not_fit_keeps_the_connection_unshared) {
    char buffer[16];
    qor::command_line_writer out{buffer, sizeof buffer};
    EXPECT_FALSE(qor::add_ssh_options_of_sftp("-i /a/very/long/key/path", out));
    EXPECT_TRUE(out.overflow);
}

TEST(ssh_master_options, settings_leave_sharing_only_when_the_user_chose_none) {
    const struct {
        const char* settings;
        bool leave;
    } cases[] = {
        {"user u\r\ncontrolmaster false\r\ncontrolpersist no\r\n", true},
        {"controlmaster false\n", true},
        {"controlmaster auto\ncontrolpersist no\n", false},
        {"controlmaster true\n", false},
        {"controlmaster false\ncontrolpath /home/u/.ssh/cm-%C\n", false},
        {"controlmaster false\ncontrolpersist 600\n", false},
        {"", false},
        {"ssh: Could not resolve hostname\n", false},
    };
    for (const auto& c : cases) EXPECT_EQ(qor::settings_leave_sharing(c.settings), c.leave) << c.settings;
}

}  // namespace
}  // namespace qor_test
