// The module speaking OpenSSH sftp's dialect, against the stand-in run under
// the name "sftp": the command line it starts sftp with, the exact commands
// it sends, how it reads sftp's replies (silence is success, any other line
// refuses), sftp's listings (a "?" for the links, names under the path
// given, a "/" after a directory a pattern matched) and its login failures.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dir/directory_handle.h"
#include "tests/support/stand_in_fixture.h"

namespace qor_test {
namespace {

using qor::status_code;
namespace status = qor::status;

class openssh_dialect_test : public client_test {
protected:
    void SetUp() override {
        client_test::SetUp();
        fake.write_remote("/home/u/data.txt", "first\nsecond\n");
    }

    // PATH naming the stand-in as "sftp", HOST and USER, then `extra`.
    std::string sftp_options(const std::string& extra = "") const {
        return "path='" + fake.openssh_program() + "' host='h' user='u' " + extra;
    }
    status_code assign_sftp(const std::string& name, const std::string& path, const std::string& extra = "") {
        return assign_with(name, path, sftp_options(extra));
    }

    // Opens `path` for input and reads it whole; the records, or the failure.
    std::vector<std::string> download(const std::string& path, const std::string& extra = "") {
        EXPECT_EQ(assign_sftp("F", path, extra), 0u);
        opened o = open("F", qor::open_input);
        std::vector<std::string> records;
        if (o.status != 0) {
            records = {"<failed: " + failure_text() + ">"};
        } else {
            records = read_all(o.context);
            EXPECT_EQ(close(o.context), 0u);
        }
        EXPECT_EQ(host->deassign("F"), 0u);
        return records;
    }

    // The listing commands sent ("ls ..."), in order.
    std::vector<std::string> listings_sent() const {
        std::vector<std::string> listings;
        for (const std::string& command : fake.command_log())
            if (command.rfind("ls", 0) == 0) listings.push_back(command);
        return listings;
    }

