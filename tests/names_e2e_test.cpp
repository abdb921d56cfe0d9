// Remote names end to end: the real psftp and the real OpenSSH sftp (each
// test once with each) against a real OpenSSH sshd on 127.0.0.1, whose file
// system allows any byte but "/" in a name. Names holding line feeds or
// forged listing lines, names a client cannot show or be sent, blanks in
// LSFILE and patterns, and names made of quotes, each against the real
// client at its default wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <iterator>
#include <filesystem>
#include <string>
#include <vector>

#include "dir/directory_handle.h"
#include "frame/slots.h"
#include "host/temp_files.h"
#include "tests/support/e2e_fixture.h"

namespace qor_test {
namespace {

namespace fs = std::filesystem;
namespace status = qor::status;

// The access method's default wait: what real use sees.
constexpr int wait_milliseconds = 3000;

const std::string forged_line = "-rw-r--r-- 1 u g 7 Jan 1 00:00 payroll.csv";

class names_e2e_test : public client_e2e_base {
protected:
    void SetUp() override {
        e2e_test::SetUp();
        if (HasFatalFailure()) return;
        make_own_test_directory();
    }

    void arrange(const std::string& name, const std::string& bytes) {
        write_local_file(directory + "/" + name, bytes);
        server().give_to_user(directory + "/" + name);
    }

    qor::status_code assign(const std::string& name, const std::string& path, const std::string& extra = "") {
        return host->assign(name, path, connection(wait_milliseconds, extra));
    }

    // The records an LS, LSA or MGET fileref gives, read to their end.
    std::vector<std::string> records_of(const std::string& path, const std::string& extra) {
        EXPECT_EQ(assign("R", path, extra), 0u) << failure_text();
        opened in = open("R", qor::open_input);
        EXPECT_EQ(in.status, 0u) << failure_text();
        std::vector<std::string> records;
        if (in.status == 0) {
            qor::status_code ended = 0;
            records = read_all(in.context, &ended);
            EXPECT_EQ(ended, status::end_of_data);
            EXPECT_EQ(close(in.context), 0u);
        }
        EXPECT_EQ(host->deassign("R"), 0u);
        expect_nothing_left();
        return records;
    }

    template <class Slot>
    Slot slot(int number) const {
        return host->slot<Slot>(number);
    }

    using member = walked_member;

