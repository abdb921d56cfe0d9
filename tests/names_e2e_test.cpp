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
    // (psftp's check cannot tell where one such name ends and the next
    // begins when they follow each other: one warning shows them both.)
    EXPECT_TRUE(logged("\"data.txt\\n"));
    EXPECT_TRUE(logged("\"\\nlead\" holds a line feed"));
    EXPECT_TRUE(logged("mid\\ndle\" holds a line feed"));

    EXPECT_EQ(records_of(directory + "/*", "mget"), (std::vector<std::string>{"real", "last"}));
    expect_no_leak();
}

// A file whose name carries a forged listing line made MGET read a file its
// pattern does not match. The line is now known for part of that name: the
// name is left out whole, and the real payroll.csv is read once by "*.csv".
TEST_P(names_e2e_test, a_forged_listing_line_never_reads_a_file_the_pattern_does_not_match) {
    arrange("report-1.csv", "r1\n");
    arrange("report-2.csv", "r2\n");
    arrange("payroll.csv", "secret\n");
    arrange("x.csv\n" + forged_line, "x\n");
    arrange("report-x.csv\n" + forged_line, "rx\n");

    EXPECT_EQ(records_of(directory + "/report-*.csv", "mget"), (std::vector<std::string>{"r1", "r2"}));
    EXPECT_TRUE(logged("\"report-x.csv\\n" + forged_line + "\" holds a line feed"));

    host->clear_messages();
    EXPECT_EQ(records_of(directory + "/*.csv", "mget"), (std::vector<std::string>{"secret", "r1", "r2"}));
    EXPECT_TRUE(logged("x.csv\\n" + forged_line));
    EXPECT_FALSE(logged("listed more than once"));
    EXPECT_FALSE(logged("could not be downloaded"));
    expect_no_leak();
}

// Names holding a line feed followed by a line shaped like an entry of each
// client's listing (psftp's links count, sftp's "?"): the listing alone
// cannot tell that line from an entry. psftp's probe of the names holding a
// line feed, and sftp's second listing of one name per line, can: LS,
// MEMBERS and MGET give only the files that are there, and each odd name is
// left out with a warning.
TEST_P(names_e2e_test, a_line_forged_inside_a_name_never_becomes_a_name) {
    const std::string psftp_shaped = "-rw-r--r--    1 qorxbams qorxbams        5 Dec 16 01:12 forged.txt";
    const std::string sftp_shaped = "drwxr-xr-x    ? qorxbams qorxbams     4096 Dec 16 01:12 forged-dir";
    arrange("a.txt", "a\n");
    arrange("z.txt", "z\n");
    arrange("x\n" + psftp_shaped, "x\n");
    arrange("y\n" + sftp_shaped, "y\n");
    arrange("\n" + psftp_shaped, "lead\n");

    EXPECT_EQ(records_of(directory + "/x", "lsa"), (std::vector<std::string>{"a.txt", "z.txt"}));
    EXPECT_TRUE(logged("\"\\n" + psftp_shaped + "\" holds a line feed; it is left out."));
    EXPECT_TRUE(logged("\"x\\n" + psftp_shaped));
    // sftp's check knows where each name ends; psftp's joins names that follow each other.
    if (openssh()) {
        EXPECT_TRUE(logged("\"y\\n" + sftp_shaped + "\" holds a line feed; it is left out."));
    }
    EXPECT_FALSE(logged("\"forged.txt\""));
    EXPECT_EQ(walk_directory(directory), (std::vector<member>{{"a.txt", qor::member_is_file},
                                                              {"z.txt", qor::member_is_file}}));
    EXPECT_EQ(records_of(directory + "/*", "mget"), (std::vector<std::string>{"a", "z"}));
    expect_no_leak();
}