    // The commands sent, the TEMP file's path replaced by "TEMP" and the
    // letters of an upload's temporary name (six, then the writer's stamp)
    // by "XXXXXX".
    std::vector<std::string> commands_sent() const {
        std::vector<std::string> commands = fake.command_log();
        const std::string temp = host->temps().directory();
        const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
        for (std::string& command : commands) {
            for (std::size_t at = command.find(".qor-"); at != std::string::npos; at = command.find(".qor-", at + 5)) {
                std::size_t end = at + 5;
                while (end < command.size() && is_letter(command[end])) ++end;
                if (end - (at + 5) == 6 || end - (at + 5) == 27) command.replace(at + 5, end - (at + 5), "XXXXXX");
            }
            const std::size_t at = command.find(temp);
            if (at == std::string::npos) continue;
            const std::size_t end = command.find('"', at);
            command.replace(at, end - at, "TEMP");
        }
        return commands;
    }
};

// ---------------------------------------------------------------- commands

// sftp reads its commands through a line editor: each ends with LF alone (a
// CR would be a line of its own). The login turns the progress meter off,
// the cd is followed by "pwd" (sftp's cd says nothing), names are quoted
// with "\" before a quote or a backslash, and "--" goes before a name
// beginning with "-" for every command.
TEST_F(openssh_dialect_test, every_command_goes_out_in_sftps_form) {
    struct row {
        const char* label;
        std::string path;
        std::vector<std::string> commands;
    };
    const std::vector<row> rows = {
        {"a plain name", "/home/u/data.txt",
         {"progress\n", "cd \"/home/u\"\n", "pwd\n", "get \"data.txt\" \"TEMP\"\n"}},
        {"a quote and a backslash", "/home/u/say \"hi\\\".txt",
         {"progress\n", "cd \"/home/u\"\n", "pwd\n", "get \"say \\\"hi\\\\\\\".txt\" \"TEMP\"\n"}},
        {"wildcards are literal inside quotes", "/home/u/x[1]*.txt",
         {"progress\n", "cd \"/home/u\"\n", "pwd\n", "get \"x[1]*.txt\" \"TEMP\"\n"}},
        {"a leading dash", "/home/u/-dir/-x",
         {"progress\n", "cd \"/home/u/-dir\"\n", "pwd\n", "get -- \"-x\" \"TEMP\"\n"}},
        {"a directory named with a leading dash", "-dir/data.txt",
         {"progress\n", "cd -- \"-dir\"\n", "pwd\n", "get \"data.txt\" \"TEMP\"\n"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        fake.write_remote(r.path[0] == '/' ? r.path : "/home/u/" + r.path, "content\n");
        fake.clear_log();
        EXPECT_EQ(download(r.path), std::vector<std::string>{"content"}) << everything_reported();
        // The deassign asks the client to quit.
        std::vector<std::string> expected = r.commands;
        expected.push_back("quit\n");
        EXPECT_EQ(commands_sent(), expected);
    }
    expect_no_leak();
}

// The size a progress line is told comes from a listing of the one name:
// a plain file's own size; nothing for anything else, also for a directory
// that holds a file of its own name (sftp lists that file's line too).
TEST_F(openssh_dialect_test, a_download_is_told_its_size_only_from_a_plain_files_own_line) {
    fake.write_remote("/home/u/same/same", "inner\n");
    fake.write_remote("/home/u/seven.txt", "1234567");
    fake.make_remote_link("/home/u/link.txt", "seven.txt");
    const struct {
        const char* label;
        std::string path;
        std::int64_t size;
        std::string listing;  // the command that asked
    } rows[] = {
        {"a plain file", "/home/u/seven.txt", 7, "ls -la \"seven.txt\"\n"},
        {"a link to one (sftp follows it)", "/home/u/link.txt", 7, "ls -la \"link.txt\"\n"},
        {"a directory holding its own name", "/home/u/same", -1, "ls -la \"same\"\n"},
        {"a missing file", "/home/u/none.txt", -1, "ls -la \"none.txt\"\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        fake.clear_log();
        host->kernel().set_download_size_wanted(true);
        ASSERT_EQ(assign_sftp("F", r.path), 0u);
        opened o = open("F", qor::open_input);
        EXPECT_EQ(host->kernel().download_size(), r.size);
        if (o.status == 0) {
            EXPECT_EQ(close(o.context), 0u);
        }
        EXPECT_EQ(host->deassign("F"), 0u);
        EXPECT_EQ(listings_sent(), std::vector<std::string>{r.listing});
    }
    host->kernel().set_download_size_wanted(false);
    expect_no_leak();
}

// An upload goes to a temporary name and takes the remote name with sftp's
// rename, which replaces an existing file in one step: no rm. The old
// file's permission bits are read with an ls of the exact path and given to
// the new content first. Names are quoted literally (sftp expands no
// wildcard inside quotes), with "--" before a name beginning with "-".
TEST_F(openssh_dialect_test, an_upload_takes_the_remote_name_with_one_replacing_rename) {
    struct row {
        const char* label;
        std::string name;
        bool existing;
    };
    const std::vector<row> rows = {
        {"a new file", "new.txt", false},
        {"an existing file", "old.txt", true},
        {"wildcards, quotes and a backslash", "a*b[1] \"q\\\".txt", true},
        {"quotes alone", "\"'\"", true},
        {"a name that reads like a refusal", "x: Permission denied", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        const std::string remote = "/home/u/" + r.name;
        if (r.existing) {
            fake.write_remote(remote, "before\n");
            ASSERT_EQ(::chmod(fake.local(remote).c_str(), 0640), 0);
        }
        ASSERT_EQ(assign_sftp("OUT", remote), 0u);
        opened o = open("OUT", qor::open_output);
        ASSERT_EQ(o.status, 0u) << everything_reported();
        EXPECT_EQ(write(o.context, "after"), 0u);
        fake.clear_log();
        host->clear_messages();
        EXPECT_EQ(close(o.context), 0u) << everything_reported();
        const std::vector<std::string> sent = commands_sent();
        ASSERT_EQ(sent.size(), 5u) << ::testing::PrintToString(sent);
        const std::string put_lead = "put \"TEMP\" \"." ;
        ASSERT_EQ(sent[0].rfind(put_lead, 0), 0u) << sent[0];
        const std::string temporary = sent[0].substr(put_lead.size() - 2, sent[0].size() - put_lead.size() + 1);
        std::string literal;
        for (char c : r.name) {
            if (c == '"' || c == '\\') literal += '\\';
            literal += c;
        }
        EXPECT_EQ(sent[1], "ls -la \"" + literal + "\"\n");
        // The old file's mode, or a new file's usual mode (0644 from the
        // fixture's host): the temporary file is 0600 until then.
        EXPECT_EQ(sent[2], std::string(r.existing ? "chmod 0640 " : "chmod 0644 ") + temporary + "\n");
        EXPECT_EQ(sent[3], "rename " + temporary + " \"" + literal + "\"\n");
        // Then a look for what earlier uploads left.
        EXPECT_EQ(sent[4].rfind("ls -la ", 0), 0u) << sent[4];
        EXPECT_EQ(fake.read_remote(remote), "after\n");
        if (r.existing) {
            struct stat info {};
            ASSERT_EQ(::stat(fake.local(remote).c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0640u);
        }
        EXPECT_TRUE(log_lines().empty()) << everything_reported();
        EXPECT_EQ(host->deassign("OUT"), 0u);
    }
    // data.txt, and each row's file: no temporary file stays.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(fake.local("/home/u")),
                            std::filesystem::directory_iterator()),
              static_cast<std::ptrdiff_t>(rows.size() + 1));
    expect_no_leak();
}

// What an earlier upload left is found with sftp's own wildcards (a "?"
// never stands for a leading ".", so the pattern begins with the name's
// own) and named.
TEST_F(openssh_dialect_test, leftovers_of_earlier_uploads_are_found_with_sftps_wildcards) {
    fake.write_remote("/home/u/data.txt.qor", "not ours\n");
    fake.write_remote("/home/u/.data.txt.qor-k3x9ab", "part");
    ASSERT_EQ(assign_sftp("OUT", "/home/u/data.txt"), 0u);
    opened o = open("OUT", qor::open_output);
    ASSERT_EQ(o.status, 0u) << everything_reported();
    EXPECT_EQ(write(o.context, "after"), 0u);
    host->clear_messages();
    EXPECT_EQ(close(o.context), 0u) << everything_reported();
    EXPECT_EQ(fake.read_remote("/home/u/data.txt"), "after\n");
    ASSERT_EQ(log_lines().size(), 1u) << everything_reported();
    EXPECT_NE(log_lines().front().find("left \".data.txt.qor-k3x9ab\" on the server"), std::string::npos)
        << log_lines().front();
    EXPECT_EQ(host->deassign("OUT"), 0u);
    expect_no_leak();
}

// A directory at the remote name refuses the rename ("Failure", as a server
// that cannot replace would): the module then tries to remove what is at the
// name, which fails for a directory. The close fails with sftp's own words,
// the temporary file is removed, the directory is as it was.
TEST_F(openssh_dialect_test, a_directory_at_the_remote_name_fails_the_upload_and_keeps_nothing) {
    fake.make_remote_directory("/home/u/taken");
    ASSERT_EQ(assign_sftp("OUT", "/home/u/taken"), 0u);
    opened o = open("OUT", qor::open_output);
    ASSERT_EQ(o.status, 0u) << everything_reported();
    EXPECT_EQ(write(o.context, "x"), 0u);
    EXPECT_EQ(close(o.context), status::failed);
    EXPECT_TRUE(logged("NOTE: The SFTP client answered: remote delete")) << everything_reported();
    const std::vector<std::string> sent = commands_sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().rfind("rm \".taken.qor-", 0), 0u) << sent.back();
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(fake.local("/home/u/taken")),
                            std::filesystem::directory_iterator()),
              0);
    EXPECT_FALSE(fake.remote_exists("/home/u/" + sent.back().substr(4, sent.back().size() - 6)));
    EXPECT_EQ(host->deassign("OUT"), 0u);
    expect_no_leak();
}

TEST_F(openssh_dialect_test, the_modules_options_follow_the_users_and_psftps_password_option_is_refused) {
    ASSERT_EQ(assign_sftp("F", "/home/u/data.txt", "options='-P 2222 -o StrictHostKeyChecking=no' optionsx='-q'"), 0u);
    opened o = open("F", qor::open_input);
    ASSERT_EQ(o.status, 0u) << everything_reported();
    close_and_deassign(o, "F");
    // The first -o of a keyword wins in ssh: the user's choice stands.
    EXPECT_EQ(fake.launch_log(),
              std::vector<std::string>{fake.openssh_program() +
                                       " -P 2222 -o StrictHostKeyChecking=no -q -o StrictHostKeyChecking=yes -o "
                                       "BatchMode=yes -- u@h"});

    // A password never goes on sftp's command line: nothing is started.
    for (const std::string options : {"options='-pw secret'", "optionsx='-P 22 \"-pw\" secret'"}) {
        SCOPED_TRACE(options);
        ASSERT_EQ(assign_sftp("P", "/home/u/data.txt", options), 0u);
        const int launches = host->kernel().launches();
        EXPECT_EQ(open("P", qor::open_input).status, status::failed);
        EXPECT_NE(failure_text().find("OPTIONS or OPTIONSX holds the option -pw, psftp's password option"),
                  std::string::npos)
            << failure_text();
        EXPECT_EQ(failure_text().find("secret"), std::string::npos);
        EXPECT_EQ(host->kernel().launches(), launches);
        EXPECT_EQ(host->deassign("P"), 0u);
    }
    expect_no_leak();
}

// A meter the user's -q turned off is switched back off: "progress" toggles.
TEST_F(openssh_dialect_test, the_progress_meter_ends_up_off_whatever_it_was) {
    fake.canned("progress", "progress\r\nProgress meter enabled\r\nsftp> ", 1);
    EXPECT_EQ(download("/home/u/data.txt"), (std::vector<std::string>{"first", "second"}));
    const std::vector<std::string> log = fake.command_log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0], "progress\n");
    EXPECT_EQ(log[1], "progress\n");
    expect_no_leak();
}

