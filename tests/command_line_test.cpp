// The client's command line and the settings of one use of a fileref, merged
// from the options given with the open and those of the assignment, seen
// through slot 11 against the stand-in client.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/stand_in_fixture.h"

namespace qor_test {
namespace {

using qor::status_code;
namespace status = qor::status;

// Fixture for these tests: on top of client_test's setup it makes the default client program
// reachable by the name psftp through the client's PATH, and runs each test from the scratch
// directory, restoring the previous working directory afterwards.
class command_line_test : public client_test {
protected:
    // The base SetUp runs first because fake.scratch() and host, used below, come from it.
    void SetUp() override {
        client_test::SetUp();
        // The default program "psftp.exe" is found as "psftp" on the
        // client's PATH, which here leads to the stand-in.
        const std::string bin = fake.scratch() + "/bin";
        // create_directories succeeds quietly if bin already exists, but create_symlink throws
        // std::filesystem::filesystem_error if bin/psftp is already there.
        std::filesystem::create_directories(bin);
        // The link is named "psftp" without ".exe", and that is what the launcher's first argument
        // shows in the expected argument vectors below.
        std::filesystem::create_symlink(fake_client::program(), bin + "/psftp");
        host->kernel().set_client_environment("PATH", bin);
        // A relative batch file name is found in the client's working
        // directory, which it takes from ours.
        std::ofstream(fake.scratch() + "/cmds.txt").put('\n');
        // getcwd returns null when the path does not fit the 4096-byte buffer, and then the setup
        // fails here. It never keeps a cut-short path for TearDown.
        ASSERT_NE(getcwd(previous_directory_, sizeof previous_directory_), nullptr);
        // From here on, relative names in the assignments, such as "cmds.txt" and "data.txt",
        // resolve inside scratch.
        ASSERT_EQ(chdir(fake.scratch().c_str()), 0);
    }
    // Undoes SetUp in reverse order: first the directory, then the base fixture.
    void TearDown() override {
        // EXPECT rather than ASSERT, so a failed chdir still lets the base TearDown run.
        EXPECT_EQ(chdir(previous_directory_), 0);
        client_test::TearDown();
    }

    // Every assignment here names a file without a directory part, so no cd
    // follows the launch and command_buffer still holds the command line.
    static std::string options(const std::string& extra) {
        // The short wait is put in front of every option string. For example, options("host='q9'")
        // gives "wait_milliseconds=N host='q9'", where N is short_wait_milliseconds. This is why
        // the settings table expects that wait unless a case sets its own.
        return "wait_milliseconds=" + std::to_string(short_wait_milliseconds) + " " + extra;
    }

