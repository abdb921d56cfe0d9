// Names reach the client as exactly themselves, against the stand-in (which
// reads command words as psftp does): every command that sends a name (get,
// put, cd, mkdir, ls) writes it through psftp's quoting, including names
// made of quotes, and a path that names a directory is refused plainly.
#include <string>
#include <vector>

#include "tests/directory_fixture.h"

namespace qor_test {
namespace {

namespace status = qor::status;

class quoting_test : public directory_test_base {
protected:
    void SetUp() override {
        directory_test_base::SetUp();
        fake.set_start_directory("/home/u");
        fake.make_remote_directory("/home/u/q");
        fake.apply(host->kernel());
    }
};

struct name_case {
    std::string name;
    std::string word;  // how the name stands in the commands
};

const std::vector<name_case>& awkward_names() {
    static const std::vector<name_case> names = {
        {"\"", "\"\""},
        {"\"\"", "\"\"\"\""},
        {"\"a", "\"\"\"a\""},
        {"a\"", "\"a\"\"\""},
        {"a\"\"b", "\"a\"\"\"\"b\""},
        {"my file.txt", "\"my file.txt\""},
        {"-x", "\"-x\""},
        {"x[1].txt", "\"x[1].txt\""},
        {" lead", "\" lead\""},
    };
    return names;
}

// Each name is written (put at close) and read back (get at open) through a
// fileref of its own; the remote file has exactly that name.
TEST_F(quoting_test, every_name_is_written_and_read_back_under_exactly_its_name) {
    for (const name_case& c : awkward_names()) {
        SCOPED_TRACE(c.name);
        const std::string remote = "/home/u/q/" + c.name;
        ASSERT_EQ(assign("F", remote), 0u);
        opened out = open("F", qor::open_output);
        ASSERT_EQ(out.status, 0u) << failure_text();
        EXPECT_EQ(write(out.context, "content of " + c.name), 0u);
        EXPECT_EQ(close(out.context), 0u) << failure_text();
        EXPECT_EQ(fake.read_remote(remote), "content of " + c.name + "\n");

        fake.clear_log();
        opened in = open("F", qor::open_input);
        ASSERT_EQ(in.status, 0u) << failure_text();
        EXPECT_EQ(read_records(in.context).records, std::vector<std::string>{"content of " + c.name});
        EXPECT_EQ(close(in.context), 0u);
        const auto got = commands_starting("get ");
        ASSERT_EQ(got.size(), 1u);
        const std::string option_end = c.name[0] == '-' ? "-- " : "";
        EXPECT_EQ(got[0].rfind("get " + option_end + c.word + " \"", 0), 0u) << got[0];
        EXPECT_EQ(host->deassign("F"), 0u);
    }
    expect_nothing_left_open();
    expect_no_leak();
}

// cd and mkdir: a NEW directory named by quotes is made and entered; ls: an
// LSFILE made of a quote lists that file; the probe of a link named by a
// quote enters exactly it.
TEST_F(quoting_test, cd_mkdir_ls_and_the_probe_send_names_whole) {
    ASSERT_EQ(assign("N", "/home/u/q/\"\"/new.txt", "new"), 0u);
    opened made = open("N", qor::open_output);
    ASSERT_EQ(made.status, 0u) << failure_text();
    EXPECT_EQ(write(made.context, "x"), 0u);
    EXPECT_EQ(close(made.context), 0u) << failure_text();
    EXPECT_EQ(fake.read_remote("/home/u/q/\"\"/new.txt"), "x\n");
    EXPECT_EQ(commands_starting("mkdir "), std::vector<std::string>{"mkdir \"/home/u/q/\"\"\"\"\"\r\n"});
    EXPECT_EQ(host->deassign("N"), 0u);

    fake.write_remote("/home/u/q/\"", "");
    fake.clear_log();
    ASSERT_EQ(assign("L", "/home/u/q/x", "ls lsfile='\"'"), 0u);
    opened listed = open("L", qor::open_input);
    ASSERT_EQ(listed.status, 0u) << failure_text();
    EXPECT_EQ(read_records(listed.context).records, std::vector<std::string>{"\""});
    EXPECT_EQ(close(listed.context), 0u);
    // The listing after its probe of names holding a line feed, whose
    // directory part is the LSFILE's, its quote doubled too; the exact
    // pattern for the one name then needs no probe (it matches no line feed).
    EXPECT_EQ(commands_starting("ls "), (std::vector<std::string>{line_feed_probe_in("\"\"/"), "ls \"\"\r\n",
                                                                   "ls \"[\\\"\"]\"\r\n"}));
    EXPECT_EQ(host->deassign("L"), 0u);

    fake.make_remote_directory("/elsewhere/target");
    fake.make_remote_link("/home/u/q/\"\"/\"", fake.local("/elsewhere/target"));
    fake.clear_log();
    ASSERT_EQ(assign_directory("D", "/home/u/q/\"\""), 0u);
    qor::directory_handle* handle = nullptr;
    ASSERT_EQ(open_directory("D", &handle), 0u);
    const walk result = read_all_members(handle, qor::request_member_info);
    EXPECT_EQ(result.status, status::no_more_members) << failure_text();
    EXPECT_EQ(result.members, (std::vector<member>{{"\"", blanks(8), qor::member_is_directory},
                                                   {"new.txt", blanks(8), qor::member_is_file}}));
    EXPECT_EQ(commands_starting("cd \"\"\r"), std::vector<std::string>{"cd \"\"\r\n"});
    EXPECT_EQ(close_directory(handle), 0u);
    EXPECT_EQ(host->deassign("D"), 0u);
    expect_no_leak();
}

// A path that ends with "/" names a directory: no file name to get or put.
// The open says so, and nothing is sent (an empty name written "" would
// reach the file named '"').
TEST_F(quoting_test, a_path_naming_a_directory_is_refused_plainly) {
    fake.write_remote("/home/u/q/\"", "not this one\n");
    struct row {
        const char* label;
        const char* options;
        std::uint32_t flags;
    };
    const row rows[] = {
        {"input", "", qor::open_input},
        {"output", "", qor::open_output},
        {"MGET", "mget", qor::open_input},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        fake.clear_log();
        ASSERT_EQ(assign("F", "/home/u/q/", r.options), 0u);
        opened o = open("F", r.flags);
        EXPECT_EQ(o.status, status::failed);
        EXPECT_EQ(o.context, nullptr);
        EXPECT_EQ(failure_text(),
                  "The path \"/home/u/q/\" names a directory, not a file; name a file in it, or assign the "
                  "directory with DIR.");
        EXPECT_TRUE(fake.command_log().empty()) << "no client was needed";
        EXPECT_EQ(host->deassign("F"), 0u);
    }
    expect_nothing_left_open();
    expect_no_leak();
}

}  // namespace
}  // namespace qor_test