// ---------------------------------------------------------------- refusals

struct refusal_row {
    const char* label;
    std::string path;
    std::function<void(fake_client&)> arrange;
};

// Every way sftp refuses a download fails the open, its own words included;
// names that hold those words are downloaded.
TEST_F(openssh_dialect_test, a_refused_download_fails_the_open_and_names_like_refusals_do_not) {
    const std::vector<refusal_row> refused = {
        {"missing: File ... not found.", "/home/u/missing.txt", [](fake_client&) {}},
        {"permission denied", "/home/u/data.txt", [](fake_client& f) { f.deny_remote("/home/u/data.txt"); }},
        {"a directory: not a regular file", "/home/u/sub",
         [](fake_client& f) { f.make_remote_directory("/home/u/sub"); }},
        {"words sftp's table does not know",
         "/home/u/data.txt",
         [](fake_client& f) {
             f.canned("get ", "get x\r\nFetching /home/u/data.txt to /tmp/x\r\nCouldn't read the moon\r\r\nsftp> ", 1);
         }},
    };
    for (const refusal_row& r : refused) {
        SCOPED_TRACE(r.label);
        fake_client own;
        prepare(own, [&](fake_client& f) {
            f.write_remote("/home/u/data.txt", "first\n");
            r.arrange(f);
        });
        host->clear_messages();
        ASSERT_EQ(host->assign("F", r.path, "path='" + own.openssh_program() + "' host='h' user='u'"), 0u);
        EXPECT_EQ(open("F", qor::open_input).status, status::failed);
        EXPECT_EQ(failure_text(), catalog_text(139, {std::filesystem::path(r.path).filename().string()}));
        EXPECT_TRUE(logged("NOTE: The SFTP client answered: ")) << everything_reported();
        EXPECT_EQ(host->deassign("F"), 0u);
        expect_nothing_left_open();
    }
    fake.apply(host->kernel());
    for (const std::string name : {"x: Permission denied", "y\" not found.", "File \"z\" not found.", "w: Failure"}) {
        SCOPED_TRACE(name);
        fake.write_remote("/home/u/" + name, "content of " + name + "\n");
        EXPECT_EQ(download("/home/u/" + name), std::vector<std::string>{"content of " + name});
    }
    expect_no_leak();
}

