// `qor --parse-only` as a real dry run: every option goes through the access
// method's own parsing and nothing connects; and `qor` with nothing to run
// and a terminal on standard input says how to use it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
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

// Each case runs a program with --parse-only against a scratch root; the status and message must
// match, and the launch log must stay absent, which is how the test tells that no client was
// started.
TEST(dry_run, options_the_access_method_refuses_fail_the_check_and_nothing_connects) {
    // The process id keeps separate test processes from sharing a root; removing it first clears a
    // root left by an earlier run with the same id, whose launch log would otherwise fail every
    // case.
    const fs::path root = fs::temp_directory_path() / ("qor-dry-run-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    const fs::path launches = root / "launches.log";
    const std::string stand_in = "path='" + fake_client::program() + "' host=h user=u";
    const struct {
        const char* title;
        std::string program;
        int status;
        // With null, the marker position is not checked at all.
        const char* marked;  // the token under the marker, or null
        std::string message;
    } cases[] = {
        {"a misspelt keyword", "filename f sftp '/a' " + stand_in + " lrecel=100;\nread f;", 2, "lrecel",
         "ERROR: Option LRECEL is not recognized."},
        {"a record format of an open", "filename f sftp '/a' " + stand_in + ";\nread f recfm=q;", 2, "q",
         "ERROR: READ F would not run: its options are refused (line 2)."},
        {"a value the assignment refuses", "filename f sftp '/a' path='x' host='x@y';", 2, "'x@y'",
         "ERROR: FILENAME F would not be assigned (line 1)."},
        // Refused by a run before its client starts, so refused by the check.
        {"a name no command can carry", "filename f sftp '/a/b\rc.txt' " + stand_in + ";", 2, nullptr,
         "ERROR: The remote name \"/a/b\\rc.txt\" holds a line end or a NUL byte, which no command of the SFTP "
         "client can carry.\nERROR: FILENAME F would not be assigned (line 1)."},
        // Warned about by a run, so warned about by the check, which passes.
        {"a psftp key path that begins with ~", "filename f sftp '/a' host=h user=u options='-i ~/k.ppk';", 0, nullptr,
         "WARNING: psftp does not expand ~ in OPTIONS"},
        {"an LS path without its last /", "filename f sftp '/a/in' ls " + stand_in + ";", 0, nullptr,
         "WARNING: LS lists the directory part of its path, /a/;"},
        {"a member extension without FILEEXT", "filename f sftp '/a' dir " + stand_in + ";\nread f(report, txt);", 0,
         nullptr, "WARNING: The extension \"txt\" of F(report, txt) is not used"},
        {"a program whose options are all good",
         "filename f sftp '/a' " + stand_in + " lrecl=100 recfm=v;\nread f recfm=s;\nwrite f lines 'x' lrecl=80;\n"
         "filename f clear;",
         0, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const auto result = run_program(c.program, {"--parse-only"},
                                        {{"FAKE_PSFTP_ROOT", root.string()}, {"FAKE_PSFTP_LAUNCH_LOG", launches.string()}});
        EXPECT_EQ(result.exit_status, c.status) << result.err;
        EXPECT_TRUE(contains(result.err, c.message)) << result.err;
        // Even refused programs echo the FILENAME path on standard output, so the statement was
        // parsed before being refused.
        EXPECT_TRUE(contains(result.out, "FILENAME F path='/a")) << result.out;
        if (c.marked != nullptr) {
            // Both checks are needed: equal columns alone would also pass if both were negative,
            // meaning the token was never printed.
            const auto [marker, token] = marker_columns(result.err, c.marked);
            EXPECT_GE(token, 0) << result.err;
            EXPECT_EQ(marker, token) << result.err;
        }
        // The summary appears exactly when the check fails; a check that only warns must not print
        // it.
        EXPECT_EQ(contains(result.err, "nothing was run"), c.status != 0) << result.err;
        // Only the program with all good options expects no message, so it must leave standard
        // error wholly empty.
        if (c.message.empty()) {
            EXPECT_EQ(result.err, "");
        }
        EXPECT_FALSE(fs::exists(launches)) << "a client was started";
        EXPECT_FALSE(contains(result.err, "Host memory")) << result.err;
    }
    fs::remove_all(root);
}

// With no program and a terminal on standard input, qor must stop with usage text instead of
// waiting to read a program.
TEST(dry_run, no_program_and_a_terminal_on_standard_input_says_how_to_use_qor) {
    // The follower side named by ptsname can be opened only after grantpt and unlockpt succeed;
    // O_NOCTTY keeps it from becoming the test's controlling terminal.
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    const int follower = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(follower, 0);
    qor_invocation invocation;
    invocation.descriptors = {{0, follower}};
    // A run that waited for input from the terminal would reach this limit, which timed_out
    // reports.
    invocation.time_limit_seconds = 60;
    const auto result = run_qor(invocation);
    ::close(follower);
    ::close(terminal);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 2) << result.err;
    EXPECT_TRUE(contains(result.err, "qor: no program given.")) << result.err;
    EXPECT_TRUE(contains(result.err, "qor nightly.qor")) << result.err;
    // Usage goes only to standard error, leaving standard output empty.
    EXPECT_EQ(result.out, "");
}

}  // namespace
}  // namespace qor_test