    // Zero-filled, so the array is always a terminated string.
    char previous_directory_[4096] = {};
};

struct line_case {
    const char* label;
    // Options for assign_with; options() adds the wait in front of them.
    const char* assigned;
    // Options given with the open; an empty string gives none.
    const char* at_open;
    std::string line;                    // the command line, byte for byte
    std::vector<std::string> arguments;  // as the launcher split it
    bool batch_bit;                      // the batch bit governs the conversation
};

// The expected lines show a fixed field order: program, space, OPTIONS, space, OPTIONSX, space,
// then -b with the quoted batch file if one is set, then user@host or the host alone. An empty
// field still keeps its space. For example, "psftp.exe   ann@q9" has three spaces because both
// option fields are empty.
TEST_F(command_line_test, each_form_of_the_command_line_is_composed_byte_for_byte) {
    const std::vector<line_case> cases = {
        {"batch file without user: the account given in OPTIONS",
         "batchfile='cmds.txt' host='q9' options='-l u'",
         "",
         "psftp.exe -l u  -b \"cmds.txt\" q9",
         {"psftp", "-l", "u", "-b", "cmds.txt", "q9"},
         true},
        {"batch file with user",
         "batchfile='cmds.txt' host='q9' user='ann'",
         "",
         "psftp.exe   -b \"cmds.txt\" ann@q9",
         {"psftp", "-b", "cmds.txt", "ann@q9"},
         true},
        {"host only, the account given in OPTIONS",
         "host='q9' options='-l u'",
         "",
         "psftp.exe -l u  q9",
         {"psftp", "-l", "u", "q9"},
         false},
        {"user at open, host at assignment",
         "host='q9'",
         "user='ann'",
         "psftp.exe   ann@q9",
         {"psftp", "ann@q9"},
         false},
        {"OPTIONS at both: only the open's",
         "host='q9' user='ann' options='-v'",
         "options='-C'",
         "psftp.exe -C  ann@q9",
         {"psftp", "-C", "ann@q9"},
         false},
        {"OPTIONSX after OPTIONS",
         "host='q9' user='ann' options='-v' optionsx='-4'",
         "",
         "psftp.exe -v -4 ann@q9",
         {"psftp", "-v", "-4", "ann@q9"},
         false},
        {"BATCHFILE only at open: on the line, and its bit rules the talk",
         "host='q9' user='ann'",
         "batchfile='cmds.txt'",
         "psftp.exe   -b \"cmds.txt\" ann@q9",
         {"psftp", "-b", "cmds.txt", "ann@q9"},
         true},
        {"BATCHFILE at both: the open's",
         "host='q9' user='ann' batchfile='other.txt'",
         "batchfile='cmds.txt'",
         "psftp.exe   -b \"cmds.txt\" ann@q9",
         {"psftp", "-b", "cmds.txt", "ann@q9"},
         true},
        {"-b in the assignment's OPTIONS, replaced by the open's: no batch",
         "host='q9' user='ann' options='-b cmds.txt'",
         "options='-C'",
         "psftp.exe -C  ann@q9",
         {"psftp", "-C", "ann@q9"},
         false},
        {"the open's flags replace the assignment's, the batch bit follows the line",
         "host='q9' user='ann' batchfile='cmds.txt'",
         "debug",
         "psftp.exe   -b \"cmds.txt\" ann@q9",
         {"psftp", "-b", "cmds.txt", "ann@q9"},
         true},
    };
    // Each case ends with close_and_deassign because the next case assigns the same fileref F.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(assign_with("F", "data.txt", options(c.assigned)), 0u) << failure_text();
        opened o = open_neither("F", c.at_open);
        ASSERT_EQ(o.status, 0u) << hex_status(o.status) << " " << everything_reported();
        ASSERT_NE(o.context, nullptr);
        // The text and the length below are checked separately, so both must match the table.
        EXPECT_EQ(command_line_of(o.context), c.line);
        // The stored length counts one byte more than the text. For "psftp.exe   ann@q9", 9 + 3 +
        // 6 = 18 bytes of text, command_length must be 19.
        EXPECT_EQ(o.context->command_length, static_cast<std::int32_t>(c.line.size()) + 1);
        // The launcher's split drops the quotes around the batch file name and the ".exe" of the
        // program. Runs of spaces yield no empty arguments.
        EXPECT_EQ(host->kernel().last_arguments(), c.arguments);
        // The bit follows the line actually composed. When the open's OPTIONS replace an
        // assignment's "-b cmds.txt", the bit is clear. When only the open's flags replace the
        // assignment's ("debug"), BATCHFILE stays and the bit stays set.
        EXPECT_EQ((o.context->option_flags & qor::option_batch) != 0, c.batch_bit);
        close_and_deassign(o, "F");
    }
    // Zero clients after the loop shows that each close_and_deassign ended its client.
    EXPECT_EQ(host->kernel().running_clients(), 0);
    expect_no_leak();
}

// One row of the precedence table for the settings of one use of F.
struct settings_case {
    const char* label;
    const char* assigned;
    const char* at_open;
    std::uint32_t request_format;  // the open request's record format
    // Expected wait_milliseconds in the context.
    std::int32_t wait;
    std::uint32_t record_format;
    // One value checked in four places: lrecl, lrecl_result, lrecl_inner and the open request's
    // record_length.
    std::int32_t lrecl;
    std::uint32_t flags;  // option bits expected (besides those the client session adds)
    // Expected byte_mode: 1 in every row except the one with NONBYTE.
    std::uint32_t byte_mode;
    // Defaults to 0, so rows without ENCODING can leave it out.
    std::uint32_t encoding_bit = 0;  // the open's encoding bit (0x800000) and the inner request's
};

// An open's value beats the assignment's, which beats the host default. RECFM from the options
// beats the open request's format, which beats V. Flags are replaced as a whole set, not merged:
// "debug fileext" at assignment with "lsa" at open leaves only option_lsa. A wait of 0 counts as
// not given at either level, so 0 at both gives qor::default_wait_milliseconds.
TEST_F(command_line_test, open_options_win_over_assignment_options_which_win_over_defaults) {
    // 132 differs from every LRECL the rows give (80, 40, 9), so a row expecting 132 proves the
    // host default was taken.
    host->settings().default_lrecl = 132;
    const std::vector<settings_case> cases = {
        {"defaults: V and the host's record length", "host='q9' user='u'", "", 0, short_wait_milliseconds,
         qor::recfm_variable, 132, 0, 1},
        {"the open request's format when no option gives one", "host='q9' user='u'", "", qor::recfm_stream,
         short_wait_milliseconds, qor::recfm_stream, 132, 0, 1},
        {"LRECL and RECFM at open win", "host='q9' user='u' lrecl=80 recfm=v", "lrecl=40 recfm=f", 0,
         short_wait_milliseconds, qor::recfm_fixed, 40, 0, 1},
        {"assignment LRECL when the open gives none", "host='q9' user='u' lrecl=80", "recfm=s", 0, short_wait_milliseconds,
         qor::recfm_stream, 80, 0, 1},
        {"WAIT_MILLISECONDS of 0 at open counts as not given", "host='q9' user='u'", "wait_milliseconds=0", 0,
         short_wait_milliseconds, qor::recfm_variable, 132, 0, 1},
        {"WAIT_MILLISECONDS of 0 everywhere means the default", "host='q9' user='u' wait_milliseconds=0",
         "wait_milliseconds=0", 0, qor::default_wait_milliseconds, qor::recfm_variable, 132, 0, 1},
        {"open-time flags replace the assignment's", "host='q9' user='u' debug fileext", "lsa", 0, short_wait_milliseconds,
         qor::recfm_variable, 132, qor::option_lsa, 1},
        {"assignment flags when the open has none", "host='q9' user='u' debug fileext", "lrecl=9", 0,
         short_wait_milliseconds, qor::recfm_variable, 9, qor::option_debug | qor::option_fileext, 1},
        {"NONBYTE at assignment only", "host='q9' user='u' nonbyte", "lrecl=9", 0, short_wait_milliseconds,
         qor::recfm_variable, 9, 0, 0},
        {"ENCODING at assignment sets the encoding bit", "host='q9' user='u' encoding=latin1", "", 0,
         short_wait_milliseconds, qor::recfm_variable, 132, 0, 1, qor::open_encoding},
        {"ENCODING at open sets the encoding bit", "host='q9' user='u'", "encoding=utf-8", 0, short_wait_milliseconds,
         qor::recfm_variable, 132, 0, 1, qor::open_encoding},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(assign_with("F", "data.txt", options(c.assigned)), 0u) << failure_text();
        opened o = open_neither("F", c.at_open, c.request_format);
        ASSERT_EQ(o.status, 0u) << hex_status(o.status) << " " << everything_reported();
        EXPECT_EQ(o.context->wait_milliseconds, c.wait);
        EXPECT_EQ(o.context->record_format, c.record_format);
        EXPECT_EQ(o.context->lrecl, c.lrecl);
        EXPECT_EQ(o.context->lrecl_result, c.lrecl);
        EXPECT_EQ(o.context->lrecl_inner, c.lrecl);
        EXPECT_EQ(o.request.record_length, c.lrecl);
        // option_ls is masked off; the row's flags name only the bits the options themselves
        // select.
        EXPECT_EQ(o.context->option_flags & ~qor::option_ls, c.flags);
        EXPECT_EQ(o.context->byte_mode, c.byte_mode);
        // The encoding bit and a nonzero encoding_id go together: both are set when ENCODING
        // appears at either level, and both are clear otherwise.
        EXPECT_EQ(o.context->open_flags & qor::open_encoding, c.encoding_bit);
        EXPECT_EQ(o.context->encoding_id != 0, c.encoding_bit != 0);
        close_and_deassign(o, "F");
    }
    expect_no_leak();
}

// Only RECFM=F together with the type word 0x01000000 gives 256. The same word with V, or another
// word with F, keeps the host's 132.
TEST_F(command_line_test, fixed_records_take_256_when_the_hosts_type_word_says_so) {
    struct type_case {
        const char* format;
        std::uint32_t type_word;
        std::int32_t lrecl;
    };
    host->settings().default_lrecl = 132;
    const std::vector<type_case> cases = {
        {"recfm=f", 0x01000000u, 256},
        {"recfm=f", 0x02000000u, 132},
        {"recfm=v", 0x01000000u, 132},
    };
    for (const auto& c : cases) {
        // std::to_string prints the type word in decimal, for example 16777216 for 0x01000000.
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.type_word));
        // The host setting carries over between rows, so each row sets its own before assigning.
        host->settings().default_lrecl_type = c.type_word;
        ASSERT_EQ(assign_with("F", "data.txt", options(std::string("host='q9' user='u' ") + c.format)), 0u);
        // No options are given at the open, so the RECFM comes from the assignment alone.
        opened o = open_neither("F");
        ASSERT_EQ(o.status, 0u) << failure_text();
        EXPECT_EQ(o.context->lrecl, c.lrecl);
        close_and_deassign(o, "F");
    }
    expect_no_leak();
}