    std::vector<member> walk_directory(const std::string& path, const std::string& extra = "") {
        EXPECT_EQ(assign("D", path, "dir " + extra), 0u) << failure_text();
        qor::directory_handle* handle = nullptr;
        name8 fileref("D");
        EXPECT_EQ(slot<qor::open_directory_slot>(qor::slot_open_directory)(&handle, fileref.bytes, host->allocator()),
                  0u);
        qor::status_code ended = 0;
        std::vector<member> members = walk_members(handle, &ended);
        EXPECT_EQ(ended, status::no_more_members) << failure_text();
        EXPECT_EQ(slot<qor::close_directory_slot>(qor::slot_close_directory)(handle), 0u);
        EXPECT_EQ(host->deassign("D"), 0u);
        return members;
    }
};

// The server allows a line feed in a name; both clients print it as is. No part of
// such a name is ever handed out or fetched as a name of its own.
TEST_P(names_e2e_test, names_holding_line_feeds_are_left_out_and_nothing_is_fetched_twice) {
    arrange("data.txt", "real\n");
    arrange("data.txt\n", "odd trailing\n");
    arrange("\nlead", "odd leading\n");
    arrange("mid\ndle", "odd inner\n");
    arrange("zz.txt", "last\n");

    EXPECT_EQ(records_of(directory + "/x", "lsa"), (std::vector<std::string>{"data.txt", "zz.txt"}));
    EXPECT_TRUE(logged("\"data.txt\\n\" holds a line feed"));
    EXPECT_TRUE(logged("\"\\nlead\" holds a line feed"));
    EXPECT_TRUE(logged("\"mid\\ndle\" holds a line feed"));

    EXPECT_EQ(records_of(directory + "/*", "mget"), (std::vector<std::string>{"real", "last"}));
    expect_no_leak();
}

// A file whose name carries a forged listing line made MGET read a file its
// pattern does not match. Now every name of a pattern listing is checked
// against the pattern, and a name listed twice is fetched once.
TEST_P(names_e2e_test, a_forged_listing_line_never_reads_a_file_the_pattern_does_not_match) {
    arrange("report-1.csv", "r1\n");
    arrange("report-2.csv", "r2\n");
    arrange("payroll.csv", "secret\n");
    arrange("x.csv\n" + forged_line, "x\n");
    arrange("report-x.csv\n" + forged_line, "rx\n");

    EXPECT_EQ(records_of(directory + "/report-*.csv", "mget"), (std::vector<std::string>{"r1", "r2"}));
    EXPECT_TRUE(logged("\"payroll.csv\" is not one the pattern stands for"));

    // "*.csv" does stand for payroll.csv: it is read once, the forged copies
    // are the same name again, and the heads of the odd names are no files.
    host->clear_messages();
    EXPECT_EQ(records_of(directory + "/*.csv", "mget"), (std::vector<std::string>{"secret", "r1", "r2"}));
    EXPECT_TRUE(logged("\"payroll.csv\" is listed more than once"));
    expect_no_leak();
}

// psftp drops TAB, ESC and other control bytes from the names it lists:
// "a<TAB>b.txt" shows as "ab.txt" beside the real "ab.txt". Each shown name
// is handed out once, with a warning, by MGET, LS and a DIR walk. sftp
// prints a TAB as it is (no command can carry it: the name is left out) and
// an ESC as "\033" (a name that is not there: MGET skips it).
TEST_P(names_e2e_test, names_the_client_cannot_show_are_handed_out_once) {
    arrange("a\tb.txt", "tab\n");
    arrange("ab.txt", "ab\n");
    arrange("c\x1b" "d.txt", "esc\n");
    arrange("cd.txt", "cd\n");

    EXPECT_EQ(records_of(directory + "/*.txt", "mget"), (std::vector<std::string>{"ab", "cd"}));
    if (openssh()) {
        EXPECT_TRUE(logged("\"a\\tb.txt\" holds a carriage return, a NUL or a control byte"));
        EXPECT_TRUE(logged("The remote file \"c\\033d.txt\" could not be downloaded and is skipped"));
        EXPECT_EQ(records_of(directory + "/x", "ls"), (std::vector<std::string>{"ab.txt", "c\\033d.txt", "cd.txt"}));
    } else {
        EXPECT_TRUE(logged("\"ab.txt\" is listed more than once"));
        EXPECT_TRUE(logged("\"cd.txt\" is listed more than once"));
        EXPECT_EQ(records_of(directory + "/x", "ls"), (std::vector<std::string>{"ab.txt", "cd.txt"}));
        EXPECT_EQ(walk_directory(directory), (std::vector<member>{{"ab.txt", qor::member_is_file},
                                                                  {"cd.txt", qor::member_is_file}}));
    }
    expect_no_leak();
}

// LSFILE and MGET patterns with a blank, beside a file named by the part
// before the blank.
TEST_P(names_e2e_test, a_blank_in_lsfile_or_a_pattern_stays_part_of_the_name) {
    arrange("my", "plain my\n");
    arrange("my file.txt", "the file\n");

    EXPECT_EQ(records_of(directory + "/x", "ls lsfile='my file.txt'"), std::vector<std::string>{"my file.txt"});
    EXPECT_EQ(records_of(directory + "/x", "ls lsfile='my *'"), std::vector<std::string>{"my file.txt"});
    EXPECT_EQ(records_of(directory + "/my *", "mget"), std::vector<std::string>{"the file"});
    expect_no_leak();
}

// Names made of quotes, with quotes inside, blanks, a leading "-" and
// brackets: each written as a member (put) and read back (get) under exactly
// its name, in a directory named by two quotes that NEW made (cd, mkdir);
// an LSFILE of one quote lists that file (ls); the walk probes a link named
// by a quote (cd).
TEST_P(names_e2e_test, names_of_quotes_blanks_and_dashes_round_trip) {
    const std::vector<std::string> names = {"\"",  "\"\"",          "\"a", "a\"",      "a\"\"b",
                                            "-x", "my file.txt", " lead", "x[1].txt"};
    const std::string quoted_directory = directory + "/\"\"";
    ASSERT_EQ(assign("D", quoted_directory, "dir new"), 0u) << failure_text();
    qor::directory_handle* handle = nullptr;
    name8 fileref("D");
    ASSERT_EQ(slot<qor::open_directory_slot>(qor::slot_open_directory)(&handle, fileref.bytes, host->allocator()), 0u);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        opened out = open_member(handle, name, qor::open_output);
        ASSERT_EQ(out.status, 0u) << failure_text();
        const std::string record = "content of " + name;
        EXPECT_EQ(slot<qor::write_record_slot>(qor::slot_write_record)(out.context, record.data(),
                                                                      static_cast<std::int32_t>(record.size()), 0),
                  0u);
        EXPECT_EQ(close(out.context), 0u) << failure_text();
        EXPECT_EQ(read_local_file(quoted_directory + "/" + name), record + "\n");

        opened in = open_member(handle, name, qor::open_input);
        ASSERT_EQ(in.status, 0u) << failure_text();
        EXPECT_EQ(read_all(in.context), std::vector<std::string>{record});
        EXPECT_EQ(close(in.context), 0u);
    }
    EXPECT_EQ(slot<qor::close_directory_slot>(qor::slot_close_directory)(handle), 0u);
    ASSERT_EQ(host->deassign("D"), 0u);
    EXPECT_EQ(std::distance(fs::directory_iterator(quoted_directory), fs::directory_iterator()),
              static_cast<std::ptrdiff_t>(names.size()));

