// --retries against the stand-in client: a statement whose client ended in
// the middle runs again after a fresh login and gets the right bytes; a
// refusal, a lost login or output that cannot be taken back is not retried.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/frontend_runner.h"
#include "tests/support/fake_client.h"
#include "tests/support/text_checks.h"
#include "tests/support/file_bytes.h"

namespace qor_test {
namespace {

namespace fs = std::filesystem;

class retry_test : public ::testing::Test {
protected:
    void SetUp() override {
        // The root is named by process id only, so every test in one process uses the same path;
        // removing it first drops whatever an earlier test left there.
        root = fs::temp_directory_path() / ("qor-retry-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "remote" / "d");
        fs::create_directories(root / "local");
        std::ofstream(root / "remote" / "d" / "a.txt") << "alpha 1\nalpha 2\n";
        std::ofstream(root / "remote" / "d" / "b.txt") << "beta\n";
    }
    void TearDown() override { fs::remove_all(root); }

    // `dies`: the command prefix whose reply the first client started cuts
    // short; clients started later live.
    qor_run run(const std::string& program, const std::string& dies, std::vector<std::string> arguments,
                const std::string& input = "") const {
        qor_invocation invocation;
        invocation.arguments = std::move(arguments);
        // The caller's options, such as --retries, come before -e and the program text.
        invocation.arguments.insert(invocation.arguments.end(), {"--check-leaks", "-e", program});
        // FAKE_PSFTP_DIE_ONCE names a marker file: the tests remove it before a run and take its
        // presence afterwards as proof that a client was cut.
        invocation.environment = {{"FAKE_PSFTP_ROOT", (root / "remote").string()},
                                  {"FAKE_PSFTP_DIE", dies + ":3"},
                                  {"FAKE_PSFTP_DIE_ONCE", (root / "died").string()}};
        invocation.input = input;
        return run_qor(invocation);
    }
    static std::string fileref(const std::string& name, const std::string& path, const std::string& extra = "") {
        return "filename " + name + " sftp '" + path + "' path='" + fake_client::program() + "' host=h user=u " +
               extra + ";\n";
    }
    // Counts the retry notes in the error text; each search starts one byte past the last match,
    // so two notes count as 2.
    int retry_notes(const std::string& err) const {
        int count = 0;
        for (auto at = err.find("runs again after a fresh login"); at != std::string::npos;
             at = err.find("runs again after a fresh login", at + 1))
            ++count;
        return count;
    }

    // The per-process directory that SetUp rebuilds and TearDown removes.
    fs::path root;
};

TEST_F(retry_test, a_statement_whose_client_ended_runs_again_and_succeeds) {
    const fs::path out = root / "local" / "a.txt";
    const struct {
        const char* title;
        std::string program;
        std::string dies;
        std::string expected_out;
    } cases[] = {
        {"a download to a local file", fileref("f", "/d/a.txt") + "read f to '" + out.string() + "';", "get", ""},
        {"a download to standard output, nothing shown yet", fileref("f", "/d/a.txt") + "read f;", "get",
         "alpha 1\nalpha 2\n"},
        {"an existence check", fileref("f", "/d/a.txt") + "exists f;", "ls", "F exists: /d/a.txt\n"},
        {"a walk of members", fileref("d", "/d/", "dir") + "members d;", "ls",
         "file       a.txt  extension txt\nfile       b.txt  extension txt\n"},
        {"an upload of lines", fileref("f", "/d/new.txt") + "write f lines 'one' 'two';", "put", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // With the previous case's marker gone, this case's first client is the one that is cut.
        fs::remove(root / "died");
        fs::remove(out);
        // Two retries are allowed, but the tests expect only the first to be used.
        const auto result = run(c.program, c.dies, {"--retries", "2"});
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_TRUE(fs::exists(root / "died")) << "the first client did not end";
        // Exactly one note: the client started after the fresh login finishes the statement.
        EXPECT_EQ(retry_notes(result.err), 1) << result.err;
        EXPECT_TRUE(contains(result.err, "runs again after a fresh login in 1 s (retry 1 of 2).")) << result.err;
        // Standard output holds each result exactly once, as a run without a cut would give it.
        EXPECT_EQ(result.out, c.expected_out);
        EXPECT_FALSE(contains(result.err, "Host memory")) << result.err;
    }
    // One more run, with --retries 1, checks the bytes of the local file, which the loop removed
    // before each of its cases.
    fs::remove(root / "died");
    EXPECT_EQ(run(fileref("f", "/d/a.txt") + "read f to '" + out.string() + "';", "get", {"--retries", "1"}).exit_status,
              0);
    EXPECT_EQ(read_file(out), "alpha 1\nalpha 2\n");
    // The upload case's file holds its two lines once, even though its put ran twice.
    EXPECT_EQ(read_file(root / "remote" / "d" / "new.txt"), "one\ntwo\n");
}

// Each case ends with its own status and message and no retry note, whatever count --retries
// allows.
TEST_F(retry_test, what_running_again_cannot_mend_is_not_retried) {
    const struct {
        const char* title;
        std::string program;
        std::string dies;
        std::vector<std::string> arguments;
        std::string input;
        int status;
        const char* said;
    } cases[] = {
        {"no --retries", fileref("f", "/d/a.txt") + "read f;", "get", {}, "", 9, "ERROR: READ failed"},
        {"a file that is not there", fileref("f", "/d/missing.txt") + "read f;", "nothing", {"--retries", "3"}, "", 7,
         "ERROR: READ failed"},
        {"records already on standard output",
         // (One session: the fileref's own client is the one that dies.)
         fileref("m", "/d/*.txt", "mget parallel=0") + "read m;", "get \"b", {"--retries", "3"}, "", 9,
         "READ M is not run again: part of its output went where it cannot be taken back."},
        {"input from standard input", fileref("f", "/d/new.txt") + "write f from stdin;", "put", {"--retries", "3"},
         "one\n", 9, "WRITE F is not run again: its input cannot be read a second time."},
        {"a program error", fileref("f", "/d/a.txt") + "read f recfm=q;", "get", {"--retries", "3"}, "", 1,
         "its options were refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        fs::remove(root / "died");
        const auto result = run(c.program, c.dies, c.arguments, c.input);
        EXPECT_EQ(result.exit_status, c.status) << result.err;
        EXPECT_EQ(retry_notes(result.err), 0) << result.err;
        EXPECT_TRUE(contains(result.err, c.said)) << result.err;
    }
    // The write from standard input was not run again, and its cut put left no file under the
    // final name.
    EXPECT_FALSE(fs::exists(root / "remote" / "d" / "new.txt"));
}

// A login the server refuses is refused again: no second try.
TEST_F(retry_test, a_refused_login_is_not_retried) {
    qor_invocation invocation;
    invocation.arguments = {"--retries", "3", "-e", fileref("f", "/d/a.txt") + "read f;"};
    // No FAKE_PSFTP_DIE is given, so no reply is cut; FAKE_PSFTP_ASK_PASSWORD alone makes the
    // login fail with status 8, and no retry follows.
    invocation.environment = {{"FAKE_PSFTP_ROOT", (root / "remote").string()}, {"FAKE_PSFTP_ASK_PASSWORD", "1"}};
    const auto result = run_qor(invocation);
    EXPECT_EQ(result.exit_status, 8) << result.err;
    EXPECT_EQ(retry_notes(result.err), 0) << result.err;
}

TEST(retry_command_line, retries_needs_a_count) {
    // A word, a negative count, a count above 100 and an empty value are each refused with status
    // 2.
    for (const char* bad : {"x", "-1", "101", ""}) {
        SCOPED_TRACE(bad);
        const auto result = run_qor({{"--retries", bad, "-e", "echo 'x';"}, {}, "", 60, {}});
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_TRUE(contains(result.err, "--retries needs a number from 0 to 100")) << result.err;
    }
}

}  // namespace
}  // namespace qor_test