// The options alone hold 4101 characters ("-" and 4100 'v'). The open must fail without returning
// a context, and its failure text must mention the command line.
TEST_F(command_line_test, a_command_line_that_does_not_fit_is_refused_and_nothing_starts) {
    const std::string long_options(4100, 'v');
    ASSERT_EQ(assign_with("F", "data.txt", options("host='q9' user='u' options='-" + long_options + "'")), 0u);
    opened o = open_neither("F");
    EXPECT_EQ(o.status, status::failed);
    EXPECT_EQ(o.context, nullptr);
    EXPECT_NE(failure_text().find("command line"), std::string::npos) << failure_text();
    // No launch: the line is refused before any client starts.
    EXPECT_EQ(host->kernel().launches(), 0);
    // The assignment itself stays valid, so its deassign still succeeds.
    EXPECT_EQ(host->deassign("F"), 0u);
    expect_no_leak();
}

// The first open succeeds, and with DEBUG the canned ls reply holding the password is echoed. The
// second open dies inside the real listing, so its last line is logged. Neither path may show the
// password; only "********" appears in its place.
TEST_F(command_line_test, a_password_on_the_command_line_never_reaches_a_message) {
    // The client's own output mentions the password: DEBUG echoes every
    // reply, and a client that dies has its last line logged.
    fake.set_start_directory("/home/u");
    // The file name starts with the password, so the real listing holds it inside a longer word;
    // "********-file" below shows that part is masked too.
    fake.write_remote("/home/u/s3cret-pw-file", "x\n");
    fake.canned(line_feed_probe_prefix, "Listing directory /home/u\r\npsftp> ");
    // An ls gets this reply, whose middle line holds the password as plain text for DEBUG to echo.
    fake.canned("ls", "Listing directory /home/u\r\nthe word s3cret-pw is here\r\npsftp> ", 1);
    // The real listing of the second "ls" is cut right before its prompt:
    // the header (26 bytes) and three 56-byte lines plus names and line ends.
    fake.set("FAKE_PSFTP_DIE", "ls:214");
    // DEBUG and ls come from the assignment; the password goes into OPTIONS through options(),
    // after the short wait.
    ASSERT_EQ(
        assign_with("F", "/home/u/x",
               "path='" + fake_client::program() + "' host='q9' user='u' ls debug " + options("options='-pw s3cret-pw'")),
        0u);
    opened echoed = open("F", qor::open_input);
    ASSERT_EQ(echoed.status, 0u) << failure_text();
    EXPECT_EQ(close(echoed.context), 0u);
    opened died = open("F", qor::open_input);
    EXPECT_EQ(died.status, status::failed);

    const std::vector<std::string> arguments = host->kernel().last_arguments();
    ASSERT_GE(arguments.size(), 3u);
    // -pwfile directly after the program shows that -pw and its value were taken out of OPTIONS.
    EXPECT_EQ(arguments[1], "-pwfile");  // the client itself was given it, in a file
    const std::string reported = everything_reported();
    // Not found anywhere in the report, including the file name that begins with it.
    EXPECT_EQ(reported.find("s3cret-pw"), std::string::npos) << reported;
    EXPECT_NE(reported.find("the word ******** is here"), std::string::npos) << reported;
    EXPECT_NE(reported.find("********-file"), std::string::npos) << reported;
    EXPECT_EQ(host->deassign("F"), 0u);
    expect_no_leak();
}