// sftp's cd says nothing when it changes directory; any line is a refusal.
TEST_F(openssh_dialect_test, a_refused_cd_fails_the_open_before_anything_else_is_sent) {
    fake.write_remote("/home/u/file", "x\n");
    struct row {
        const char* label;
        std::string path;
        std::string directory;
    };
    const std::vector<row> rows = {
        {"missing: stat remote", "/home/u/nodir/data.txt", "/home/u/nodir"},
        {"missing parent: realpath", "/home/u/no/dir/data.txt", "/home/u/no/dir"},
        {"a file: is not a directory", "/home/u/file/data.txt", "/home/u/file"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        fake.clear_log();
        ASSERT_EQ(assign_sftp("F", r.path), 0u);
        EXPECT_EQ(open("F", qor::open_input).status, status::failed);
        EXPECT_EQ(failure_text(), catalog_text(139, {r.path}));
        EXPECT_EQ(fake.command_log(), (std::vector<std::string>{"progress\n", "cd \"" + r.directory + "\"\n"}));
        EXPECT_EQ(host->deassign("F"), 0u);
    }
    expect_no_leak();
}

TEST_F(openssh_dialect_test, new_makes_the_directory_once_and_says_why_it_could_not) {
    fake.write_remote("/home/u/plain", "x\n");
    struct row {
        const char* label;
        std::string path;
        status_code expected;
        std::vector<std::string> commands;
    };
    const std::vector<row> rows = {
        {"made, entered, asked where", "/home/u/made/out.txt", 0,
         {"progress\n", "cd \"/home/u/made\"\n", "mkdir \"/home/u/made\"\n", "cd \"/home/u/made\"\n", "pwd\n",
          "put \"TEMP\" \".out.txt.qor-XXXXXX\"\n", "ls -la \"out.txt\"\n", "chmod 0644 \".out.txt.qor-XXXXXX\"\n",
          "rename \".out.txt.qor-XXXXXX\" \"out.txt\"\n", "ls -la .out.txt.qor-*\n"}},
        {"a missing parent", "/home/u/no/such/out.txt", status::failed,
         {"progress\n", "cd \"/home/u/no/such\"\n", "mkdir \"/home/u/no/such\"\n"}},
        {"a file of that name: Failure", "/home/u/plain/out.txt", status::mkdir_refused,
         {"progress\n", "cd \"/home/u/plain\"\n", "mkdir \"/home/u/plain\"\n"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        fake.clear_log();
        ASSERT_EQ(assign_sftp("W", r.path, "new"), 0u);
        opened o = open("W", qor::open_output);
        EXPECT_EQ(o.status, r.expected) << everything_reported();
        if (o.status == 0) {
            EXPECT_EQ(close(o.context), 0u);
        }
        EXPECT_EQ(commands_sent(), r.commands);
        EXPECT_EQ(host->deassign("W"), 0u);
    }
    EXPECT_TRUE(fake.remote_exists("/home/u/made/out.txt"));
    expect_no_leak();
}

// ---------------------------------------------------------------- listings

struct listing_row {
    const char* label;
    std::string path;
    std::string extra;
    std::vector<std::string> records;
    std::string warning;  // a log line part, when one is expected
};

TEST_F(openssh_dialect_test, listings_give_the_names_the_directory_holds) {
    for (const std::string name : {"a.txt", "b.txt", ".hidden", "-dash", "my file.txt", "x[1].txt", "tab\tname"})
        fake.write_remote("/home/u/list/" + name, "x\n");
    fake.write_remote("/home/u/list/sub/inner.txt", "i\n");
    fake.write_remote("/home/u/list/only/deep.txt", "d\n");
    const std::vector<listing_row> rows = {
        {"LS: no dot names, TAB left out", "/home/u/list/x", "ls",
         {"-dash", "a.txt", "b.txt", "my file.txt", "only", "sub", "x[1].txt"}, "\"tab\\tname\" holds"},
        {"LSA", "/home/u/list/x", "lsa",
         {"-dash", ".hidden", "a.txt", "b.txt", "my file.txt", "only", "sub", "x[1].txt"}, ""},
        {"LSFILE naming a directory: its path taken off", "/home/u/list/x", "ls lsfile='sub'", {"inner.txt"}, ""},
        {"LSFILE naming a file", "/home/u/list/x", "ls lsfile='my file.txt'", {"my file.txt"}, ""},
        {"LSFILE as a pattern under a directory", "/home/u/x", "ls lsfile='list/*.txt'",
         {"a.txt", "b.txt", "my file.txt", "x[1].txt"}, ""},
        {"a pattern matching one directory: its names are not the pattern's", "/home/u/list/x",
         "ls lsfile='on*'", {}, "\"only/deep.txt\" is not one the pattern stands for"},
        {"a pattern whose directories get a \"/\"", "/home/u/list/x", "ls lsfile='*'",
         {"-dash", "a.txt", "b.txt", "my file.txt", "only", "sub", "x[1].txt"}, ""},
    };
    for (const listing_row& r : rows) {
        SCOPED_TRACE(r.label);
        host->clear_messages();
        ASSERT_EQ(assign_sftp("L", r.path, r.extra), 0u);
        opened o = open("L", qor::open_input);
        ASSERT_EQ(o.status, 0u) << everything_reported();
        EXPECT_EQ(read_all(o.context), r.records) << everything_reported();
        if (!r.warning.empty()) {
            EXPECT_TRUE(logged(r.warning)) << everything_reported();
        }
        close_and_deassign(o, "L");
    }
    expect_no_leak();
}

// A name holding a line feed, then a line shaped like an entry: the second
// listing ("ls -1a", one name per line) shows that line for what it is, the
// rest of the name; "ls -1a" goes first, in the same form as the listing.
TEST_F(openssh_dialect_test, a_line_forged_inside_a_name_is_told_by_the_listing_of_one_name_per_line) {
    const std::string forged = "-rw-r--r--    ? u        g               5 Dec 16 01:12 forged.txt";
    fake.write_remote("/home/u/lf/a.txt", "a\n");
    fake.write_remote("/home/u/lf/x\n" + forged, "x\n");
    fake.write_remote("/home/u/lf/z.txt", "z\n");
    ASSERT_EQ(assign_sftp("L", "/home/u/lf/x", "ls"), 0u);
    opened o = open("L", qor::open_input);
    ASSERT_EQ(o.status, 0u) << everything_reported();
    EXPECT_EQ(read_all(o.context), (std::vector<std::string>{"a.txt", "z.txt"}));
    EXPECT_TRUE(logged("\"x\\n" + forged + "\" holds a line feed; it is left out.")) << everything_reported();
    close_and_deassign(o, "L");
    const std::vector<std::string> sent = commands_sent();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(sent.end() - 3, sent.end()),
              (std::vector<std::string>{"ls -1a \n", "ls -la \n", "quit\n"}));
    expect_no_leak();
}

// Two listings that do not pair line by line (the directory changed between
// them) are read once more; differing again, nothing of them is used.
TEST_F(openssh_dialect_test, listings_that_keep_differing_are_refused) {
    fake.write_remote("/home/u/moving/a.txt", "a\n");
    fake.canned("ls -1a", ".\r\n..\r\na.txt\r\nb.txt\r\nsftp> ");
    ASSERT_EQ(assign_sftp("L", "/home/u/moving/x", "ls"), 0u);
    EXPECT_EQ(open("L", qor::open_input).status, status::failed);
    EXPECT_NE(failure_text().find("changed while it was read"), std::string::npos) << failure_text();
    EXPECT_EQ(commands_sent().size() >= 4u, true);
    int short_listings = 0;
    for (const std::string& command : commands_sent()) short_listings += command == "ls -1a \n" ? 1 : 0;
    EXPECT_EQ(short_listings, 2);
    EXPECT_EQ(host->deassign("L"), 0u);
    expect_no_leak();
}

TEST_F(openssh_dialect_test, mget_expands_patterns_by_sftps_rules) {
    for (const std::string name : {"a.txt", "b.txt", ".c.txt", "x[1].txt", "x1.txt", "^y", "my file.txt"})
        fake.write_remote("/home/u/m/" + name, name + "\n");
    const std::vector<listing_row> rows = {
        {"\"*\" leaves a leading dot out", "/home/u/m/*.txt", "mget", {"a.txt", "b.txt", "my file.txt", "x1.txt", "x[1].txt"}, ""},
        {"a class", "/home/u/m/x[1].txt", "mget", {"x1.txt"}, ""},
        {"an escaped bracket is literal", "/home/u/m/x\\[1].txt", "mget", {"x[1].txt"}, ""},
        {"\"^\" is no negation", "/home/u/m/[^a]*", "mget", {"^y", "a.txt"}, ""},
        {"a blank in the pattern", "/home/u/m/my *", "mget", {"my file.txt"}, ""},
    };
    for (const listing_row& r : rows) {
        SCOPED_TRACE(r.label);
        ASSERT_EQ(assign_sftp("M", r.path, r.extra), 0u);
        opened o = open("M", qor::open_input);
        ASSERT_EQ(o.status, 0u) << everything_reported();
        EXPECT_EQ(read_all(o.context), r.records);
        close_and_deassign(o, "M");
    }
    ASSERT_EQ(assign_sftp("M", "/home/u/m/z*", "mget"), 0u);
    EXPECT_EQ(open("M", qor::open_input).status, status::failed);
    EXPECT_TRUE(catalog_reported(143));
    EXPECT_EQ(host->deassign("M"), 0u);
    expect_no_leak();
}

// sftp's "ls" of a pattern asks the server about each name it matches: an
// MGET pattern is matched against the directory's own listing instead (no
// argument), with the same result. A directory among the matches is still
// refused by its "get" and skipped with a warning; names outside the
// pattern go unmentioned, also those no listing could use.
TEST_F(openssh_dialect_test, mget_by_pattern_matches_the_directory_listing) {
    fake.write_remote("/home/u/p/a.csv", "a\n");
    fake.write_remote("/home/u/p/b.csv", "b\n");
    fake.write_remote("/home/u/p/c.txt", "c\n");
    fake.write_remote("/home/u/p/esc\x1b.txt", "e\n");
    fake.write_remote("/home/u/p/line\nfeed.txt", "l\n");
    fake.make_remote_directory("/home/u/p/dir.csv");
    ASSERT_EQ(assign_sftp("M", "/home/u/p/*.csv", "mget"), 0u);
    opened o = open("M", qor::open_input);
    ASSERT_EQ(o.status, 0u) << everything_reported();
    EXPECT_EQ(read_all(o.context), (std::vector<std::string>{"a", "b"}));
    const std::vector<std::string> listings = listings_sent();
    EXPECT_EQ(listings, (std::vector<std::string>{"ls -1a \n", "ls -la \n"}));
    std::vector<std::string> warnings;
    for (const std::string& line : log_lines()) {
        if (line.rfind("WARNING", 0) == 0) warnings.push_back(line);
    }
    ASSERT_EQ(warnings.size(), 1u) << everything_reported();
    EXPECT_NE(warnings[0].find("\"dir.csv\" could not be downloaded and is skipped"), std::string::npos) << warnings[0];
    close_and_deassign(o, "M");
    expect_no_leak();
}

// Files still arriving beside the wanted ones make the directory's two
// listings differ: the pattern's own listing (the matching names alone) is
// read instead, and the MGET goes on with the right files.
TEST_F(openssh_dialect_test, mget_in_a_busy_directory_falls_back_to_the_patterns_own_listing) {
    fake.write_remote("/home/u/busy/a.csv", "a\n");
    fake.write_remote("/home/u/busy/b.csv", "b\n");
    fake.write_remote("/home/u/busy/c.txt", "c\n");
    // Both readings of the whole directory show a name the long listing lacks.
    fake.canned("ls -1a", ".\r\n..\r\na.csv\r\nb.csv\r\nc.txt\r\nincoming.tmp\r\nsftp> ", 2);
    ASSERT_EQ(assign_sftp("M", "/home/u/busy/*.csv", "mget"), 0u);
    opened o = open("M", qor::open_input);
    ASSERT_EQ(o.status, 0u) << everything_reported();
    EXPECT_EQ(read_all(o.context), (std::vector<std::string>{"a", "b"}));
    const std::vector<std::string> listings = listings_sent();
    ASSERT_EQ(listings.size(), 6u) << testing::PrintToString(listings);
    EXPECT_EQ(listings[0], "ls -1a \n");
    EXPECT_EQ(listings[2], "ls -1a \n");
    EXPECT_NE(listings[4].find("*.csv"), std::string::npos) << listings[4];
    EXPECT_NE(listings[5].find("*.csv"), std::string::npos) << listings[5];
    close_and_deassign(o, "M");
    expect_no_leak();
}

// A link among a DIR's members is tried with cd; sftp resolves it, and the
// client goes back to the listed directory by the path "pwd" gave.
TEST_F(openssh_dialect_test, a_member_walk_goes_back_by_the_path_pwd_gave) {
    fake.write_remote("/home/u/d/a.txt", "a\n");
    fake.make_remote_directory("/elsewhere/target");
    fake.make_remote_link("/home/u/d/link", fake.local("/elsewhere/target"));
    fake.write_remote("/home/u/d/z.txt", "z\n");
    ASSERT_EQ(assign_sftp("D", "/home/u/d", "dir"), 0u);
    qor::directory_handle* handle = nullptr;
    name8 fileref("D");
    ASSERT_EQ(host->slot<qor::open_directory_slot>(qor::slot_open_directory)(&handle, fileref.bytes, host->allocator()),
              0u);
    std::vector<std::string> members;
    void* cursor = nullptr;
    for (int i = 0; i < 10; ++i) {
        char name[qor::longest_member_name];
        char extension[8];
        std::int32_t length = 0;
        qor::member_info info{};
        if (host->slot<qor::read_directory_member_slot>(qor::slot_read_directory_member)(
                &cursor, handle, name, &length, extension, qor::request_member_info, &info) != 0)
            break;
        members.push_back(std::string(name, static_cast<std::size_t>(length)) +
                          ((info.type_bits & qor::member_is_directory) != 0 ? "/" : ""));
    }
    EXPECT_EQ(members, (std::vector<std::string>{"a.txt", "link/", "z.txt"}));
    EXPECT_EQ(host->slot<qor::close_directory_slot>(qor::slot_close_directory)(handle), 0u);
    const std::vector<std::string> log = fake.command_log();
    EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()),
              (std::vector<std::string>{"cd \"link\"\n", "cd \"/home/u/d\"\n"}));
    EXPECT_EQ(host->deassign("D"), 0u);
    expect_no_leak();
}