    EXPECT_EQ(records_of(quoted_directory + "/x", "ls lsfile='\"'"), std::vector<std::string>{"\""});

    fs::remove(quoted_directory + "/\"");
    fs::create_directories(directory + "/target");
    fs::create_directory_symlink(directory + "/target", quoted_directory + "/\"");
    server().give_to_user(directory);
    const std::vector<member> members = walk_directory(quoted_directory);
    EXPECT_EQ(members.size(), names.size());
    for (const member& m : members) {
        const bool link = m.name == "\"";
        EXPECT_EQ(m.type_bits, link ? qor::member_is_directory : qor::member_is_file) << m.name;
    }
    expect_no_leak();
}

// Names that put either client's prompt on a line of its own (and a file
// named exactly like the prompt) in a large directory. The client's output
// reaches the module in pieces cut anywhere; a reply still ends only where
// the client says so. One DIR fileref walks the directory and reads a member
// again and again through one client, then LS, MGET and a plain READ: every
// listing holds the true plain names, every read its file's bytes.
TEST_P(names_e2e_test, forged_prompts_in_names_never_end_a_reply_early_or_shift_the_next) {
    for (int i = 0; i < 400; ++i) {
        char number[8];
        std::snprintf(number, sizeof number, "%04d", i);
        arrange(std::string("n") + number + "\npsftp> ", "x");
        arrange(std::string("s") + number + "\nsftp> ", "x");
    }
    arrange("psftp> ", "named like the prompt\n");
    arrange("zz_real.txt", "real 1\nreal 2\n");

    ASSERT_EQ(assign("D", directory, "dir"), 0u) << failure_text();
    qor::directory_handle* handle = nullptr;
    name8 fileref("D");
    ASSERT_EQ(slot<qor::open_directory_slot>(qor::slot_open_directory)(&handle, fileref.bytes, host->allocator()), 0u)
        << failure_text();
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        qor::status_code ended = 0;
        std::vector<std::string> names;
        for (const member& m : walk_members(handle, &ended)) names.push_back(m.name);
        EXPECT_EQ(ended, status::no_more_members) << failure_text();
        EXPECT_EQ(names, (std::vector<std::string>{"psftp> ", "zz_real.txt"}));
        opened in = open_member(handle, "zz_real.txt", qor::open_input);
        ASSERT_EQ(in.status, 0u) << failure_text();
        EXPECT_EQ(read_all(in.context), (std::vector<std::string>{"real 1", "real 2"}));
        EXPECT_EQ(close(in.context), 0u);
    }
    EXPECT_EQ(slot<qor::close_directory_slot>(qor::slot_close_directory)(handle), 0u);
    EXPECT_EQ(host->deassign("D"), 0u);

    EXPECT_EQ(records_of(directory + "/x", "ls"), (std::vector<std::string>{"psftp> ", "zz_real.txt"}));
    EXPECT_EQ(records_of(directory + "/*", "mget"), (std::vector<std::string>{"named like the prompt", "real 1", "real 2"}));
    ASSERT_EQ(assign("P", directory + "/psftp> "), 0u);
    opened prompt = open("P", qor::open_input);
    ASSERT_EQ(prompt.status, 0u) << failure_text();
    EXPECT_EQ(read_all(prompt.context), (std::vector<std::string>{"named like the prompt"}));
    EXPECT_EQ(close(prompt.context), 0u);
    EXPECT_EQ(host->deassign("P"), 0u);
    expect_no_leak();
}

QOR_E2E_FOR_EACH_CLIENT(names_e2e_test);

}  // namespace
}  // namespace qor_test