// A password given with -pw never stands on a command line: the client gets
// it in a file of the private TEMP directory, which is gone once the login
// is over, also when the login fails.
TEST_F(command_line_test, a_password_reaches_the_client_in_a_file_that_lives_through_the_login_only) {
    // The pid suffix makes the secret unique to this test process, so a match under /proc cannot
    // come from another run.
    const std::string secret = "s3cret-pw-" + std::to_string(::getpid());
    // Counts processes whose cmdline holds the secret. Entries under /proc without a readable
    // cmdline give an empty text and never match.
    const auto command_lines_holding = [&] {
        int found = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
            if (text.find(secret) != std::string::npos) ++found;
        }
        return found;
    };
    // Counts regular files under the host's temp directory that hold the secret. The error_code
    // overloads of the iterator's construction and is_regular_file report errors into ignored
    // instead of throwing.
    const auto temp_files_holding = [&] {
        int found = 0;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(host->temps().directory(), ignored)) {
            if (!entry.is_regular_file(ignored)) continue;
            std::ifstream file(entry.path(), std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            if (text.find(secret) != std::string::npos) ++found;
        }
        return found;
    };
    // Both outcomes are checked right after the open and before any close, so the password file
    // must already be gone when the login ends, even when it fails.
    for (const bool accepted : {true, false}) {
        SCOPED_TRACE(accepted ? "the password is accepted" : "the password is refused");
        fake_client own;
        own.set_start_directory("/home/u");
        own.write_remote("/home/u/data.txt", "x\n");
        own.ask_password(accepted ? secret : "another");
        own.apply(host->kernel());
        ASSERT_EQ(host->assign("F", "/home/u/data.txt",
                               "path='" + fake_client::program() + "' host='q9' user='u' " +
                                   options("options='-P 22 -pw \"" + secret + "\" -v'")),
                  0u);
        opened o = open("F", qor::open_input);
        EXPECT_EQ(o.status, accepted ? 0u : status::failed) << everything_reported();
        EXPECT_EQ(command_lines_holding(), 0);
        EXPECT_EQ(temp_files_holding(), 0);
        const std::vector<std::string> arguments = host->kernel().last_arguments();
        // program, -P, 22, -pwfile, the file path, -v, u@q9: the -pw pair is replaced in place by
        // -pwfile and its path, and the other options keep their order.
        ASSERT_EQ(arguments.size(), 7u);
        EXPECT_EQ(arguments[1], "-P");
        EXPECT_EQ(arguments[3], "-pwfile");
        EXPECT_EQ(arguments[5], "-v");
        // arguments[4] is the password file's path, checked after the open has returned.
        EXPECT_FALSE(std::filesystem::exists(arguments[4])) << "the password file is gone after the login";
        if (o.status == 0) {
            EXPECT_EQ(read_all(o.context), std::vector<std::string>{"x"});
            EXPECT_EQ(close(o.context), 0u);
        }
        EXPECT_EQ(host->deassign("F"), 0u);
        // Checked again after reading, close and deassign, so their messages are covered too.
        EXPECT_EQ(everything_reported().find(secret), std::string::npos) << everything_reported();
        // Cleared so that the next case's report holds only its own messages.
        host->clear_messages();
    }
    // Neither case leaves a temp assignment behind.
    EXPECT_EQ(host->temps().assigned(), 0);
    expect_no_leak();
}

