// The exit status of `qor` by the class of the first failure, against the
// stand-in client: a file that is not there, a login that does not succeed,
// a client that ends in the middle of a statement.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/frontend_runner.h"
#include "tests/support/fake_client.h"
#include "tests/support/text_checks.h"

namespace qor_test {
namespace {

namespace fs = std::filesystem;

class exit_status_test : public ::testing::Test {
protected:
    void SetUp() override {
        // The directory name carries the process id, so separate test processes running at once
        // get separate trees. remove_all first clears anything an earlier run left behind when it
        // stopped before TearDown. The tree is d/a.txt holding "hello\n" plus an empty directory
        // d/sub, which the cases use as a file that is present and as a member that cannot be
        // read.
        root = fs::temp_directory_path() / ("qor-exit-status-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "d" / "sub");
        std::ofstream(root / "d" / "a.txt") << "hello\n";
    }
    void TearDown() override { fs::remove_all(root); }

    // The environment is taken by value so the root can be appended without touching the caller's
    // list. FAKE_PSFTP_ROOT therefore comes after any switches a case passes in, and the program
    // gets no further arguments.
    qor_run run(const std::string& program, std::vector<std::pair<std::string, std::string>> environment = {}) const {
        environment.emplace_back("FAKE_PSFTP_ROOT", root.string());
        return run_program(program, {}, environment);
    }
    // Builds one filename statement pointing at the fake client. For example, fileref("f",
    // "/d/a.txt") gives "filename f sftp '/d/a.txt' path='<fake program>' host=h user=u ;\n". With
    // extra left empty, a blank still stands before the semicolon.
    static std::string fileref(const std::string& name, const std::string& path, const std::string& extra = "") {
        return "filename " + name + " sftp '" + path + "' path='" + fake_client::program() + "' host=h user=u " +
               extra + ";\n";
    }

    fs::path root;
};

// The cases are table-driven, and each gives the expected exit status and one piece of stderr. The
// last two groups check ordering. With the password switch on, a run whose first statement targets
// an unwritable local path must still end with 1 and the local message, not 8. A run whose first
// failure is a missing file keeps 7 even after a later local write failure.
TEST_F(exit_status_test, each_class_of_failure_has_its_own_status) {
    const struct {
        const char* title;
        std::string program;
        std::vector<std::pair<std::string, std::string>> environment;
        int status;
        const char* message;
    } cases[] = {
        {"a remote file that is not there", fileref("f", "/d/missing.txt") + "read f;", {}, 7,
         "ERROR: READ failed to open for input"},
        {"a member that is not there", fileref("d", "/d/", "dir") + "read d(missing.txt);", {}, 7,
         "ERROR: READ failed to open for input"},
        {"a member given with its extension that is not there",
         fileref("d", "/d/", "dir fileext") + "read d(missing, txt);", {}, 7, "ERROR: READ failed to open for input"},
        {"a member that is there but cannot be read (a directory)", fileref("d", "/d/", "dir") + "read d(sub);", {}, 1,
         "ERROR: READ failed to open for input"},
        {"an MGET pattern that matches nothing", fileref("m", "/d/*.zz", "mget") + "read m;", {}, 7,
         "No remote file matches the MGET pattern."},
        {"a login that asks for a password", fileref("f", "/d/a.txt") + "read f;",
         {{"FAKE_PSFTP_ASK_PASSWORD", "1"}}, 8, "asked for a password"},
        {"a host key that is not known", fileref("f", "/d/a.txt") + "exists f;",
         {{"FAKE_PSFTP_REFUSE_HOST_KEY", "1"}}, 8, "is not known"},
        {"a client that ends in the middle of a download", fileref("f", "/d/a.txt") + "read f;",
         {{"FAKE_PSFTP_DIE", "get:3"}}, 9, "ERROR: READ failed"},
        {"a client that ends in the middle of a listing", fileref("d", "/d/", "dir") + "members d;",
         {{"FAKE_PSFTP_DIE", "ls:3"}}, 9, "ERROR: MEMBERS failed"},
        {"an option the access method refuses at the open", fileref("f", "/d/a.txt") + "read f recfm=q;", {}, 1,
         "its options were refused"},
        {"a local file that cannot be written", fileref("f", "/d/a.txt") + "read f to '/nonexistent/dir/x';", {}, 1,
         "cannot create a file in /nonexistent/dir"},
        {"the first failure decides", fileref("f", "/d/missing.txt") + "read f to '/nonexistent/dir/x'; read f;",
         {{"FAKE_PSFTP_ASK_PASSWORD", "1"}}, 1, "cannot create a file"},
        {"a later failure of another class does not change it",
         fileref("f", "/d/missing.txt") + "read f;" + fileref("g", "/d/a.txt") + "read g to '/nonexistent/dir/x';",
         {}, 7, "cannot create a file"},
        {"a file that does not exist is no failure of EXISTS", fileref("f", "/d/missing.txt") + "exists f;", {}, 0,
         "NOTE: Fileref F was assigned"},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE adds the case title to every failure message, and each expectation prints
        // the whole stderr. "Host memory" must not appear in any case.
        SCOPED_TRACE(c.title);
        const auto result = run(c.program, c.environment);
        EXPECT_EQ(result.exit_status, c.status) << result.err;
        EXPECT_TRUE(contains(result.err, c.message)) << result.err;
        EXPECT_FALSE(contains(result.err, "Host memory")) << result.err;
    }
}

// The existence check behind status 7 is silent itself: the user sees the
// statement's own lines and one line with its answer, and the fileref still
// works afterwards.
TEST_F(exit_status_test, the_check_behind_a_missing_file_is_silent_and_leaves_the_fileref_working) {
    // read fails with status 7, yet the following exists on the same fileref still prints its
    // answer on stdout. That shows the failed read left the fileref usable.
    const auto result = run(fileref("f", "/d/missing.txt") + "read f; exists f;");
    EXPECT_EQ(result.exit_status, 7) << result.err;
    EXPECT_EQ(result.out, "F does not exist: /d/missing.txt\n");
    // Counts occurrences of "ERROR:" by searching again from one past each hit. Exactly three are
    // expected, one of them the no-such-remote-file line naming the fileref and the path.
    std::size_t errors = 0;
    for (std::size_t at = result.err.find("ERROR:"); at != std::string::npos; at = result.err.find("ERROR:", at + 1))
        ++errors;
    EXPECT_EQ(errors, 3u) << result.err;
    EXPECT_TRUE(contains(result.err, "ERROR: No such remote file (fileref F, remote path /d/missing.txt")) << result.err;
}

TEST(exit_status_help, help_names_every_status) {
    // The help output must list statuses 7, 8, 9 and 130 with exactly this indent and column
    // spacing, since each is matched as a whole substring.
    const auto result = run_qor({{"--help"}, {}, "", 60, {}});
    ASSERT_EQ(result.exit_status, 0);
    for (const char* line : {"  7    the remote file is not there", "  8    the login did not succeed",
                             "  9    the server is not there", "  130  interrupted"})
        EXPECT_TRUE(contains(result.out, line)) << line;
}

}  // namespace
}  // namespace qor_test
