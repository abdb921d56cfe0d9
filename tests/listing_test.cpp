// Remote listings: read by content to the prompt however the output is cut,
// "." and ".." dropped by name, names whole (blanks included), the dot rule,
// LSFILE and MGET, and names that cannot be trusted left out with a log line.
// Listings are read through LS, LSA and MGET opens against the stand-in.
#include <functional>
#include <string>
#include <vector>

#include "tests/support/stand_in_fixture.h"

namespace qor_test {
namespace {

using qor::status_code;
namespace status = qor::status;

constexpr int wait = short_wait_milliseconds;

// One long listing line as psftp prints it from an OpenSSH server.
std::string listing_line(const std::string& name, char type = '-') {
    return std::string(1, type) + "rw-r--r--    1 user     group           5 Dec 16 01:12 " + name + "\r\n";
}
// Builds a whole reply: the header, then optionally the "." and ".." directory lines, then one
// line per name in order. It closes with the prompt, which has no line end after it.
std::string listing_of(const std::vector<std::string>& names, bool dots = true) {
    std::string text = "Listing directory /home/u\r\n";
    if (dots) text += listing_line(".", 'd') + listing_line("..", 'd');
    for (const std::string& name : names) text += listing_line(name);
    return text + "psftp> ";
}

class listing_test : public client_test {
protected:
    // The names an LS (or LSA) open hands out, and how the reading ended.
    struct listed {
        // The status of the open. The other two fields stay empty or zero when the open fails,
        // because reading is skipped.
        status_code open_status = 0;
        std::vector<std::string> names;
        // The status that ended reading, filled in by read_all.
        status_code end = 0;
    };
    // Assigns "L" with the given options, opens it for input, and reads and closes only if the
    // open succeeded. It always deassigns, so a later call or test can assign "L" again.
    listed list(const std::string& options, const std::string& path = "/home/u/x") {
        listed result;
        EXPECT_EQ(assign("L", path, options), 0u);
        opened o = open("L", qor::open_input);
        result.open_status = o.status;
        if (o.status == 0) {
            result.names = read_all(o.context, &result.end);
            EXPECT_EQ(close(o.context), 0u);
        }
        EXPECT_EQ(host->deassign("L"), 0u);
        return result;
    }
};

// arrange runs on a fresh fake_client before the assign. names is the exact list, in order, that
// reading must hand out.
struct shape_case {
    const char* label;
    const char* options;
    std::function<void(fake_client&)> arrange;
    std::vector<std::string> names;
};

TEST_F(listing_test, a_listing_is_read_by_content_whatever_its_shape) {
    const std::vector<std::string> some = {"a.txt", "b c.txt", "d.txt"};
    const std::string one_chunk = "Listing directory /home/u\r\n" + listing_line(".", 'd') + listing_line("..", 'd') +
                                  listing_line(".hidden") + listing_line("a.txt") + listing_line("name with blanks") +
                                  "psftp> ";
    // Both "one chunk" cases share a reply. LS drops ".hidden" and LSA keeps it, which is the dot
    // rule; "." and ".." go under both.
    const std::vector<shape_case> cases = {
        {"one chunk, LS", "ls", [&](fake_client& f) { f.canned("ls", one_chunk); }, {"a.txt", "name with blanks"}},
        {"one chunk, LSA",
         "lsa",
         [&](fake_client& f) { f.canned("ls", one_chunk); },
         {".hidden", "a.txt", "name with blanks"}},
        {"a name cut across two reads", "ls",
         [&](fake_client& f) {
             const std::string listing = listing_of(some);
             f.canned("ls", listing);
             // The first read ends inside "b c.txt"; the rest follows a silence.
             f.cut_output({static_cast<int>(listing.find("b c.txt") + 2)}, 3 * wait);
         },
         some},
        {"many reads, no echo", "ls",
         [&](fake_client& f) {
             f.canned("ls", listing_of(some));
             // The cut falls inside the header. The following silence of 5 milliseconds is shorter
             // than the wait.
             f.cut_output({7}, 5);
         },
         some},
        {"silent stretches longer than the wait", "ls",
         [&](fake_client& f) {
             f.canned("ls", listing_of(some));
             // The cut at byte 90 is followed by four waits of silence. The expected names are
             // still complete, so a silence alone must not end the listing.
             f.cut_output({90}, 4 * wait);
         },
         some},
        {"an echoed prompt line first", "ls",
         [&](fake_client& f) { f.canned("ls", "psftp> ls \r\n" + listing_of(some)); }, some},
        {"the first name in the first line, no header",
         "ls",
         [&](fake_client& f) { f.canned("ls", listing_line("first.txt") + listing_line("second.txt") + "psftp> "); },
         {"first.txt", "second.txt"}},
        {"names sorting before \".\" and blanks kept",
         "lsa",
         [&](fake_client& f) {
             // " lead", "#hash" and "-dash" come before the dot lines, so the dot lines cannot be
             // assumed to come first. The trailing blank of "trail " must survive.
             f.canned("ls", "Listing directory /home/u\r\n" + listing_line(" lead") + listing_line("#hash") +
                                listing_line("-dash") + listing_line(".", 'd') + listing_line("..", 'd') +
                                listing_line("trail ") + "psftp> ");
         },
         {" lead", "#hash", "-dash", "trail "}},
        {"an empty directory", "ls", [&](fake_client& f) { f.canned("ls", listing_of({})); }, {}},
        {"the stand-in's own listing",
         "ls",
         [](fake_client& f) {
             // This case has no canned reply, so the fake client lists the files written here.
             // ".profile" is hidden under LS, and "-opt" is expected before "b c.txt".
             f.write_remote("/home/u/sub/b c.txt", "1\n");
             f.write_remote("/home/u/sub/-opt", "1\n");
             f.write_remote("/home/u/sub/.profile", "1\n");
         },
         {"-opt", "b c.txt"}},
        {"short lines of another client are notices, never names",
         "ls",
         [&](fake_client& f) { f.canned("ls", "Listing directory /home/u\r\n.\r\n..\r\nalpha\r\nbeta\r\npsftp> "); },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fake_client own;
        prepare(own, c.arrange);
        // Only the case that writes files under /home/u/sub lists that directory.
        const std::string path = std::string(c.label) == "the stand-in's own listing" ? "/home/u/sub/x" : "/home/u/x";
        // A short wait, so that the silences of some shapes outlast it.
        ASSERT_EQ(host->assign("L", path, client_options(c.options, wait)), 0u);
        opened o = open("L", qor::open_input);
        ASSERT_EQ(o.status, 0u) << hex_status(o.status) << " " << everything_reported();
        status_code end = 0;
        EXPECT_EQ(read_all(o.context, &end), c.names);
        // Every shape must finish with end_of_data, not with an error or timeout status.
        EXPECT_EQ(end, status::end_of_data);
        EXPECT_EQ(close(o.context), 0u);
        EXPECT_EQ(host->deassign("L"), 0u);
    }
    expect_no_leak();
}

TEST_F(listing_test, a_long_listing_keeps_every_name_and_the_last_part_of_the_reply) {
    std::vector<std::string> names;
    // 600 names, file-1000.dat through file-1599.dat. The last one listed should fall in the final
    // part of the reply.
    for (int i = 0; i < 600; ++i) names.push_back("file-" + std::to_string(1000 + i) + ".dat");
    for (const std::string& name : names) fake.write_remote("/home/u/many/" + name, "");
    ASSERT_EQ(assign("L", "/home/u/many/x", "ls"), 0u);
    opened o = open("L", qor::open_input);
    ASSERT_EQ(o.status, 0u) << everything_reported();
    // The reply buffers hold the listing's end, prompt included.
    const qor::fileref_record* record = record_of("L");
    // Both reply buffers are checked against a length of 16384. buffer_b must hold the last name
    // and end in the prompt. buffer_a carries the same tail in upper case, as its last seven bytes
    // show.
    ASSERT_EQ(o.context->reply_length, 16384);
    const std::string tail(record->buffer_b, 16384);
    EXPECT_NE(tail.find("file-1599.dat"), std::string::npos);
    EXPECT_EQ(tail.substr(tail.size() - 7), "psftp> ");
    EXPECT_EQ(std::string(record->buffer_a + tail.size() - 7, 7), "PSFTP> ");
    // All 600 names still come out in order, even though the buffers hold only the listing's end.
    EXPECT_EQ(read_all(o.context), names);
    close_and_deassign(o, "L");
    expect_no_leak();
}

TEST_F(listing_test, no_output_at_all_within_the_wait_fails_the_listing) {
    // An empty canned reply means no output within the wait. The open itself fails, and the
    // failure text is catalog text 146.
    fake.canned("ls", "");
    listed result = list("ls");
    EXPECT_EQ(result.open_status, status::failed);
    EXPECT_EQ(failure_text(), catalog_text(146));
    expect_no_leak();
}

// messages lists every catalog number expected to be reported during the open, in order. An empty
// list means none.
struct refusal_case {
    const char* label;
    const char* path;
    const char* options;
    const char* ls_reply;  // canned, or null for the stand-in's own
    std::vector<int> messages;
    std::string argument;  // of catalog text 139
};

TEST_F(listing_test, a_refused_listing_names_what_was_asked_for) {
    const std::vector<refusal_case> cases = {
        {"LSFILE naming a missing file", "/home/u/x", "ls lsfile='nosuch.txt'", nullptr, {145}, "nosuch.txt"},
        {"LSFILE beginning with \"*\"", "/home/u/x", "ls lsfile='*/none'", nullptr, {}, "*/none"},
        {"no LSFILE: the path",
         "/home/u/x",
         "ls",
         "Listing directory /home/u\r\nUnable to open .: permission denied\r\npsftp> ",
         {},
         "/home/u/x"},
        {"MGET: its message, then the command",
         "/home/u/*.txt",
         "mget",
         "Listing directory /home/u\r\nUnable to open *.txt: no such file or directory\r\npsftp> ",
         {143},
         "ls \"*.txt\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fake_client own;
        start_in_home(own);
        if (c.ls_reply != nullptr) own.canned("ls", c.ls_reply);
        own.apply(host->kernel());
        // Cleared so that catalog_numbers sees only what this case's open reports.
        host->clear_messages();
        ASSERT_EQ(host->assign("L", c.path, client_options(c.options)), 0u);
        opened o = open("L", qor::open_input);
        EXPECT_EQ(o.status, status::failed) << everything_reported();
        EXPECT_EQ(catalog_numbers(), c.messages) << everything_reported();
        // Only the missing-file case checks the argument carried by message 145.
        if (c.messages == std::vector<int>{145}) {
            EXPECT_EQ(catalog_args(145), std::vector<std::string>{"nosuch.txt"});
        }
        // The argument of text 139 is the LSFILE value, the assigned path when there is no LSFILE,
        // or the ls command sent for MGET.
        EXPECT_EQ(failure_text(), catalog_text(139, {c.argument}));
        EXPECT_EQ(host->deassign("L"), 0u);
    }
    expect_no_leak();
}

TEST_F(listing_test, mget_of_a_pattern_that_matches_nothing_fails_with_its_message) {
    fake.write_remote("/home/u/present.txt", "p\n");
    // psftp answers a pattern without matches with the header alone.
    ASSERT_EQ(assign("M", "/home/u/*.none", "mget"), 0u);
    opened o = open("M", qor::open_input);
    EXPECT_EQ(o.status, status::failed);
    EXPECT_EQ(catalog_numbers(), std::vector<int>{143});
    EXPECT_EQ(failure_text(), catalog_text(139, {"ls \"*.none\""}));
    // back() is the last command sent. After the empty answer, no get or other command follows the
    // ls.
    EXPECT_EQ(fake.command_log().back(), "ls \"*.none\"\r\n");
    EXPECT_EQ(host->deassign("M"), 0u);
    expect_no_leak();
}

TEST_F(listing_test, mget_fetches_each_listed_file_and_names_the_ones_it_skips) {
    fake.write_remote("/home/u/a.txt", "a1\n");
    fake.write_remote("/home/u/b c.txt", "b1\n");
    fake.write_remote("/home/u/c.txt", "c1\n");
    fake.write_remote("/home/u/-d.txt", "d1\n");
    // "b c.txt" exists but is denied. Its get fails, and the file is skipped with a log line, not
    // ending the MGET.
    fake.deny_remote("/home/u/b c.txt");
    ASSERT_EQ(assign("M", "/home/u/*.txt", "mget"), 0u);
    opened o = open("M", qor::open_input);
    ASSERT_EQ(o.status, 0u) << everything_reported();
    // The contents follow the order of the listing, with "-d.txt" first. The denied file adds
    // nothing.
    EXPECT_EQ(read_all(o.context), (std::vector<std::string>{"d1", "a1", "c1"}));
    EXPECT_TRUE(logged("\"b c.txt\" could not be downloaded and is skipped")) << everything_reported();
    EXPECT_TRUE(logged("permission denied")) << everything_reported();
    std::vector<std::string> gets;
    for (const std::string& line : fake.command_log())
        if (line.rfind("get ", 0) == 0) gets.push_back(line.substr(0, line.find("\" \"") + 1));
    EXPECT_EQ(gets,
              (std::vector<std::string>{"get -- \"-d.txt\"", "get \"a.txt\"", "get \"b c.txt\"", "get \"c.txt\""}));
    close_and_deassign(o, "M");
    expect_no_leak();
}

struct hostile_case {
    const char* label;
    std::string listing;                 // canned reply to "ls"
    std::vector<std::string> names;      // handed out
    std::vector<std::string> log_parts;  // each in some log line
    // Left empty, the reply gets the default cut at byte 100 instead.
    std::string cut_after = "";          // the first read ends right after this text
};

TEST_F(listing_test, names_that_cannot_be_trusted_are_left_out_and_named_in_the_log) {
    // 600 characters, which must trip the "longer than a listed name can be" check.
    const std::string long_name(600, 'n');
    // Longer than the unfinished line carried between reads and one read
    // together: it can never be whole in memory.
    const std::string huge_line(13000, 'h');
    const std::vector<hostile_case> cases = {
        {"a name holding a line feed is split over two lines",
         "Listing directory /home/u\r\n" + listing_line("before") + listing_line("first part") + "second part\r\n" +
             listing_line("after") + "psftp> ",
         {"before", "after"},
         {"\"first part\\nsecond part\" holds a line feed"}},
        {"a name holding a carriage return",
         "Listing directory /home/u\r\n" + listing_line("ok") + listing_line("cr\rname") + "psftp> ",
         {"ok"},
         {"\"cr\\rname\" holds a carriage return"}},
        {"a name longer than an entry holds",
         "Listing directory /home/u\r\n" + listing_line(long_name) + listing_line("fits") + "psftp> ",
         {"fits"},
         {"is longer than a listed name can be"}},
        {"a line longer than the carried room",
         "Listing directory /home/u\r\n" + huge_line + "\r\n" + listing_line("next") + "psftp> ",
         {"next"},
         {"too long to read"}},
        {"a name that looks like the prompt, cut right after it",
         listing_of({"psftp> ", "xsftp> "}),
         {"psftp> ", "xsftp> "},
         {},
         "xsftp> "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fake_client own;
        start_in_home(own);
        own.canned("ls", c.listing);
        if (c.cut_after.empty()) {
            // The default cut: a read boundary at byte 100, followed by a silence of 2
            // milliseconds.
            own.cut_output({100}, 2);
        } else {
            own.cut_output({static_cast<int>(c.listing.find(c.cut_after) + c.cut_after.size())}, 3 * wait);
        }
        own.apply(host->kernel());
        host->clear_messages();
        // LSA, so the dot rule hides nothing. The short wait lets the silence of the prompt-like
        // case outlast it.
        ASSERT_EQ(host->assign("L", "/home/u/x", client_options("lsa", wait)), 0u);
        opened o = open("L", qor::open_input);
        ASSERT_EQ(o.status, 0u) << everything_reported();
        EXPECT_EQ(read_all(o.context), c.names);
        // Each expected part must appear somewhere in the log. The full report is printed when one
        // is missing.
        for (const std::string& part : c.log_parts) EXPECT_TRUE(logged(part)) << part << "\n" << everything_reported();
        EXPECT_EQ(close(o.context), 0u);
        EXPECT_EQ(host->deassign("L"), 0u);
    }
    expect_no_leak();
}

TEST_F(listing_test, a_pattern_holding_a_line_end_is_refused_and_nothing_is_sent) {
    // The LSFILE value holds a line feed followed by "quit". Sending it would put a second command
    // on its own line.
    ASSERT_EQ(assign("L", "/home/u/x", "ls lsfile='a\nquit'"), 0u);
    opened o = open("L", qor::open_input);
    EXPECT_EQ(o.status, status::failed);
    EXPECT_NE(failure_text().find("holds a line end"), std::string::npos) << failure_text();
    // No command starting with "ls" may have been sent at all.
    for (const std::string& line : fake.command_log()) EXPECT_EQ(line.rfind("ls", 0), std::string::npos) << line;
    EXPECT_EQ(host->deassign("L"), 0u);
    expect_no_leak();
}

}  // namespace
}  // namespace qor_test
