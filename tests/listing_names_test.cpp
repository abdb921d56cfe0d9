// Names a listing must not hand out, against the stand-in client: names that
// hold a line feed, lines forged inside a name, names the client cannot show,
// the client's notices, and what a pattern or an LSFILE with blanks lists.
// LS, LSA, MGET and DIR walks read the same listing.
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/directory_fixture.h"

namespace qor_test {
namespace {

using qor::status_code;
namespace status = qor::status;

// One long listing line as psftp prints it from an OpenSSH server.
std::string listing_line(const std::string& name, char type = '-') {
    return std::string(1, type) + "rw-r--r--    1 user     group           5 Dec 16 01:12 " + name + "\r\n";
}
std::string listing_of(const std::string& lines) {
    return "Listing directory /home/u\r\n" + listing_line(".", 'd') + listing_line("..", 'd') + lines + "psftp> ";
}
const std::string forged_line = "-rw-r--r-- 1 u g 7 Jan 1 00:00 payroll.csv";

class listing_names_test : public directory_test_base {
protected:
    void SetUp() override {
        directory_test_base::SetUp();
        fake.set_start_directory("/home/u");
        fake.make_remote_directory("/home/u");
        fake.apply(host->kernel());
    }

    struct listed {
        status_code open_status = 0;
        std::vector<std::string> records;
    };
    // The records of an LS, LSA or MGET open of `path` read to their end,
    // with the stand-in last applied to the kernel.
    listed read_fileref(const std::string& path, const std::string& options) {
        listed result;
        EXPECT_EQ(host->assign("L", path, client_options(options)), 0u);
        opened o = open("L", qor::open_input);
        result.open_status = o.status;
        if (o.status == 0) {
            const read_result read = read_records(o.context);
            EXPECT_EQ(read.status, status::end_of_data);
            result.records = read.records;
            EXPECT_EQ(close(o.context), 0u);
        }
        EXPECT_EQ(host->deassign("L"), 0u);
        return result;
    }

    // How often each remote name was fetched with "get".
    std::map<std::string, int> gets() const { return gets_in(fake); }
    static std::map<std::string, int> gets_in(const fake_client& client) {
        std::map<std::string, int> count;
        for (const std::string& command : client.command_log()) {
            if (command.rfind("get ", 0) != 0) continue;
            const std::size_t begin = command.find('"');
            const std::size_t end = command.find("\" \"", begin + 1);
            if (begin == std::string::npos || end == std::string::npos) continue;
            ++count[command.substr(begin + 1, end - begin - 1)];
        }
        return count;
    }

