// READ f TO DIRECTORY for an MGET fileref end to end: the built qor, the
// real psftp and the real OpenSSH sftp (each case once with each) and a real
// sshd on 127.0.0.1; names with blanks, quotes and a leading dash, from a
// pattern and from a list, through extra sessions and one by one.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/frontend_runner.h"
#include "tests/support/e2e_fixture.h"
#include "tests/support/file_bytes.h"
#include "tests/support/frontend_server_fixture.h"
#include "tests/support/sftp_server.h"
#include "tests/support/text_checks.h"

namespace qor_test {
namespace {

namespace fs = std::filesystem;

// Fixture for the end-to-end cases; each case runs against a real sshd through the client kind
// chosen by the test parameter.
class mget_directory_e2e_test : public frontend_server_test {
protected:
    // Prepends two macros to the program: conn carries client, host, user, server options and
    // login wait, and dir names the remote directory. The client's HOME is passed with
    // --client-env.
    qor_run run(const std::string& program) const {
        const std::string connection =
            "%let conn = " + client_path() + "host='127.0.0.1' user='" + server().user + "' options='" +
            server_options() +
            "' wait_milliseconds=" + std::to_string(login_wait_milliseconds) + ";\n%let dir = " + remote + ";\n";
        return run_program(connection + program, {"--client-env", "HOME=" + server().client_home});
    }
    // The file is handed to the server's user after it is written, so the sshd session can read
    // it.
    void arrange(const std::string& name, const std::string& bytes) const {
        write_file(remote + "/" + name, bytes);
        server().give_to_user(remote + "/" + name);
    }
    // Lists only the top-level entries, name to bytes, so a stray temporary file left in the
    // directory also shows up in the result.
    std::map<std::string, std::string> tree_of(const fs::path& directory) const {
        std::map<std::string, std::string> found;
        for (const auto& entry : fs::directory_iterator(directory))
            found[entry.path().filename().string()] = read_file(entry.path());
        return found;
    }

};

TEST_P(mget_directory_e2e_test, each_file_keeps_its_awkward_name) {
    const std::map<std::string, std::string> files = {
        {"-lead.txt", "dash first\n"},
        {"two  blanks.txt", "x,y\n1,2\n"},
        {"it's \"q\".txt", "quotes\n"},
        {"empty.txt", ""},
    };
    // The four .txt names cover a leading dash, two blanks, both quote kinds and an empty file.
    for (const auto& [name, bytes] : files) arrange(name, bytes);
    // other.csv does not match *.txt, so the pattern read counts 4 files, not 5.
    arrange("other.csv", "not matched\n");

    const fs::path by_pattern = local / "pattern";
    const auto pattern =
        run("filename f sftp \"&dir/*.txt\" mget &conn;\nread f to directory '" + by_pattern.string() + "' recfm=s;");
    EXPECT_EQ(pattern.exit_status, 0) << pattern.err;
    EXPECT_TRUE(contains(pattern.err, "NOTE: 4 files were read from fileref F into " + by_pattern.string() + ".\n"))
        << pattern.err;
    // The whole map is compared, so a missing, extra or altered file fails the case.
    EXPECT_EQ(tree_of(by_pattern), files);

    const fs::path by_list = local / "list";
    // parallel=0 fetches the list one name at a time; missing.txt is not on the server.
    const auto list =
        run("filename g sftp '(\"-lead.txt\" \"two  blanks.txt\" missing.txt empty.txt)' mget "
            "cd=\"&dir\" parallel=0 &conn;\nread g to directory '" +
            by_list.string() + "' recfm=s;");
    EXPECT_EQ(list.exit_status, 0) << list.err;
    EXPECT_TRUE(contains(list.err, "WARNING: The remote file \"missing.txt\" could not be downloaded")) << list.err;
    // 4 names listed minus missing.txt gives 3 files read and 1 skipped.
    EXPECT_TRUE(contains(list.err, "NOTE: 3 files were read from fileref G into " + by_list.string() +
                                       "; 1 name of the list skipped.\n"))
        << list.err;
    EXPECT_EQ(tree_of(by_list),
              (std::map<std::string, std::string>{
                  {"-lead.txt", "dash first\n"}, {"two  blanks.txt", "x,y\n1,2\n"}, {"empty.txt", ""}}));
}

// Every case runs twice, once per client kind, and client_param_name names each instance.
INSTANTIATE_TEST_SUITE_P(clients, mget_directory_e2e_test, ::testing::Values(client_kind::psftp, client_kind::openssh),
                         client_param_name);

}  // namespace
}  // namespace qor_test