// However often -pw is given, in OPTIONS or OPTIONSX, every one leaves the
// command line and the last password reaches the client in the file (as
// psftp itself would take the last). A -pw with no password after it in the
// options is refused: it would take the user and host for the password.
TEST_F(command_line_test, every_pw_leaves_the_command_line_and_a_pw_without_value_is_refused) {
    // after_file is what follows "-pwfile PATH". The size check adds 3 for the program, -pwfile
    // and the path; for example, "three times among others" gives 4 + 3 = 7 arguments.
    const struct {
        const char* title;
        std::string options;
        std::vector<std::string> after_file;  // the arguments after "-pwfile PATH"; empty: refused
    } cases[] = {
        {"twice in OPTIONS", "options='-pw one -pw two'", {"u@q9"}},
        {"in OPTIONS and in OPTIONSX", "options='-pw one' optionsx='-v -pw two'", {"-v", "u@q9"}},
        {"three times among others", "options='-pw one -P 22 -pw x' optionsx='-pw two -v'", {"-P", "22", "-v", "u@q9"}},
        {"the last one without its value", "options='-pw two -pw'", {}},
        {"the only one without its value, in OPTIONSX", "optionsx='-v -pw'", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        fake_client own;
        own.set_start_directory("/home/u");
        own.write_remote("/home/u/data.txt", "x\n");
        own.ask_password("two");
        own.apply(host->kernel());
        // Counted before the open, because the kernel keeps counting launches across cases.
        const int launches_before = host->kernel().launches();
        ASSERT_EQ(host->assign("F", "/home/u/data.txt",
                               "path='" + fake_client::program() + "' host='q9' user='u' " + options(c.options)),
                  0u);
        opened o = open("F", qor::open_input);
        // Read before the branch but used only in the accepted cases.
        const std::vector<std::string> arguments = host->kernel().last_arguments();
        if (c.after_file.empty()) {
            EXPECT_EQ(o.status, status::failed);
            EXPECT_NE(failure_text().find("has no password after it"), std::string::npos) << everything_reported();
            // The missing value is caught while the line is built, before any launch.
            EXPECT_EQ(host->kernel().launches(), launches_before) << "nothing was started";
        } else {
            EXPECT_EQ(o.status, 0u) << everything_reported();
            ASSERT_EQ(arguments.size(), c.after_file.size() + 3);
            // -pwfile sits where the first -pw stood; in every accepted case here that is directly
            // after the program.
            EXPECT_EQ(arguments[1], "-pwfile");
            EXPECT_EQ(std::vector<std::string>(arguments.begin() + 3, arguments.end()), c.after_file);
            if (o.status == 0) {
                EXPECT_EQ(close(o.context), 0u);
            }
        }
        EXPECT_EQ(host->deassign("F"), 0u);
        host->clear_messages();
    }
    EXPECT_EQ(host->temps().assigned(), 0);
    expect_no_leak();
}

// A password quoted for the launcher, "" inside its quotes standing for one
// quote, is masked whole in every line of the module's that repeats the
// client: the client's words about a refused cd or download, the reason an
// MGET file is skipped, a listed name left out. No DEBUG is needed for any
// of them.
TEST_F(command_line_test, a_quoted_password_is_masked_in_every_line_that_repeats_the_client) {
    // The secret holds a quote and a space. In the options it is written as "a""b c" inside
    // quotes, the doubled quote standing for one. Checking that "b c" is absent covers the part
    // after the quote.
    const std::string secret = "a\"b c";
    struct row {
        const char* label;
        std::string path;
        std::string extra;
        std::string canned_prefix;
        std::string canned_reply;
        bool opens;
    };
    // Each row's canned reply carries the secret in one line the module repeats. The first two
    // rows fail the open; the MGET and ls rows open and are read.
    const std::vector<row> rows = {
        {"a refused cd", "/home/u/d/x.txt", "", "cd",
         "Directory /home/u/" + secret + ": no such file or directory\r\npsftp> ", false},
        {"a refused download", "/home/u/x.txt", "", "get",
         "/home/u/" + secret + ": open for read: no such file or directory\r\npsftp> ", false},
        {"an MGET file skipped", "(x.txt y.txt)", "mget cd='/home/u'", "get \"x.txt\"",
         "/home/u/" + secret + ".txt: open for read: permission denied\r\npsftp> ", true},
        {"a listed name left out", "/home/u/x", "ls", "ls",
         "Listing directory /home/u\r\n-rw-r--r--    1 u        g               0 Jan  1 00:00 " + secret +
             "\rz\r\n-rw-r--r--    1 u        g               0 Jan  1 00:00 y.txt\r\npsftp> ",
         true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        fake_client own;
        prepare(own, [&](fake_client& f) {
            f.write_remote("/home/u/y.txt", "y\n");
            f.canned(r.canned_prefix, r.canned_reply, 1);
        });
        // Cleared before the assign, so the report holds only this row's messages.
        host->clear_messages();
        ASSERT_EQ(host->assign("F", r.path,
                               client_options(r.extra + " options='-pw \"a\"\"b c\"'", short_wait_milliseconds)),
                  0u);
        opened o = open("F", qor::open_input);
        // Only success or failure is compared, not a particular status.
        EXPECT_EQ(o.status == 0, r.opens) << everything_reported();
        if (o.status == 0) {
            // Reading drives the MGET and ls rows to the point where the skipped file or the
            // left-out name is reported.
            read_records(o.context);
            EXPECT_EQ(close(o.context), 0u);
        }
        const auto arguments = host->kernel().last_arguments();
        // -pwfile is among the arguments in every row, so the secret never stands on the command
        // line.
        EXPECT_NE(std::find(arguments.begin(), arguments.end(), "-pwfile"), arguments.end());
        const std::string reported = everything_reported();
        EXPECT_EQ(reported.find("b c"), std::string::npos) << reported;
        // At least one mask appears, so the client's words were reported masked rather than left
        // out.
        EXPECT_NE(reported.find("********"), std::string::npos) << reported;
        EXPECT_EQ(host->deassign("F"), 0u);
    }
    expect_no_leak();
}

}  // namespace
}  // namespace qor_test
