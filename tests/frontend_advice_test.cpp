// What `qor` tells before and around a login, with the stand-in client: the
// warnings at assignment (a psftp key path with "~", an LS path whose last
// part is not listed) and the client's DEBUG output in whole lines.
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

// Counts occurrences that do not overlap: each search resumes just past the previous match, so
// "aaaa" holds "aa" twice, not three times.
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// Each case is one FILENAME statement with no READ or WRITE after it, so any warning comes from
// the assignment itself. The case gives the exact warning that must reach standard error, or an
// empty string for none.
TEST(frontend_advice, assignments_that_would_go_wrong_quietly_are_warned_about) {
    const std::string stand_in = "path='" + fake_client::program() + "' host=h user=u";
    const struct {
        const char* title;
        std::string statement;
        std::string warning;  // empty: no warning at all
    } cases[] = {
        {"psftp key path with ~/", "filename f sftp '/x.txt' " + stand_in + " options='-P 22 -i ~/.ssh/qor.ppk'",
         "WARNING: psftp does not expand ~ in OPTIONS: it looks for a file named \"~/.ssh/qor.ppk\" as written, and "
         "will not find it. Write the full path: /home/ann/.ssh/qor.ppk.\n"},
        {"psftp key path with ~user", "filename f sftp '/x.txt' " + stand_in + " optionsx='-i ~bob/k.ppk'",
         "WARNING: psftp does not expand ~ in OPTIONS: it looks for a file named \"~bob/k.ppk\" as written, and will "
         "not find it. Write the full path.\n"},
        {"sftp expands ~ itself", "filename f sftp '/x.txt' path='/usr/bin/sftp' host=h options='-i ~/.ssh/k'", ""},
        {"a full key path", "filename f sftp '/x.txt' " + stand_in + " options='-i /home/ann/k.ppk'", ""},
        {"LS of a directory without its /", "filename f sftp '/data/in' ls " + stand_in,
         "WARNING: LS lists the directory part of its path, /data/; the last part \"in\" is not used. To list the "
         "directory in, end the path with \"/\": '/data/in/'.\n"},
        {"LS with a wildcard", "filename f sftp '/data/*.csv' lsa " + stand_in,
         "WARNING: LS lists the directory part of its path, /data/, and applies no pattern: \"*.csv\" is not used. "
         "To list the names that match it, write the path '/data/' with LSFILE='*.csv'.\n"},
        {"LS of a directory", "filename f sftp '/data/in/' ls " + stand_in, ""},
        {"a file without LS", "filename f sftp '/data/in' " + stand_in, ""},
        {"an MGET list", "filename f sftp ('a' 'b') mget cd='/data' " + stand_in, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // The client's HOME is /home/ann/. The expected psftp advice joins it with .ssh/qor.ppk as
        // /home/ann/.ssh/qor.ppk, with a single slash. The ~bob case gets no full path, because
        // ~bob is not that HOME.
        const auto run = run_program(c.statement + ";", {"--client-env", "HOME=/home/ann/"});
        // A warning does not fail the run: every case, warned or not, must exit 0.
        EXPECT_EQ(run.exit_status, 0) << run.err;
        // An empty expected warning demands no WARNING of any kind, not just the absence of one
        // text. A non-empty one is matched whole, trailing newline included.
        if (c.warning.empty())
            EXPECT_FALSE(contains(run.err, "WARNING")) << run.err;
        else
            EXPECT_TRUE(contains(run.err, c.warning)) << run.err;
        // Even where a warning is due, it must be given once and stand alone, not be repeated.
        EXPECT_LE(count_of(run.err, "WARNING"), 1u) << run.err;
    }
}

// The stand-in writes its replies in pieces of 3 bytes: DEBUG shows the
// client's lines whole all the same, each once.
TEST(frontend_advice, debug_output_comes_in_whole_lines) {
    // The process id keeps concurrent runs of the test binary apart. The remove_all clears
    // whatever an earlier process with the same id left behind.
    const fs::path root = fs::temp_directory_path() / ("qor-frontend-advice-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "data");
    // The temporary stream is flushed and closed at the end of this statement, before qor starts.
    std::ofstream(root / "data" / "a.txt") << "alpha\n";
    const auto run = run_program(
        "filename f sftp '/data/a.txt' path='" + fake_client::program() + "' host=h user=u debug; read f;", {},
        {{"FAKE_PSFTP_ROOT", root.string()}, {"FAKE_PSFTP_CHUNKS", "3"}});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    // The file's content reaches standard output unchanged, while the client's lines go to
    // standard error.
    EXPECT_EQ(run.out, "alpha\n");
    // The client's line must be put back together from 3-byte pieces and shown exactly once: not
    // lost, split or doubled.
    EXPECT_EQ(count_of(run.err, "NOTE: Remote working directory is /\n"), 1u) << run.err;
    // No line of the client's output is a piece of one.
    std::size_t start = 0;
    // Walks standard error one LF-ended line at a time; any text after the last LF is not
    // examined.
    for (std::size_t end = run.err.find('\n'); end != std::string::npos; end = run.err.find('\n', start)) {
        const std::string line = run.err.substr(start, end - start);
        // "NOTE: " is 6 bytes, so a NOTE line of at most 9 bytes carries at most 3 bytes of client
        // output. That is the size of one piece, so such a line would be a piece shown on its own.
        EXPECT_FALSE(line.size() <= 9 && line.rfind("NOTE: ", 0) == 0) << line;
        start = end + 1;
    }
    // Only EXPECT checks come before this line, so the cleanup runs even when one of them fails.
    fs::remove_all(root);
}

// d(member, ext) takes the extension into the remote name only with FILEEXT:
// without it, the statement says so before the member is opened.
TEST(frontend_advice, a_member_extension_without_fileext_is_named_as_unused) {
    fake_client fake;
    // The only remote file is report.txt; no file named plain "report" exists.
    fake.write_remote("/data/report.txt", "r\n");
    const std::string stand_in = "path='" + fake_client::program() + "' host=h user=u";
    const std::string warning =
        "WARNING: The extension \"txt\" of D(report, txt) is not used: fileref D was assigned without FILEEXT, so "
        "the member is the remote file \"report\". Assign it with FILEEXT for \"report.txt\".\n";
    // Without FILEEXT, D(report, txt) means the remote file "report", which is absent, so this
    // READ must fail.
    auto run = run_program("filename d sftp '/data' dir " + stand_in + "; read d(report, txt);", {},
                           {{"FAKE_PSFTP_ROOT", fake.root()}});
    EXPECT_NE(run.exit_status, 0) << run.err;
    EXPECT_TRUE(contains(run.err, warning)) << run.err;
    // The warning must come before the first ERROR, so the reason is read before the failed open.
    EXPECT_LT(run.err.find(warning), run.err.find("ERROR")) << run.err;

    // With FILEEXT, D(report, txt) and D(report.txt) name the same file, so its one line appears
    // twice on standard output.
    run = run_program("filename d sftp '/data' dir fileext " + stand_in + "; read d(report, txt); read d(report.txt);",
                      {}, {{"FAKE_PSFTP_ROOT", fake.root()}});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, "r\nr\n");
    EXPECT_FALSE(contains(run.err, "WARNING")) << run.err;
}

// A remote name with a line end can go to the client in no command: it is
// refused before any client starts, in the words the program gave it.
TEST(frontend_advice, names_no_command_can_carry_are_refused_before_the_login) {
    fake_client fake;
    const std::string launches = fake.scratch() + "/launches.log";
    const std::string stand_in = "path='" + fake_client::program() + "' host=h user=u";
    const struct {
        const char* title;
        std::string program;
        std::string error;
    } cases[] = {
        {"a path", "filename f sftp '/data/bad\rname.txt' " + stand_in + "; write f lines 'x';",
         "ERROR: The remote name \"/data/bad\\rname.txt\" holds a line end or a NUL byte, which no command of the "
         "SFTP client can carry.\nERROR: FILENAME F was not assigned (line 1).\n"},
        {"CD=", "filename f sftp 'x.txt' cd='/da\rta' " + stand_in + "; read f;",
         "ERROR: The remote name \"/da\\rta\" holds a line end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // Removed before each case, so a start during an earlier case cannot count against this
        // one.
        std::filesystem::remove(launches);
        const auto run = run_program(c.program, {},
                                     {{"FAKE_PSFTP_ROOT", fake.root()}, {"FAKE_PSFTP_LAUNCH_LOG", launches}});
        EXPECT_NE(run.exit_status, 0) << run.err;
        // The CR in the statement is shown escaped as \r in the message; the backslash in the
        // expected text is a literal one.
        EXPECT_TRUE(contains(run.err, c.error)) << run.err;
        // No name containing ".qor-", the form of qor's temporary names, may appear, which shows
        // no transfer was begun.
        EXPECT_FALSE(contains(run.err, ".qor-")) << run.err;
        EXPECT_FALSE(std::filesystem::exists(launches)) << "a client was started";
    }
}

// Advice that works as typed: known_hosts names a server on another port
// than 22 [HOST]:PORT, ssh-keyscan takes the port with -p, the file is the
// one OPTIONS gave ssh, and psftp is told of its -hostkey option.
TEST(frontend_advice, host_key_advice_names_the_port_and_the_option) {
    fake_client fake;
    const struct {
        const char* title;
        bool openssh;
        const char* switch_name;
        const char* options;
        std::string advice;
    } cases[] = {
        {"psftp, key not cached", false, "FAKE_PSFTP_REFUSE_HOST_KEY", "-P 2222 -batch",
         "ERROR: Or name the server's key in OPTIONS: -hostkey SHA256:... with the fingerprint the server's "
         "administrator confirms (psftp shows the one it was offered).\n"},
        {"sftp, key not known, port 2222", true, "FAKE_PSFTP_REFUSE_HOST_KEY", "-P 2222",
         "ERROR: Or fetch it with ssh-keyscan -p 2222 h >> ~/.ssh/known_hosts on a network path you trust"},
        {"sftp, key not known, port 22", true, "FAKE_PSFTP_REFUSE_HOST_KEY", "-P 22",
         "ERROR: Or fetch it with ssh-keyscan h >> ~/.ssh/known_hosts"},
        {"sftp, key changed, port 2222", true, "FAKE_PSFTP_CHANGED_HOST_KEY", "-P 2222",
         "replace the old key in known_hosts outside QOR (ssh-keygen -R '[h]:2222' removes it)."},
        {"sftp, key changed, no port", true, "FAKE_PSFTP_CHANGED_HOST_KEY", "",
         "replace the old key in known_hosts outside QOR (ssh-keygen -R 'h' removes it)."},
        // The file ssh was told to use is the one to change.
        {"sftp, key not known, a known_hosts file of its own", true, "FAKE_PSFTP_REFUSE_HOST_KEY",
         "-P 2222 -o UserKnownHostsFile=/etc/qor/known_hosts -o UserKnownHostsFile=/ignored",
         "ERROR: Or fetch it with ssh-keyscan -p 2222 h >> /etc/qor/known_hosts on a network path you trust"},
        {"sftp, key changed, a known_hosts file of its own", true, "FAKE_PSFTP_CHANGED_HOST_KEY",
         "-o userknownhostsfile=/etc/qor/known_hosts",
         "(ssh-keygen -R 'h' -f /etc/qor/known_hosts removes it)."},
        {"sftp, key not known, a quoted list of files", true, "FAKE_PSFTP_REFUSE_HOST_KEY",
         "-o UserKnownHostsFile=\"/a /b\"", "ERROR: Or fetch it with ssh-keyscan h >> ~/.ssh/known_hosts"},
        {"sftp, key not known, the word elsewhere", true, "FAKE_PSFTP_REFUSE_HOST_KEY",
         "-i /keys/UserKnownHostsFile=x", "ERROR: Or fetch it with ssh-keyscan h >> ~/.ssh/known_hosts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string program = c.openssh ? fake.openssh_program() : fake_client::program();
        // The READ forces a login, and that is where the host key check fails.
        const auto run = run_program("filename f sftp '/x.txt' path='" + program + "' host=h user=u options='" +
                                         c.options + "'; read f;",
                                     {}, {{"FAKE_PSFTP_ROOT", fake.root()}, {c.switch_name, "1"}});
        EXPECT_NE(run.exit_status, 0) << run.err;
        EXPECT_TRUE(contains(run.err, c.advice)) << run.err;
        // Once the client's own reason and the advice are shown, the generic lines about a client
        // that did not come up must be absent.
        EXPECT_FALSE(contains(run.err, "did not reach its first prompt")) << run.err;
        EXPECT_FALSE(contains(run.err, "could not be started or stopped answering")) << run.err;
    }
}

}  // namespace
}  // namespace qor_test