// ---------------------------------------------------------------- login

struct login_row {
    const char* label;
    std::function<void(fake_client&)> arrange;
    std::vector<int> messages;
    std::string log_part;  // empty: the catalog messages say it all
};

TEST_F(openssh_dialect_test, login_failures_are_named_and_no_client_stays_behind) {
    const std::vector<login_row> rows = {
        {"a host key that is not known", [](fake_client& f) { f.refuse_host_key(); }, {168},
         "ERROR: Add the host's key to the known_hosts file outside QOR"},
        {"a host key that has changed", [](fake_client& f) { f.changed_host_key(); }, {168},
         "ERROR: The host key of h is not the one known for it"},
        {"a server that wants a password: never asked in batch mode", [](fake_client& f) { f.ask_password(); }, {168},
         "Its last line was: u@h: Permission denied (password)."},
        {"an unknown host", [](fake_client& f) { f.unknown_host(); }, {123, 168}, ""},
    };
    for (const login_row& r : rows) {
        SCOPED_TRACE(r.label);
        fake_client own;
        prepare(own, r.arrange);
        host->clear_messages();
        ASSERT_EQ(host->assign("F", "/home/u/data.txt", "path='" + own.openssh_program() + "' host='h' user='u'"), 0u);
        EXPECT_EQ(open("F", qor::open_input).status, status::failed);
        EXPECT_EQ(catalog_numbers(), r.messages) << everything_reported();
        if (!r.log_part.empty()) {
            EXPECT_TRUE(logged(r.log_part)) << everything_reported();
        }
        EXPECT_EQ(host->kernel().running_clients(), 0);
        EXPECT_EQ(host->deassign("F"), 0u);
    }
    expect_no_leak();
}

// A user who turned host-key checking off and batch mode off gets sftp's
// question, which nobody can answer: named, and the client ended.
TEST_F(openssh_dialect_test, a_question_only_a_person_can_answer_ends_the_login) {
    fake_client own;
    prepare(own, [](fake_client& f) { f.refuse_host_key(); });
    ASSERT_EQ(host->assign("F", "/home/u/data.txt",
                           "path='" + own.openssh_program() +
                               "' host='h' user='u' options='-o StrictHostKeyChecking=ask -o BatchMode=no'"),
              0u);
    EXPECT_EQ(open("F", qor::open_input).status, status::failed);
    EXPECT_TRUE(logged("waits for an answer that QOR cannot give: Are you sure you want to continue connecting"))
        << everything_reported();
    EXPECT_EQ(host->kernel().running_clients(), 0);
    EXPECT_EQ(host->deassign("F"), 0u);
    expect_no_leak();
}

}  // namespace
}  // namespace qor_test
