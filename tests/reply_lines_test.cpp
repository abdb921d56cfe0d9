// The line rules of the client's printout that decide where a reply ends:
// only the client's own prompt, alone at the start of the last line, ends
// it. They are internal to the library, so the test compiles their source.
#include "client/reply_lines.cpp"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr std::string_view prompt = "PSFTP> ";

struct prompt_case {
    const char* label;
    std::string upper_text;
    bool ends_with_prompt;
};

TEST(reply_lines, the_reply_ends_only_at_the_prompt_alone_on_the_last_line) {
    const prompt_case cases[] = {
        {"the prompt alone", "PSFTP> ", true},
        {"after a line", "REMOTE DIRECTORY IS NOW /X\r\nPSFTP> ", true},
        {"after a carriage return", "\rPSFTP> ", true},
        {"after a refusal naming sftp>", "/SFTP>/MISSING.TXT: OPEN FOR READ: NO SUCH FILE OR DIRECTORY\r\nPSFTP> ", true},
        {"a refusal naming sftp>, prompt not yet read", "/SFTP>/MISSING.TXT: OPEN FOR READ: NO SUCH FILE OR DIRECTORY\r\n",
         false},
        {"the refusal cut inside the name", "/SFTP> ", false},
        {"a deeper name", "/AB/SFTP> ", false},
        {"bytes before the prompt", "XPSFTP> ", false},
        {"bytes after the prompt", "PSFTP> X", false},
        {"another client's prompt", "SFTP> ", false},
        {"the prompt without its blank", "PSFTP>", false},
        {"the prompt cut short", "PSFT", false},
        {"nothing", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(qor::ends_with_prompt(c.upper_text, prompt), c.ends_with_prompt);
    }
}

TEST(reply_lines, a_line_is_an_echoed_command_only_when_it_begins_with_the_prompt) {
    const struct {
        std::string line;
        bool echoed;
    } cases[] = {
        {"PSFTP> CD \"/X\"", true},
        {"\rPSFTP> LS", true},
        {"/SFTP>/MISSING.TXT: OPEN FOR READ: NO SUCH FILE OR DIRECTORY", false},
        {"/AB/SFTP>/X: NO SUCH FILE OR DIRECTORY", false},
        {"MKDIR /SFTP>/A: NO SUCH FILE OR DIRECTORY", false},
        {"XSFTP> GET", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(qor::is_prompt_line(c.line, prompt), c.echoed);
    }
}

}  // namespace

namespace {

struct echo_case {
    const char* label;
    std::string line;
    std::string command;
    bool echo;
};

// sftp's line editor echoes each command; with an xterm-like terminal a line
// that reaches the last column is echoed with a blank and a backspace where
// it wraps. Such an echo is still the command; any other change is not.
TEST(reply_lines, an_echo_is_the_command_as_sent_once_the_editors_wraps_are_undone) {
    const std::string get = "get -- \"a long name that reaches the edge of the terminal.txt\" \"/tmp/qortemp/t1\"";
    std::string wrapped = get;
    wrapped.insert(73, " \b");
    std::string wrapped_twice = wrapped;
    wrapped_twice.insert(20, " \b");
    const echo_case cases[] = {
        {"as sent", get, get, true},
        {"with its line end", get + "\r", get, true},
        {"other letter case", "GET -- \"A LONG NAME THAT REACHES THE EDGE OF THE TERMINAL.TXT\" \"/TMP/QORTEMP/T1\"", get,
         true},
        {"wrapped once", wrapped, get, true},
        {"wrapped twice", wrapped_twice, get, true},
        {"a byte dropped, as for a name that is not UTF-8", "get -- \".txt\" \"/tmp/x\"", "get -- \"\xff.txt\" \"/tmp/x\"",
         false},
        {"a byte changed", "get -- \"b.txt\" \"/tmp/x\"", "get -- \"a.txt\" \"/tmp/x\"", false},
        {"a byte more in front", "xget -- \"a.txt\"", "get -- \"a.txt\"", false},
        {"a blank where the wrap's backspace is missing", "get -- \"a .txt\"", "get -- \"a.txt\"", false},
        {"the prompt in front", "sftp> get x", "get x", false},
        {"nothing sent", "get x", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(qor::is_echo_of(c.line, c.command), c.echo);
    }
}

}  // namespace
