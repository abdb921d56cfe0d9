// No silent change of data, through the built `qor` and the stand-in client:
// a READ that splits lines or a WRITE that pads them ends with the host's
// WARNING and exit status 6; a copy that cannot be byte for byte says so.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/frontend/session.h"
#include "tests/frontend_runner.h"
#include "tests/support/fake_client.h"
#include "tests/support/text_checks.h"

namespace qor_test {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes, so CRs and a missing final LF show. A file that cannot be opened
// reads as empty.
std::string file_text(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

class frontend_data_test : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps concurrent runs apart. The remove_all clears leftovers from an
        // earlier process with the same id.
        root = fs::temp_directory_path() / ("qor-frontend-data-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "remote");
    }
    // TearDown runs even after a failed ASSERT, so no test leaves its tree behind.
    void TearDown() override { fs::remove_all(root); }

    // Written in binary mode, so CR LF and a missing last LF reach the remote file exactly as
    // given.
    void arrange(const std::string& name, const std::string& bytes) const {
        std::ofstream(root / "remote" / name, std::ios::binary) << bytes;
    }
    // `filename f` on the stand-in with `options`, then `statements`.
    qor_run run(const std::string& remote, const std::string& options, const std::string& statements) const {
        // The options follow user=u in the FILENAME statement, which ends the first line; the
        // statements come on the next line.
        const std::string program = "filename f sftp '" + remote + "' path='" + fake_client::program() +
                                    "' host=h user=u " + options + ";\n" + statements;
        return run_program(program, {}, {{"FAKE_PSFTP_ROOT", (root / "remote").string()}});
    }
    std::string local(const std::string& name) const { return (root / name).string(); }

    fs::path root;
};

// Six lines of 470 bytes, as a CSV of wide rows.
std::string wide_csv() {
    std::string text;
    // 469 letters plus ';' make 470 bytes before the LF, for each of 'a' through 'f'. That gives
    // six lines and 2820 bytes, counted without their LFs, as the read NOTE reports.
    for (char c = 'a'; c < 'g'; ++c) text += std::string(469, c) + ";\n";
    return text;
}

TEST_F(frontend_data_test, a_read_with_the_default_lrecl_copies_long_lines_whole) {
    arrange("wide.csv", wide_csv());
    const auto result = run("/wide.csv", "", "read f to '" + local("wide.csv") + "';");
    EXPECT_EQ(result.exit_status, qor_front::exit_success) << result.err;
    EXPECT_EQ(file_text(root / "wide.csv"), wide_csv());
    // The default LRECL of 32767 holds every 470-byte line, so each line is one record and no
    // warning is given.
    EXPECT_TRUE(contains(result.err, "RECFM=V, LRECL=32767.")) << result.err;
    EXPECT_TRUE(contains(result.err, "NOTE: 6 records (2820 bytes) were read from fileref F into")) << result.err;
    EXPECT_FALSE(contains(result.err, "WARNING")) << result.err;
}

TEST_F(frontend_data_test, a_read_that_splits_lines_warns_and_exits_6) {
    // Adds "short" and 600 bytes of 'z', with no final LF, to the six wide lines.
    arrange("wide.csv", wide_csv() + "short\n" + std::string(600, 'z'));
    const struct {
        const char* title;
        std::string statements;
    } cases[] = {
        {"into a local file", "read f to '" + local("split.csv") + "';"},
        {"to standard output", "read f;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // At LRECL=256 a 470-byte line splits into 256+214, two records, and the 600-byte line
        // into 256+256+88, three. That gives 6×2+1+3 = 16 records, with 7 lines split and the
        // longest at 600.
        const auto result = run("/wide.csv", "lrecl=256", c.statements);
        // Splitting changes the data, so the run ends with exit_data_changed even though every
        // statement ran.
        EXPECT_EQ(result.exit_status, qor_front::exit_data_changed) << result.err;
        EXPECT_TRUE(contains(result.err,
                             "WARNING: Lines longer than LRECL=256 were split into several records: 7 of them, the "
                             "longest 600 bytes (fileref F). For an exact copy use RECFM=S, or LRECL=600 or more.\n"))
            << result.err;
        EXPECT_TRUE(contains(result.err, "NOTE: 16 records")) << result.err;
    }
    // Only the first case writes split.csv.
    const std::string copy = file_text(root / "split.csv");
    // Each of the 16 records becomes an LF-ended line, including the last piece of the
    // unterminated 600-byte line.
    EXPECT_EQ(std::count(copy.begin(), copy.end(), '\n'), 16);
}

TEST_F(frontend_data_test, a_byte_copy_needs_no_warning_and_crlf_lines_are_noted) {
    const std::string crlf = "one\r\ntwo\r\n" + std::string(300, 'x') + "\r\n";
    arrange("dos.txt", crlf);
    // RECFM=S copies the bytes as they are: nothing to tell.
    auto result = run("/dos.txt", "lrecl=10", "read f to '" + local("bytes.txt") + "' recfm=s;");
    EXPECT_EQ(result.exit_status, qor_front::exit_success) << result.err;
    EXPECT_EQ(file_text(root / "bytes.txt"), crlf);
    EXPECT_FALSE(contains(result.err, "WARNING")) << result.err;
    EXPECT_FALSE(contains(result.err, "CR LF")) << result.err;

    // Lines into a local file lose their CR: one NOTE says so, the run succeeds.
    result = run("/dos.txt", "", "read f to '" + local("lines.txt") + "';");
    EXPECT_EQ(result.exit_status, qor_front::exit_success) << result.err;
    EXPECT_EQ(file_text(root / "lines.txt"), "one\ntwo\n" + std::string(300, 'x') + "\n");
    const std::string note = "NOTE: The remote lines end in CR LF; RECFM=V hands out lines without their ends, so " +
                             local("lines.txt") + " ends them in LF and is not a byte copy. RECFM=S gives a byte copy.\n";
    EXPECT_TRUE(contains(result.err, note)) << result.err;
    // Since contains is true, equal first and last positions mean the NOTE appears exactly once,
    // not once per line.
    EXPECT_EQ(result.err.find(note), result.err.rfind(note)) << result.err;

    // To standard output the lines are what was asked for.
    result = run("/dos.txt", "", "read f;");
    EXPECT_EQ(result.exit_status, qor_front::exit_success) << result.err;
    EXPECT_FALSE(contains(result.err, "CR LF")) << result.err;
}

TEST_F(frontend_data_test, a_last_line_without_its_line_end_is_noted_in_a_copy_of_lines) {
    arrange("tail.txt", "one\ntwo");
    const std::string note_start = "NOTE: The remote data ends without a line end";
    auto result = run("/tail.txt", "", "read f to '" + local("lines.txt") + "';");
    EXPECT_EQ(result.exit_status, qor_front::exit_success) << result.err;
    // The copy of lines gets an LF after "two", which the remote file lacked.
    EXPECT_EQ(file_text(root / "lines.txt"), "one\ntwo\n");
    const std::string note = note_start + " (1 of the files read); RECFM=V ends every line it hands out in LF, so " +
                             local("lines.txt") + " is not a byte copy. RECFM=S gives a byte copy.\n";
    EXPECT_TRUE(contains(result.err, note)) << result.err;
    EXPECT_EQ(result.err.find(note), result.err.rfind(note)) << result.err;

    const struct {
        const char* title;
        std::string remote;
        std::string statements;
    } quiet_cases[] = {
        {"a byte copy", "/tail.txt", "read f to '" + local("bytes.txt") + "' recfm=s;"},
        {"to standard output", "/tail.txt", "read f;"},
        {"every line ended", "/whole.txt", "read f to '" + local("whole.txt") + "';"},
    };
    // whole.txt is needed only by the third quiet case; arranging it after the first READ does not
    // affect that read.
    arrange("whole.txt", "one\ntwo\n");
    for (const auto& c : quiet_cases) {
        SCOPED_TRACE(c.title);
        result = run(c.remote, "", c.statements);
        EXPECT_EQ(result.exit_status, qor_front::exit_success) << result.err;
        // None of these may give the missing-line-end NOTE: a byte copy keeps the bytes, standard
        // output is not a copy, and whole.txt ends in LF.
        EXPECT_FALSE(contains(result.err, note_start)) << result.err;
    }
    // The byte copy keeps the missing final LF.
    EXPECT_EQ(file_text(root / "bytes.txt"), "one\ntwo");
}

TEST_F(frontend_data_test, a_write_that_pads_records_warns_and_exits_6) {
    // With RECFM=F and LRECL=4, 'abcd' fills a record, 'ab' becomes "ab  " and '' becomes four
    // blanks. The result is 12 bytes with no line ends and 2 records padded.
    auto result = run("/fixed.txt", "recfm=f lrecl=4", "write f lines 'abcd' 'ab' '';");
    EXPECT_EQ(result.exit_status, qor_front::exit_data_changed) << result.err;
    EXPECT_EQ(file_text(root / "remote" / "fixed.txt"), "abcdab      ");
    EXPECT_TRUE(contains(result.err,
                         "WARNING: Records shorter than LRECL=4 were padded with blanks to 4 bytes, as RECFM=F writes "
                         "them: 2 of them (fileref F). RECFM=V or RECFM=S writes lines as they are.\n"))
        << result.err;

    // Lines that fill LRECL are written as they are.
    result = run("/fixed.txt", "recfm=f lrecl=4", "write f lines 'abcd' 'efgh';");
    EXPECT_EQ(result.exit_status, qor_front::exit_success) << result.err;
    EXPECT_FALSE(contains(result.err, "WARNING")) << result.err;
}

TEST_F(frontend_data_test, a_failed_statement_decides_the_exit_status_over_a_split_line) {
    arrange("wide.csv", wide_csv());
    // At LRECL=100 each 470-byte line splits into five records, so the first READ warns. The
    // second READ names a fileref that was never assigned, so it fails.
    const auto result = run("/wide.csv", "lrecl=100", "read f; read nope;");
    EXPECT_NE(result.exit_status, qor_front::exit_success) << result.err;
    // The failure's status wins over the split: the exit is neither success nor exit_data_changed,
    // though the warning is still printed.
    EXPECT_NE(result.exit_status, qor_front::exit_data_changed) << result.err;
    EXPECT_TRUE(contains(result.err, "WARNING: Lines longer than LRECL=100")) << result.err;
}

}  // namespace
}  // namespace qor_test
