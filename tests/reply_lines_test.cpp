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