// psftp drops TAB, ESC and other control bytes from the names it lists:
// "a<TAB>b.txt" shows as "ab.txt" beside the real "ab.txt". Each shown name
// is handed out once, with a warning, by MGET, LS and a DIR walk. sftp
// prints a TAB as it is (no command can carry it: the name is left out) and
// an ESC as "\033", a text that is not the name: left out too.
TEST_P(names_e2e_test, names_the_client_cannot_show_are_handed_out_once) {
    arrange("a\tb.txt", "tab\n");
    arrange("ab.txt", "ab\n");
    arrange("c\x1b" "d.txt", "esc\n");
    arrange("cd.txt", "cd\n");

    EXPECT_EQ(records_of(directory + "/*.txt", "mget"), (std::vector<std::string>{"ab", "cd"}));
    if (openssh()) {
        EXPECT_TRUE(logged("\"a\\tb.txt\" holds a carriage return, a NUL or a control byte"));
        EXPECT_TRUE(logged("\"c\\033d.txt\" is how the SFTP client shows a name holding bytes that are no UTF-8"));
        EXPECT_FALSE(logged("could not be downloaded"));
        EXPECT_EQ(records_of(directory + "/x", "ls"), (std::vector<std::string>{"ab.txt", "cd.txt"}));
    } else {
        EXPECT_TRUE(logged("\"ab.txt\" is listed more than once"));
        EXPECT_TRUE(logged("\"cd.txt\" is listed more than once"));
        EXPECT_EQ(records_of(directory + "/x", "ls"), (std::vector<std::string>{"ab.txt", "cd.txt"}));
        EXPECT_EQ(walk_directory(directory), (std::vector<member>{{"ab.txt", qor::member_is_file},
                                                                  {"cd.txt", qor::member_is_file}}));
    }
    expect_no_leak();
}

// A name that is no UTF-8 text: psftp reads it, lists it without the bytes
// it cannot show and fetches it under its own bytes. OpenSSH sftp's line
// editor would drop those bytes ("get \"\xff\xfe.txt\"" ran as "get
// \".txt\""), so with sftp the name is refused before anything is sent, and
// its listing text "\377\376.txt" is never handed out or fetched.
TEST_P(names_e2e_test, a_name_that_is_no_utf8_is_read_by_psftp_and_never_sent_to_sftp) {
    const std::string odd = "\xff\xfe.txt";
    arrange(odd, "not utf-8\n");
    arrange(".txt", "the other file\n");
    arrange("c1\xc2\x88name.txt", "c1\n");
    arrange("name.txt", "plain\n");

    ASSERT_EQ(assign("F", directory + "/" + odd), 0u) << failure_text();
    opened in = open("F", qor::open_input);
    if (openssh()) {
        EXPECT_EQ(in.status, status::failed);
        EXPECT_NE(failure_text().find("is not UTF-8 text"), std::string::npos) << failure_text();
        EXPECT_NE(failure_text().find("PuTTY's psftp"), std::string::npos) << failure_text();
    } else {
        ASSERT_EQ(in.status, 0u) << failure_text();
        EXPECT_EQ(read_all(in.context), std::vector<std::string>{"not utf-8"});
        EXPECT_EQ(close(in.context), 0u);
    }
    EXPECT_EQ(host->deassign("F"), 0u);
    if (openssh()) {
        // A C1 control character is an editing key to sftp: "c1<U+0088>name.txt" would fetch name.txt.
        ASSERT_EQ(assign("F", directory + "/c1\xc2\x88name.txt"), 0u) << failure_text();
        EXPECT_EQ(open("F", qor::open_input).status, status::failed);
        EXPECT_NE(failure_text().find("is not UTF-8 text (or holds a C1 control character)"), std::string::npos);
        EXPECT_EQ(host->deassign("F"), 0u);
        // EXISTS says why instead of "not found" (the listing shows the name in another form).
        ASSERT_EQ(assign("E", directory + "/" + odd), 0u) << failure_text();
        name8 fileref("E");
        EXPECT_EQ(slot<qor::check_exists_slot>(qor::slot_check_exists)(fileref.bytes, host->allocator(), nullptr,
                                                                       nullptr),
                  status::failed);
        EXPECT_NE(failure_text().find("is not UTF-8 text"), std::string::npos) << failure_text();
        EXPECT_EQ(host->deassign("E"), 0u);

        host->clear_messages();
        // (sftp's "*" passes over ".txt", a dot name.)
        EXPECT_EQ(records_of(directory + "/*.txt", "mget"), (std::vector<std::string>{"plain"}));
        EXPECT_TRUE(logged("\"\\377\\376.txt\" is how the SFTP client shows a name"));
        EXPECT_TRUE(logged("\"c1\\302\\210name.txt\" is how the SFTP client shows a name"));
        EXPECT_EQ(records_of(directory + "/x", "lsa"), (std::vector<std::string>{".txt", "name.txt"}));
        EXPECT_EQ(walk_directory(directory), (std::vector<member>{{"name.txt", qor::member_is_file}}));
    } else {
        EXPECT_EQ(read_local_file(directory + "/" + odd), "not utf-8\n");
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
