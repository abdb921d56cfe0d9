// A password given with -pw never reaches a shown line: the host's masking
// of messages and of program text, and the module's masking of what the
// client prints, all reading the value as the launcher hands it to psftp.
#include "host/password_mask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/wide_command_line.h"
#include "tests/support/stand_in_fixture.h"

namespace qor_test {
namespace {

// One row of a masking table: a title that SCOPED_TRACE shows when a row fails, the input text,
// and the exact text expected back.
struct mask_case {
    const char* title;
    std::string text;
    std::string shown;
};

// The whole launcher word is masked, quotes included. In "options='-pw abc' x=-pw def", the
// launcher reads abc' as one word, so the closing quote goes under the mask too. "-pwfile" and
// "s3cret-pw" are left alone, and so is a -pw with no value.
TEST(password_mask, messages_and_command_lines_show_the_mask_for_the_whole_value) {
    const std::vector<mask_case> cases = {
        {"plain", "psftp -pw hunter2 -batch u@h", "psftp -pw **** -batch u@h"},
        {"at the end", "psftp -pw hunter2", "psftp -pw ****"},
        {"tab and blanks", "psftp -pw\t \thunter2 u@h", "psftp -pw\t \t**** u@h"},
        {"double quoted with blanks", "p -pw \"my secret\" h", "p -pw **** h"},
        {"doubled quote inside a group", "p -pw \"a\"\"b c\" h", "p -pw **** h"},
        {"group in the middle of a word", "p -pw ab\"c d\"e h", "p -pw **** h"},
        {"single quoted as a shell writes it", "psftp -l u -pw 'my secret' h", "psftp -l u -pw **** h"},
        {"empty group", "p -pw \"\" h", "p -pw **** h"},
        {"two passwords", "-pw one x -pw two", "-pw **** x -pw ****"},
        {"after a quote or =", "options='-pw abc' x=-pw def", "options='-pw **** x=-pw ****"},
        {"not an option inside a word", "s3cret-pw is here", "s3cret-pw is here"},
        {"-pw without a value", "p -pw", "p -pw"},
        {"-pwfile is another option", "p -pwfile f", "p -pwfile f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(qor_host::mask_passwords(c.text), c.shown);
    }
}

// The value masked is exactly the word the launcher hands the client.
TEST(password_mask, the_masked_span_is_the_word_the_launcher_passes) {
    // Each line splits into four words, p, -pw, the value and h, so words[2] is the value the
    // launcher passes. For "p -pw \"a\"\"b c\" h", words[2] is a"b c. The span must cover "a""b c"
    // so that splitting it again gives that same word. The text after the span must be exactly "
    // h", so the span neither stops short nor takes the blank.
    for (const std::string line : {"p -pw \"a\"\"b c\" h", "p -pw x\"y z\"\"\"w h", "p -pw plain h"}) {
        SCOPED_TRACE(line);
        const auto words = qor_host::split_command_line(line);
        ASSERT_EQ(words.size(), 4u);
        const auto spans = qor_host::password_spans(line);
        ASSERT_EQ(spans.size(), 1u);
        EXPECT_EQ(qor_host::split_command_line(line.substr(spans[0].begin, spans[0].end - spans[0].begin)),
                  std::vector<std::string>{words[2]});
        EXPECT_EQ(line.substr(spans[0].end), " h");
    }
}

// Statement strings are read before the launcher's own quoting. In "options='-pw a''b c'", the
// doubled '' stands for one quote, so the masked span is a''b and " c'" stays shown. In "%let p =
// -pw ;", the semicolon ends the statement before any value, so the later 'SAFE' is not taken for
// a password.
TEST(password_mask, program_text_is_read_with_its_own_quoting) {
    const std::vector<mask_case> cases = {
        {"single-quoted option", "filename f sftp '/x' options='-pw SECRET -P 22';",
         "filename f sftp '/x' options='-pw **** -P 22';"},
        {"double-quoted option", "options=\"-pw SECRET\" lrecl=1", "options=\"-pw ****\" lrecl=1"},
        {"launcher group with a doubled quote", "options='-pw \"a\"\"b c\" -v'", "options='-pw **** -v'"},
        {"doubled statement quote inside the value", "options='-pw a''b c'", "options='-pw **** c'"},
        {"doubled double quotes in a double-quoted string", "options=\"-pw \"\"x y\"\"\" z",
         "options=\"-pw ****\" z"},
        {"value at the end of the string", "options='-pw SECRET' user='u'", "options='-pw ****' user='u'"},
        {"in a %let, unquoted", "%let p = -pw SECRET;\nread f;", "%let p = -pw ****;\nread f;"},
        {"in a %let, before a string", "%let p = -pw 'SECRET';", "%let p = -pw '****';"},
        {"a comment is not read", "/* -pw 'x */ options='-pw S'", "/* -pw 'x */ options='-pw ****'"},
        {"the statement's end stops the wait", "%let p = -pw ;\necho 'SAFE';", "%let p = -pw ;\necho 'SAFE';"},
        {"over two lines", "filename f sftp '/x'\n  options='-P 22\n -pw \tSECRET';",
         "filename f sftp '/x'\n  options='-P 22\n -pw \t****';"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(qor_host::mask_program_passwords(c.text), c.shown);
    }
}

// The module masks a -pw value wherever the client's output shows it; a
// value with a doubled quote is the launcher's word, quote and blank kept.
class module_password_test : public client_test {};

// The canned listing holds s3"cr3t w0rd, which is the launcher's word for the option value
// "s3""cr3t w0rd", so the client output carries the value with its quote and blank.
TEST_F(module_password_test, a_value_with_a_doubled_quote_is_masked_in_the_client_output) {
    fake.canned("ls", "Listing directory /home/u\r\nthe words s3\"cr3t w0rd are here\r\npsftp> ", 1);
    ASSERT_EQ(assign_with("F", "/home/u/x",
                          "path='" + fake_client::program() + "' host='q9' user='u' ls debug options='-pw \"s3\"\"cr3t w0rd\"'"),
              0u);
    opened listing = open("F", qor::open_input);
    ASSERT_EQ(listing.status, 0u) << failure_text();
    EXPECT_EQ(close(listing.context), 0u);

    // The client gets -pwfile in second place instead of the value. "cr3t" occurs only inside the
    // password, so its absence from every argument and from all reported text shows the value
    // never appeared. The listing line must still appear with the mask in the value's place.
    const std::vector<std::string> arguments = host->kernel().last_arguments();
    ASSERT_GE(arguments.size(), 3u);
    EXPECT_EQ(arguments[1], "-pwfile");  // the client reads it from a file
    for (const std::string& argument : arguments) EXPECT_EQ(argument.find("cr3t"), std::string::npos) << argument;
    const std::string reported = everything_reported();
    EXPECT_EQ(reported.find("cr3t"), std::string::npos) << reported;
    EXPECT_NE(reported.find("the words ******** are here"), std::string::npos) << reported;
    // Deassigning must come before the leak check, so that the check sees everything the
    // assignment held released.
    EXPECT_EQ(host->deassign("F"), 0u);
    expect_no_leak();
}

}  // namespace
}  // namespace qor_test
