// How much `qor` says and where: -q, -v and --log, against the stand-in
// client; and the help a user reads first.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/frontend_runner.h"
#include "tests/support/fake_client.h"
#include "tests/support/text_checks.h"

namespace qor_test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class output_levels_test : public ::testing::Test {
protected:
    void SetUp() override {
        // Each process gets its own directory so parallel test runs do not collide, and remove_all
        // first clears anything a crashed earlier run left behind.
        root = fs::temp_directory_path() / ("qor-output-levels-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "d");
        // The file holds "hello" plus a newline; the note checked below counts 5 bytes, so the
        // record it reports excludes the newline.
        std::ofstream(root / "d" / "a.txt") << "hello\n";
    }
    void TearDown() override { fs::remove_all(root); }

    // A program that succeeds once, then fails on a missing file.
    qor_run run(std::vector<std::string> arguments) const {
        // Fileref F reads the existing file with a password in options, then fileref G points at a
        // missing file, so every run prints "hello" and then ends in a READ error with exit status
        // 7.
        const std::string program = "filename f sftp '/d/a.txt' path='" + fake_client::program() +
                                    "' host=h user=u options='-pw S3CR3T';\nread f;\n"
                                    "filename g sftp '/d/missing.txt' path='" +
                                    fake_client::program() + "' host=h user=u;\nread g;";
        // The temporary root reaches the fake client through the FAKE_PSFTP_ROOT environment
        // variable.
        return run_program(program, std::move(arguments), {{"FAKE_PSFTP_ROOT", root.string()}});
    }
    std::string log_text() const {
        std::ifstream in(root / "qor.log");
        // If the log does not exist the stream fails and this returns an empty string.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path root;
};

TEST_F(output_levels_test, each_level_shows_what_it_promises) {
    // Each row pairs a flag with whether NOTE lines and the client trace (STARTED and SENT lines)
    // must show; the empty flag means qor runs with no option.
    const struct {
        const char* flag;
        bool notes;
        bool commands;
    } cases[] = {{"-q", false, false}, {"--quiet", false, false}, {"", true, false}, {"-v", true, true},
                 {"--verbose", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flag);
        // An empty flag string has a zero first byte, so that case passes no argument at all.
        const auto result = run(*c.flag ? std::vector<std::string>{c.flag} : std::vector<std::string>{});
        EXPECT_EQ(result.exit_status, 7) << result.err;
        EXPECT_EQ(result.out, "hello\n");
        EXPECT_TRUE(contains(result.err, "ERROR: READ failed to open for input (fileref G")) << result.err;
        EXPECT_EQ(contains(result.err, "NOTE: Fileref F was assigned"), c.notes) << result.err;
        EXPECT_EQ(contains(result.err, "NOTE: 1 record (5 bytes) was read"), c.notes) << result.err;
        EXPECT_EQ(contains(result.err, "SENT: get \"a.txt\" "), c.commands) << result.err;
        EXPECT_EQ(contains(result.err, "SENT: cd \"/d\""), c.commands) << result.err;
        EXPECT_EQ(contains(result.err, "STARTED: " + fake_client::program()), c.commands) << result.err;
        // The password given in options must never reach stderr, whatever the level.
        EXPECT_FALSE(contains(result.err, "S3CR3T")) << result.err;
        if (!c.notes) {
            // rfind with position 0 returns 0 only when the line starts with "NOTE:", so quiet
            // runs must have no such line anywhere.
            for (const auto& line : lines_of(result.err)) EXPECT_NE(line.rfind("NOTE:", 0), 0u) << line;
        }
    }
}

// The log takes every line with a time stamp, whatever -q leaves off the
// screen, and a second run adds to it.
TEST_F(output_levels_test, the_log_is_appended_line_by_line_with_time_stamps) {
    const std::string log = (root / "qor.log").string();
    const auto first = run({"-q", "--log", log});
    EXPECT_EQ(first.exit_status, 7) << first.err;
    const auto after_first = lines_of(log_text());
    const auto second = run({"--log", log});
    EXPECT_EQ(second.exit_status, 7) << second.err;
    const auto lines = lines_of(log_text());
    // Both runs write the same lines, so appending exactly doubles the count; the first run also
    // shows that -q does not thin the log.
    ASSERT_EQ(lines.size(), 2 * after_first.size()) << log_text();
    // The stamp "YYYY-MM-DD HH:MM:SS +HHMM " is 10+1+8+1+5+1 = 26 characters, which is why the
    // comparison below strips 26.
    const std::regex stamped(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4} (NOTE|ERROR|WARNING): .*)");
    for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, stamped)) << line;
    // What the screen showed without -q, line for line, follows the stamps.
    const auto shown = lines_of(second.err);
    // Without -q the default level shows only NOTE, WARNING and ERROR lines, so stderr should
    // match the log's per-run line count exactly.
    ASSERT_EQ(shown.size(), after_first.size()) << second.err;
    for (std::size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(lines[after_first.size() + i].substr(26), shown[i]);
    EXPECT_TRUE(contains(log_text(), "NOTE: Fileref F was assigned")) << log_text();
    EXPECT_FALSE(contains(log_text(), "S3CR3T"));
}

TEST_F(output_levels_test, a_log_that_cannot_be_written_is_a_usage_error) {
    // The parent directories do not exist, so the log cannot be opened; exit status 2 and empty
    // stdout show the program never ran.
    const auto result = run({"--log", (root / "no" / "such" / "dir" / "qor.log").string()});
    EXPECT_EQ(result.exit_status, 2) << result.err;
    EXPECT_TRUE(contains(result.err, "qor: cannot open the log file")) << result.err;
    EXPECT_EQ(result.out, "");
}

TEST(frontend_help, help_lists_the_filename_options_and_a_program_for_each_client) {
    const auto result = run_qor({{"--help"}, {}, "", 60, {}});
    ASSERT_EQ(result.exit_status, 0);
    // Each filename option, statement keyword and command-line flag must appear somewhere in the
    // help text on stdout.
    for (const char* keyword : {"HOST=", "USER=", "OPTIONS=", "PATH=", "RECFM=", "LRECL=", "ENCODING=", "DIR ",
                                "LS ", "LSFILE=", "MGET ", "CD=", "FILEEXT ", "NEW ", "WAIT_MILLISECONDS=", "-q, --quiet",
                                "-v, --verbose", "--log FILE"})
        EXPECT_TRUE(contains(result.out, keyword)) << keyword;
    // An installed qor finds its library without --library: the help says where.
    EXPECT_TRUE(contains(result.out, "one installed with qor, ../lib")) << result.out;
    // The help must carry an example filename statement for the sftp client, including an options
    // value with a key file and host key.
    EXPECT_TRUE(contains(result.out, "path='sftp' host='sftp.example.com'"));
    EXPECT_TRUE(contains(result.out, "options='-i /home/ann/.ssh/qor.ppk -hostkey SHA256:...'"));
}

}  // namespace
}  // namespace qor_test
