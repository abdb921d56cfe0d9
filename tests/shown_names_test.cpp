// Names from outside never reach the terminal as they came: in every NOTE,
// WARNING and ERROR line, from the host's catalog, log and status lines, the
// module's own texts and the front end's reports, a TAB, CR, LF, ESC or
// other control byte is shown as \t, \r, \n, \x1b.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "assign/message_text.h"
#include "host/host.h"
#include "host/shown_text.h"
#include "tests/frontend_runner.h"
#include "tests/support/stand_in_fixture.h"

namespace qor_test {
namespace {

namespace fs = std::filesystem;

// A host message argument ends at a NUL (some senders count it), so the NUL
// is tried only where a name is escaped whole.
const std::string hostile = "a\tb\rc\x1b[2Jd\x7f\x01" "e";
const std::string hostile_shown = "a\\tb\\rc\\x1b[2Jd\\x7f\\x01e";

bool has_control_byte(const std::string& text, bool line_feeds_allowed) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\n' && line_feeds_allowed) continue;
        if (byte < 0x20 || byte == 0x7F) return true;
    }
    return false;
}

TEST(shown_names, the_module_and_the_host_write_control_bytes_alike) {
    const std::string with_nul = hostile + std::string(1, '\0') + "\n";
    qor::message_text text;
    text.add("name ").add_name(with_nul);
    EXPECT_EQ(text.view(), "name " + hostile_shown + "\\0\\n");
    EXPECT_EQ(qor_host::escape_control_bytes(with_nul), hostile_shown + "\\0\\n");
    // UTF-8 and other bytes above 0x7f pass as they are.
    EXPECT_EQ(qor_host::escape_control_bytes("caf\xc3\xa9 \xff"), "caf\xc3\xa9 \xff");
}

class host_lines : public ::testing::Test {
protected:
    const qor::host_routines& routines() { return *host.context()->routines; }
    qor_host::host host;
};

// Each kind of line the host keeps and prints, with a hostile argument.
TEST_F(host_lines, every_kind_of_line_shows_control_bytes_escaped) {
    const qor::message_arg arg{hostile.data(), static_cast<std::int32_t>(hostile.size())};
    const struct {
        const char* title;
        std::function<void()> report;
        std::string line;
    } cases[] = {
        {"catalog message", [&] { routines().host_catalog_message(566, 139, 1, &arg); },
         "ERROR: The SFTP request failed for " + hostile_shown + "."},
        {"log line", [&] { routines().host_log_text("NOTE: listed %s here", 1, &arg); },
         "NOTE: listed " + hostile_shown + " here"},
        {"status with the module's own text",
         [&] {
             routines().host_set_message_args(1, &arg);
             host.report_status(0x80000805);
         },
         "ERROR: " + hostile_shown},
        {"status of an unknown code with its text",
         [&] {
             routines().host_set_message_args(1, &arg);
             host.report_status(0x80ABCDEF);
         },
         "ERROR: The access method returned status 0x80ABCDEF. " + hostile_shown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        host.clear_messages();
        c.report();
        ASSERT_EQ(host.messages().size(), 1u);
        EXPECT_EQ(host.messages()[0].text, c.line);
    }
}

// The client's output (DEBUG) keeps its line breaks, each line a NOTE of its
// own; everything else in it is escaped.
TEST_F(host_lines, client_output_is_one_note_per_line) {
    const struct {
        std::string output;
        std::string lines;
    } cases[] = {
        {"Listing directory /d\r\nx\x1b[31m\ty\r\npsftp> ", "NOTE: Listing directory /d\nNOTE: x\\x1b[31m\\ty\nNOTE: psftp> "},
        {"one line\r\n", "NOTE: one line"},
        {"cr\ronly", "NOTE: cr\\ronly"},
        {"\r\n\r\nafter blank lines", "NOTE: \nNOTE: \nNOTE: after blank lines"},
        {"", "NOTE: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        host.clear_messages();
        const qor::message_arg arg{c.output.data(), static_cast<std::int32_t>(c.output.size())};
        routines().host_catalog_message(566, 16, 1, &arg);
        ASSERT_EQ(host.messages().size(), 1u);
        EXPECT_EQ(host.messages()[0].text, c.lines);
    }
}

// A remote name with a TAB, an ESC and a CR in it: the module refuses to
// send it to the client and names it escaped, in the host's notation.
class module_names : public client_test {};

TEST_F(module_names, a_refused_remote_name_is_shown_escaped) {
    ASSERT_EQ(assign("F", "/home/u/bad\t\x1b[31m\r.txt"), 0u);
    opened o = open("F", qor::open_input);
    EXPECT_NE(o.status, 0u);
    EXPECT_NE(failure_text().find("\"bad\\t\\x1b[31m\\r.txt\" holds a line end"), std::string::npos) << failure_text();
    host->report_status(o.status, "F");
    for (const auto& message : host->messages()) EXPECT_FALSE(has_control_byte(message.text, true)) << message.text;
    EXPECT_NE(host->messages().back().text.find("\"bad\\t\\x1b[31m\\r.txt\""), std::string::npos)
        << host->messages().back().text;
    EXPECT_EQ(host->deassign("F"), 0u);
    expect_no_leak();
}

// The front end's own lines: the remote path of an assignment, a local name
// that cannot be written, a fileref's path in a failure.
TEST(frontend_names, the_front_end_shows_names_escaped) {
    const auto run = run_program("filename f sftp '/in\tbox/\x1b[2Jx.txt' host='h';\n"
                                 "read f to '/nonexistent\x1b]0;title\x07/out\r.txt';\n"
                                 "filename f clear;");
    EXPECT_EQ(run.exit_status, 1) << run.err;
    EXPECT_FALSE(has_control_byte(run.err, true)) << run.err;
    EXPECT_NE(run.err.find("remote path /in\\tbox/\\x1b[2Jx.txt"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("cannot create a file in /nonexistent\\x1b]0;title\\x07"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace qor_test