    std::vector<std::string> walk_names() {
        EXPECT_EQ(assign_directory("D", "/home/u"), 0u);
        qor::directory_handle* handle = nullptr;
        EXPECT_EQ(open_directory("D", &handle), 0u);
        const walk result = read_all_members(handle, 0);
        EXPECT_EQ(result.status, status::no_more_members);
        EXPECT_EQ(close_directory(handle), 0u);
        EXPECT_EQ(host->deassign("D"), 0u);
        std::vector<std::string> names;
        for (const member& m : result.members) names.push_back(m.name);
        return names;
    }
};

struct line_feed_case {
    const char* label;
    std::string lines;                   // the listing between ". .." and the prompt
    std::vector<std::string> names;      // what LSA hands out
    std::vector<std::string> log_parts;  // each in some log line
};

// The stand-in answers with these exact listings; "data.txt" and the other
// plain names exist in its tree, so an MGET over the same listing fetches
// them. No name is fetched twice, no name is invented, and the odd name is
// logged as the client showed it.
TEST_F(listing_names_test, names_holding_a_line_feed_never_become_other_names) {
    const std::vector<line_feed_case> cases = {
        {"trailing line feed: an entry followed by an empty line",
         listing_line("data.txt") + listing_line("data.txt") + "\r\n" + listing_line("next.txt"),
         {"data.txt", "next.txt"},
         {"\"data.txt\\n\" holds a line feed; it is left out"}},
        {"leading line feed: a line without a name, then the rest",
         listing_line("before.txt") + listing_line("") + "lead.txt\r\n" + listing_line("next.txt"),
         {"before.txt", "next.txt"},
         {"\"\\nlead.txt\" holds a line feed"}},
        {"inner line feed", listing_line("before.txt") + listing_line("data") + ".txt\r\n" + listing_line("next.txt"),
         {"before.txt", "next.txt"},
         {"\"data\\n.txt\" holds a line feed"}},
        {"the only name is odd", listing_line("data.txt") + "tail\r\n", {}, {"\"data.txt\\ntail\" holds a line feed"}},
        {"a tail shaped like a listing line naming a listed file",
         listing_line("payroll.csv") + listing_line("x.csv") + forged_line + "\r\n" + listing_line("z.txt"),
         {"payroll.csv", "x.csv", "z.txt"},
         {"\"payroll.csv\" is listed more than once"}},
    };
    for (const line_feed_case& c : cases) {
        SCOPED_TRACE(c.label);
        fake_client own;
        own.set_start_directory("/home/u");
        for (const char* name : {"data.txt", "next.txt", "before.txt", "payroll.csv", "x.csv", "z.txt"})
            own.write_remote(std::string("/home/u/") + name, std::string(name) + "\n");
        own.canned("ls", listing_of(c.lines));
        own.apply(host->kernel());
        host->clear_messages();
        const listed ls = read_fileref("/home/u/x", "lsa");
        EXPECT_EQ(ls.open_status, 0u) << everything_reported();
        EXPECT_EQ(ls.records, c.names);
        for (const std::string& part : c.log_parts) EXPECT_TRUE(logged(part)) << part << "\n" << everything_reported();

        // MGET over the same listing: each listed name fetched once.
        own.clear_log();
        const listed mget = read_fileref("/home/u/*", "mget");
        std::map<std::string, int> expected;
        for (const std::string& name : c.names) expected[name] = 1;
        EXPECT_EQ(gets_in(own), expected);
        if (c.names.empty()) {
            EXPECT_EQ(mget.open_status, status::failed);
        }
    }
    expect_nothing_left_open();
    expect_no_leak();
}

// A file whose name carries a forged listing line after a line feed: the
// probe of the names holding a line feed shows that line is part of a name,
// so neither the forged name nor the head of the odd name is handed out.
TEST_F(listing_names_test, a_forged_listing_line_inside_a_name_never_reads_a_file_the_pattern_does_not_match) {
    fake.write_remote("/home/u/report-1.csv", "r1\n");
    fake.write_remote("/home/u/report-2.csv", "r2\n");
    fake.write_remote("/home/u/payroll.csv", "secret\n");
    fake.write_remote("/home/u/x.csv\n" + forged_line, "x\n");
    fake.write_remote("/home/u/report-x.csv\n" + forged_line, "rx\n");
    fake.apply(host->kernel());
    const listed mget = read_fileref("/home/u/report-*.csv", "mget");
    ASSERT_EQ(mget.open_status, 0u) << everything_reported();
    EXPECT_EQ(mget.records, (std::vector<std::string>{"r1", "r2"}));
    EXPECT_EQ(gets().count("payroll.csv"), 0u);
    EXPECT_EQ(gets().count("report-x.csv"), 0u);
    EXPECT_TRUE(logged("\"report-x.csv\\n" + forged_line + "\" holds a line feed; it is left out."))
        << everything_reported();
    EXPECT_FALSE(logged("could not be downloaded")) << everything_reported();
    EXPECT_EQ(commands_starting("ls "),
              (std::vector<std::string>{line_feed_probe, "ls \"report-*.csv\"\r\n"}));
    expect_no_leak();
}

// psftp drops control bytes from the names it lists: "a<TAB>b.txt" shows as
// "ab.txt". A name listed twice is handed out (and fetched) once, with a
// warning naming it, in LS and LSA reads, MGET and DIR walks alike.
TEST_F(listing_names_test, a_name_listed_twice_is_handed_out_once_with_a_warning) {
    fake.write_remote("/home/u/a\tb.txt", "tab\n");
    fake.write_remote("/home/u/ab.txt", "ab\n");
    fake.write_remote("/home/u/c\x1b" "d.txt", "esc\n");
    fake.write_remote("/home/u/cd.txt", "cd\n");
    fake.write_remote("/home/u/e.txt", "e\n");
    fake.apply(host->kernel());
    const std::vector<std::string> shown = {"ab.txt", "cd.txt", "e.txt"};
    const std::vector<std::string> warnings = {"\"ab.txt\" is listed more than once", "\"cd.txt\" is listed more than once"};
    struct mode {
        const char* label;
        std::function<std::vector<std::string>()> names;
    };
    const std::vector<mode> modes = {
        {"LS", [&] { return read_fileref("/home/u/x", "ls").records; }},
        {"LSA", [&] { return read_fileref("/home/u/x", "lsa").records; }},
        {"DIR walk", [&] { return walk_names(); }},
    };
    for (const mode& m : modes) {
        SCOPED_TRACE(m.label);
        host->clear_messages();
        EXPECT_EQ(m.names(), shown);
        for (const std::string& part : warnings) EXPECT_TRUE(logged(part)) << part << "\n" << everything_reported();
    }
    host->clear_messages();
    fake.clear_log();
    const listed mget = read_fileref("/home/u/*.txt", "mget");
    ASSERT_EQ(mget.open_status, 0u) << everything_reported();
    EXPECT_EQ(mget.records, (std::vector<std::string>{"ab", "cd", "e"}));
    EXPECT_EQ(gets(), (std::map<std::string, int>{{"ab.txt", 1}, {"cd.txt", 1}, {"e.txt", 1}}));
    for (const std::string& part : warnings) EXPECT_TRUE(logged(part)) << part;
    expect_nothing_left_open();
    expect_no_leak();
}

// A directory too large to sort: psftp says so before the names. The notice
// is logged and no name is taken from it.
TEST_F(listing_names_test, the_clients_notice_before_the_listing_is_no_name) {
    const std::vector<std::string> names = {"one", "three", "two"};
    struct notice_case {
        const char* label;
        std::string canned;  // empty: the stand-in's own listing
    };
    const std::vector<notice_case> cases = {
        {"the stand-in's own unsorted listing", ""},
        {"another notice before the header",
         "psftp: something to say\r\nListing directory /home/u/big\r\n" + listing_line("one") + listing_line("two") +
             listing_line("three") + "psftp> "},
    };
    for (const notice_case& c : cases) {
        SCOPED_TRACE(c.label);
        fake_client own;
        own.set_start_directory("/home/u");
        for (const std::string& name : names) own.write_remote("/home/u/big/" + name, "");
        own.set("FAKE_PSFTP_SORT_LIMIT", "2");
        if (!c.canned.empty()) own.canned("ls", c.canned);
        own.apply(host->kernel());
        host->clear_messages();
        std::vector<std::string> got = read_fileref("/home/u/big/x", "ls").records;
        std::sort(got.begin(), got.end());  // unsorted, as the client printed them
        EXPECT_EQ(got, names);
        const std::string said = c.canned.empty()
                                     ? "NOTE: The SFTP client said: Directory is too large to sort; writing file names unsorted"
                                     : "NOTE: The SFTP client said: psftp: something to say";
        EXPECT_TRUE(logged(said)) << everything_reported();
    }
    expect_no_leak();
}

struct blank_case {
    const char* label;
    std::string path;
    std::string options;
    std::vector<std::string> records;
    std::vector<std::string> listings;  // the ls commands sent
};

// LSFILE and MGET patterns are sent as one word of the client's command
// line: a blank stays part of the name, wildcards still work, and an LSFILE
// naming a plain file is listed as a pattern standing for that name alone.
// psftp's probe of names holding a line feed goes before a listing only
// where such a name could be listed.
TEST_F(listing_names_test, blanks_in_lsfile_and_patterns_stay_part_of_the_name) {
    fake.write_remote("/home/u/my", "plain my\n");
    fake.write_remote("/home/u/my file.txt", "the file\n");
    fake.write_remote("/home/u/my other.txt", "the other\n");
    fake.write_remote("/home/u/sub dir/inside.txt", "in\n");
    fake.apply(host->kernel());
    const std::vector<blank_case> cases = {
        {"LSFILE naming a file with a blank", "/home/u/x", "ls lsfile='my file.txt'", {"my file.txt"},
         // The pattern for the name alone can match no name holding a line
         // feed: it needs no probe.
         {line_feed_probe_in("my file.txt/"), "ls \"my file.txt\"\r\n", "ls \"my file.tx[\\t]\"\r\n"}},
        {"MGET pattern no name holding a line feed can match", "/home/u/[m]y file.txt", "mget", {"the file"},
         {"ls \"[m]y file.txt\"\r\n"}},
        {"LSFILE pattern with a blank", "/home/u/x", "ls lsfile='my *'", {"my file.txt", "my other.txt"},
         {line_feed_probe, "ls \"my *\"\r\n"}},
        {"LSFILE naming a directory with a blank", "/home/u/x", "ls lsfile='sub dir'", {"inside.txt"},
         {line_feed_probe_in("sub dir/"), "ls \"sub dir\"\r\n"}},
        {"MGET pattern with a blank", "/home/u/my *.txt", "mget", {"the file", "the other"},
         {line_feed_probe, "ls \"my *.txt\"\r\n"}},
    };
    for (const blank_case& c : cases) {
        SCOPED_TRACE(c.label);
        fake.clear_log();
        host->clear_messages();
        const listed result = read_fileref(c.path, c.options);
        EXPECT_EQ(result.open_status, 0u) << everything_reported();
        EXPECT_EQ(result.records, c.records);
        EXPECT_EQ(commands_starting("ls "), c.listings);
        EXPECT_EQ(gets().count("my"), 0u);
    }

    // A missing LSFILE is still reported as such, after both listings.
    fake.clear_log();
    host->clear_messages();
    const listed missing = read_fileref("/home/u/x", "ls lsfile='no such.txt'");
    EXPECT_EQ(missing.open_status, status::failed);
    EXPECT_EQ(catalog_args(145), std::vector<std::string>{"no such.txt"});
    EXPECT_EQ(failure_text(), catalog_text(139, {"no such.txt"}));
    EXPECT_EQ(commands_starting("ls ").size(), 3u);  // the first with its probe
    expect_no_leak();
}

// A listing whose reading fails names the command (catalog text 139); the
// client's output cut short names it too.
TEST_F(listing_names_test, a_listing_whose_reading_fails_names_the_command) {
    struct failure_case {
        const char* label;
        std::function<void()> arrange;
    };
    const std::vector<failure_case> cases = {
        {"the read fails", [&] { host->kernel().faults().read_fails = true; }},
        {"the wait breaks", [&] { host->kernel().faults().wait_broken = true; }},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(assign("L", "/home/u/x", "ls"), 0u);
        // The client is started (and the directory entered) first.
        opened first = open_neither("L");
        ASSERT_EQ(first.status, 0u) << failure_text();
        EXPECT_EQ(close(first.context), 0u);
        c.arrange();
        opened o = open("L", qor::open_input);
        host->kernel().faults() = {};
        EXPECT_EQ(o.status, status::failed);
        // The probe before the listing is the first command to fail.
        EXPECT_EQ(failure_text(), catalog_text(139, {line_feed_probe.substr(0, line_feed_probe.size() - 2)}));
        EXPECT_EQ(host->deassign("L"), 0u);
    }
    expect_nothing_left_open();
    expect_no_leak();
}

}  // namespace
}  // namespace qor_test
