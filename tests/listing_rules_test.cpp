// The pure rules under the listing: how a listing's lines become names
// (listing_parser), each client's wildcards and quoting of command words.
// The expectations of the wildcard and quoting tables were measured against
// psftp 0.78, OpenSSH's sftp 9.2 and an OpenSSH server (docs/client-facts.md).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "client/client_dialect.h"
#include "client/listing_line.h"
#include "client/listing_parser.h"
#include "client/openssh_quoting.h"
#include "client/openssh_wildcards.h"
#include "client/psftp_quoting.h"
#include "client/psftp_wildcards.h"
#include "client/utf8_text.h"
#include "tests/fake_psftp/command_words.h"
#include "tests/fake_psftp/openssh_words.h"

namespace qor_test {
namespace {

using qor::listing_event_kind;
using qor::wildcard_result;

// Owned copy of one listing_event: the kind, the text as a std::string and the type byte, 0 where
// none is given. The defaulted == lets EXPECT_EQ compare whole vectors of events with one call.
struct event {
    listing_event_kind kind;
    std::string text;
    char type = 0;
    bool operator==(const event&) const = default;
};

// Prints an event in gtest failure messages. Each line feed in the text is written as the two
// characters \n, so an odd name stays on one printed line. A type of 0 is shown as the character
// '0'.
std::ostream& operator<<(std::ostream& out, const event& e) {
    // Indexed by the enum's integer value, so each entry names the right kind only while this
    // order follows listing_event_kind's order.
    static const char* const kinds[] = {"name",         "notice",      "refusal",  "odd_name",     "too_long",
                                        "unsendable",   "not_matching", "bad_pattern", "line_too_long", "escaped_name"};
    std::string shown;
    for (char c : e.text) shown += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out << "{" << kinds[static_cast<int>(e.kind)] << " \"" << shown << "\" " << (e.type ? e.type : '0') << "}";
}

// Sink that records every event the parser hands it, in order. Each text is copied so the recorded
// events own their bytes.
class recording_sink final : public qor::listing_event_sink {
public:
    void take(const qor::listing_event& e) override { events.push_back({e.kind, std::string(e.text), e.type}); }
    std::vector<event> events;
};

// Builders of expected events. name defaults to '-', a plain file's type byte; the other kinds
// leave type 0, as the recording sink stores it for them.
event name(const std::string& text, char type = '-') { return {listing_event_kind::name, text, type}; }
event odd(const std::string& text) { return {listing_event_kind::odd_name, text}; }
event notice(const std::string& text) { return {listing_event_kind::notice, text}; }
event refusal(const std::string& text) { return {listing_event_kind::refusal, text}; }
event not_matching(const std::string& text) { return {listing_event_kind::not_matching, text}; }

// A long listing line as psftp prints it from an OpenSSH server, CR LF ended.
std::string line(const std::string& name, char type = '-') {
    // The first byte is the file type and the rest of the permissions, links, owner, group, size
    // and date are fixed. The name is appended unchanged, so a test can end a line early and add a
    // raw tail to fake a name holding a line feed. For example, line("sub", 'd') begins
    // "drw-r--r--".
    return std::string(1, type) + "rw-r--r--    1 u        g               5 Dec 16 01:12 " + name + "\r\n";
}
// The header line psftp prints before the entries of a listing.
std::string header() { return "Listing directory /home/u\r\n"; }
// The "." and ".." entries, both typed 'd'.
std::string dots() { return line(".", 'd') + line("..", 'd'); }

// One listing and the events it must give. skip_dot_names is set for LS reads. A non-empty pattern
// also turns on check_pattern in parse.
struct parse_case {
    const char* label;
    std::string listing;  // what the client printed, without the prompt
    std::vector<event> expected;
    bool skip_dot_names = false;
    std::string pattern = "";  // checked when not empty
};

// What one of the writing functions (psftp_exact_pattern, psftp_quote_word)
// writes for `name`, checked to fit.
template <class Write>
std::string written(Write write, const std::string& name) {
    // The writers return the length they need, which can be larger than the space given:
    // psftp_exact_pattern("longer") needs 9 bytes against a 4-byte buffer. EXPECT_LE flags a name
    // too long for 64 bytes, and the clamp keeps the string inside the buffer.
    char out[64];
    const std::size_t length = write(name, out, sizeof out);
    EXPECT_LE(length, sizeof out);
    return std::string(out, length < sizeof out ? length : sizeof out);
}

// Feeds the listing plus the prompt to a fresh parser, `piece` bytes per feed call, and returns
// every event it reports.
std::vector<event> parse(const parse_case& c, std::size_t piece, const qor::listing_rules& base = {},
                         const std::string& prompt = "psftp> ") {
    // The caller's base rules are copied first. skip_dot_names, longest_name, pattern and
    // check_pattern are then always overwritten, so base cannot set them.
    qor::listing_rules rules = base;
    rules.skip_dot_names = c.skip_dot_names;
    // With this limit a 516-byte name is reported as too_long, as the cases below expect.
    rules.longest_name = 515;
    rules.pattern = c.pattern;
    rules.check_pattern = !c.pattern.empty();
    recording_sink sink;
    qor::listing_parser parser(rules, sink);
    // The prompt is appended because the listing only ends at the prompt. Without it the last line
    // would stay unfinished.
    const std::string all = c.listing + prompt;
    // With piece 1 every CR LF pair is split across two feed calls. substr clamps the final slice
    // when the length is not a multiple of piece.
    for (std::size_t at = 0; at < all.size(); at += piece) parser.feed(std::string_view(all).substr(at, piece));
    // Reports whatever is still held after the last feed.
    parser.finish();
    return sink.events;
}

// Lines become names, notices or refusals. A name holding a line feed shows up as two or more
// lines and is reported whole as odd_name. No piece of it is reported as a name of its own.
TEST(listing_parser, names_come_out_whole_and_names_holding_a_line_feed_never_become_other_names) {
    const std::string forged = "-rw-r--r-- 1 u g 7 Jan 1 00:00 payroll.csv";
    // Worked example from the second case: "data.txt" is listed twice and the second line is
    // followed by an empty line. The second line therefore names "data.txt\n", an odd name. The
    // first line stays a plain name. In the forged-tail case no check is given, so the tail is
    // taken as its own entry and payroll.csv comes out as a name. The later check and pattern
    // cases are what catch that tail.
    const std::vector<parse_case> cases = {
        {"types, blanks, dots dropped by name",
         header() + dots() + line("a.txt") + line("sub", 'd') + line("link", 'l') + line(" lead") + line("trail "),
         {name("a.txt"), name("sub", 'd'), name("link", 'l'), name(" lead"), name("trail ")}},
        {"a trailing line feed: the entry before an empty line",
         header() + line("data.txt") + line("data.txt") + "\r\n" + line("next"),
         {name("data.txt"), odd("data.txt\n"), name("next")}},
        {"a trailing line feed at the end of the listing", header() + line("a") + line("b") + "\r\n",
         {name("a"), odd("b\n")}},
        {"a leading line feed: a line without a name, then the rest",
         header() + line("before") + line("") + "lead\r\n" + line("after"),
         {name("before"), odd("\nlead"), name("after")}},
        {"an inner line feed", header() + line("before") + line("first part") + "second part\r\n" + line("after"),
         {name("before"), odd("first part\nsecond part"), name("after")}},
        {"two line feeds, one of them last", header() + line("x") + "y\r\n\r\n" + line("z"),
         {odd("x\ny\n"), name("z")}},
        {"the odd name is the first: nothing is handed out", header() + line("only") + "tail\r\n", {odd("only\ntail")}},
        {"a tail shaped like a listing line cannot be told from one",
         header() + line("x.csv") + forged + "\r\n" + line("z.csv"),
         {name("x.csv"), name("payroll.csv"), name("z.csv")}},
        {"a tail whose permissions begin with no file type is no listing line",
         header() + line("x.csv") + "xrw-r--r--    1 u        g               5 Dec 16 01:12 payroll.csv\r\n" +
             line("z.csv"),
         {odd("x.csv\nxrw-r--r--    1 u        g               5 Dec 16 01:12 payroll.csv"), name("z.csv")}},
        {"a tail that follows \".\" makes that line an odd name", header() + line(".", 'd') + "x\r\n" + line("a"),
         {odd(".\nx"), name("a")}},
        {"LS leaves names beginning with \".\" out, with their tails",
         header() + dots() + line(".hidden") + "tail\r\n" + line("shown"),
         {odd(".hidden\ntail"), name("shown")},
         true},
        {"a name no entry holds, and a carriage return",
         header() + line(std::string(516, 'n')) + "tail\r\n" + line("cr\rx") + line("ok"),
         {{listing_event_kind::too_long, std::string(516, 'n')}, {listing_event_kind::unsendable, "cr\rx"}, name("ok")}},
        {"an echoed prompt line, the header and notices are no names",
         "psftp> ls\r\n" + header() + "Directory is too large to sort; writing file names unsorted\r\n" +
             "some word\r\n" + line("b") + line("a"),
         {notice("Directory is too large to sort; writing file names unsorted"), notice("some word"), name("b"),
          name("a")}},
        {"short lines of another client are notices, not names", header() + ".\r\n..\r\nalpha\r\nbeta\r\n",
         {notice("."), notice(".."), notice("alpha"), notice("beta")}},
        {"refusals", header() + "Unable to open nosuch: no such file or directory\r\n",
         {refusal("Unable to open nosuch: no such file or directory")}},
        {"psftp's refusal of a pattern in a directory part", "Multiple-level wildcards are not supported\r\n",
         {refusal("Multiple-level wildcards are not supported")}},
        {"a pattern listing: names checked, the forged tail caught",
         header() + line("report-1.csv") + line("report-x.csv") + forged + "\r\n" + line("report-2.csv"),
         {name("report-1.csv"), name("report-x.csv"), not_matching("payroll.csv"), name("report-2.csv")},
         false,
         "report-*.csv"},
        {"a pattern psftp cannot read: told once", header() + line("a") + line("b"),
         {{listing_event_kind::bad_pattern, "[a"}},
         false,
         "[a"},
        {"a line longer than any listing line",
         header() + line("a") + std::string(5000, 'h') + "\r\n" + line("b"),
         {name("a"), {listing_event_kind::line_too_long, std::string(64, 'h')}, name("b")}},
    };
    // Each case is parsed whole and cut into slices of several sizes. The events must not depend
    // on where a feed call splits a line.
    for (const parse_case& c : cases) {
        SCOPED_TRACE(c.label);
        // A piece larger than listing plus prompt (the listing's size plus 16 exceeds it by 9)
        // makes a single feed call.
        EXPECT_EQ(parse(c, c.listing.size() + 16), c.expected) << "in one piece";
        // However the output is cut, the same events come.
        for (std::size_t piece : {1u, 2u, 7u, 64u}) EXPECT_EQ(parse(c, piece), c.expected) << "pieces of " << piece;
    }
}

// A check that answers from a script, one role per line it is asked about.
class scripted_check final : public qor::listing_line_check {
public:
    // Answers each line it is asked about with the next scripted role. Once the script runs out,
    // every further line is called a continuation.
    explicit scripted_check(std::vector<qor::line_role> roles) : roles_(std::move(roles)) {}
    // Only the line is used. Each asked line is recorded so the caller can count the lines judged.
    qor::line_role judge(std::string_view line, bool, std::string_view) override {
        asked.emplace_back(line);
        return next_ < roles_.size() ? roles_[next_++] : qor::line_role::continuation;
    }
    std::vector<std::string> asked;

private:
    std::vector<qor::line_role> roles_;
    std::size_t next_ = 0;
};

// With a check, lines shaped like entries begin entries only when it says
// so: a line it calls doubtful joins (or begins) an odd name and settles the
// entry before it; one it calls a continuation belongs to the name before.
// A plain file's name carries the size its line shows (an MGET progress
// line's total); a directory, a link or a size too large to be one carries -1.
TEST(listing_parser, a_plain_file_carries_its_size) {
    // Keeps only name events, each paired with the size the parser gave it.
    class size_sink final : public qor::listing_event_sink {
    public:
        void take(const qor::listing_event& e) override {
            if (e.kind == listing_event_kind::name) sizes.emplace_back(std::string(e.text), e.size);
        }
        std::vector<std::pair<std::string, std::int64_t>> sizes;
    };
    // 1234567890123 fits in 64 bits and is kept. The 23-digit size cannot be held and must give
    // -1. The directory and the link show 5 on their lines but must carry -1.
    const std::string listing = header() + dots() + line("five.txt") + line("sub", 'd') + line("link", 'l') +
                                "-rw-r--r--    1 u        g      1234567890123 Dec 16 01:12 big.bin\r\n" +
                                "-rw-r--r--    1 u        g      99999999999999999999999 Dec 16 01:12 huge.bin\r\n" +
                                "-rw-r--r--    1 u        g               0 Dec 16 01:12 empty\r\n" + "psftp> ";
    // Default rules: no pattern and no check. The "." and ".." entries are absent from the
    // expected sizes.
    qor::listing_rules rules;
    size_sink sink;
    qor::listing_parser parser(rules, sink);
    parser.feed(listing);
    parser.finish();
    const std::vector<std::pair<std::string, std::int64_t>> expected = {
        {"five.txt", 5}, {"sub", -1}, {"link", -1}, {"big.bin", 1234567890123}, {"huge.bin", -1}, {"empty", 0}};
    EXPECT_EQ(sink.sizes, expected);
}

// A line_check decides which lines begin entries. Each row's roles answer the lines after the
// echoed command, one role per line.
TEST(listing_parser, a_check_tells_which_lines_begin_entries) {
    using role = qor::line_role;
    const std::string forged = "-rw-r--r-- 1 u g 7 Jan 1 00:00 payroll.csv";
    struct row {
        const char* label;
        std::string listing;
        std::vector<role> roles;
        std::vector<event> expected;
    };
    // First row traced: the header gets continuation, the a.txt line gets entry, the "x" line and
    // the forged line each get doubtful, and the z.txt line gets entry. The two doubtful lines
    // join into the odd name "x\n" plus the forged line, and a.txt stays whole. In the second row
    // the forged line and "tail" are continuations, so both are joined to "x".
    const std::vector<row> rows = {
        {"psftp's probe: doubtful lines make one odd name, confirmed ones are whole",
         header() + line("a.txt") + line("x") + forged + "\r\n" + line("z.txt"),
         {role::continuation, role::entry, role::doubtful, role::doubtful, role::entry},
         {name("a.txt"), odd("x\n" + forged), name("z.txt")}},
        {"sftp's second listing: an entry-shaped continuation belongs to the name before",
         line("a.txt") + line("x") + forged + "\r\n" + "tail\r\n" + line("z.txt"),
         {role::entry, role::entry, role::continuation, role::continuation, role::entry},
         {name("a.txt"), odd("x\n" + forged + "\ntail"), name("z.txt")}},
        {"a doubtful line first: no entry before it", line("x") + forged + "\r\n" + line("a"),
         {role::doubtful, role::doubtful, role::entry},
         {odd("x\n" + forged), name("a")}},
        {"lines before any entry stay the header's", header() + "a notice\r\n" + line("a"),
         {role::continuation, role::continuation, role::entry},
         {notice("a notice"), name("a")}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        // A new scripted_check is made for each slicing, so its script starts again from its first
        // role.
        for (std::size_t piece : {1u, 7u, 4096u}) {
            scripted_check check(r.roles);
            qor::listing_rules rules;
            // The listing below is prefixed with this echo plus CR LF. The parser must recognise
            // the echo and not pass it to the check.
            rules.echoed_command = "ls -la ";
            rules.line_check = &check;
            // parse clears the pattern because it is empty here, so no pattern check adds events.
            parse_case c{r.label, "ls -la \r\n" + r.listing, r.expected};
            EXPECT_EQ(parse(c, piece, rules), r.expected) << "pieces of " << piece;
            // The echo of the command is never judged; every other line is.
            EXPECT_EQ(check.asked.size(), r.roles.size());
        }
    }
}

// One pattern, one name and the expected outcome, shared by the psftp and sftp match tables.
struct wildcard_case {
    const char* pattern;
    const char* name;
    wildcard_result expected;
};

TEST(psftp_wildcards, match_as_psftp_lists) {
    const auto match = wildcard_result::match;
    const auto no = wildcard_result::no_match;
    const auto bad = wildcard_result::bad_pattern;
    const std::vector<wildcard_case> cases = {
        {"*", "", match},           {"*", ".", match},          {"*", ".hidden", match},   {".*", "..", match},
        {"*.txt", "a.txt", match},  {"*.txt", "a.txt\n", no},  {"*.csv", "x.csv\n-rw payroll.csv", match},
        {"report-*.csv", "x.csv", no}, {"?", "\"", match},     {"?", "ab", no},           {"g??", "g\xc3\xa9", match},
        {"g?", "g\xc3\xa9", no},    {"a*B", "ab", no},          {"[A]*", "A1", match},     {"[a]*", "A1", no},
        {"[a-c]*", "b-z", match},   {"[c-a]*", "b", match},     {"[a-c]", "d", no},        {"[^a]*", "ab", no},
        {"[^a]*", "ba", match},     {"[^a-z]*", "A", match},    {"[!^]*", "^y", match},    {"[!^]*", "a", no},
        {"[!a]*", "!", match},      {"[-a]*", "-m", match},     {"[a^]*", "^", match},     {"[[]*", "[k", match},
        {"[\\]]*", "]x", match},    {"[\\^]*", "^y", match},    {"\\]*", "]x", match},     {"x\\[1\\]*", "x[1].txt", match},
        {"x[1].txt", "x1.txt", match}, {"x[1].txt", "x[1].txt", no}, {"*\\b", "ab", match}, {"z\\z*", "zz", match},
        {"[]x]*", "x", no},         {"[]x]*", "]x", no},        {"[^]x]*", "zz", no},      {"my *", "my file.txt", match},
        {"my *", "my", no},         {"[a", "a", bad},           {"[a-", "a", bad},         {"[a-]*", "a", bad},
        {"*b\\", "b", bad},         {"a\\", "a", bad},
    };
    // The pattern and name are echoed on failure because these rows carry no SCOPED_TRACE.
    for (const wildcard_case& c : cases) {
        EXPECT_EQ(qor::psftp_wildcard_match(c.pattern, c.name), c.expected)
            << "pattern \"" << c.pattern << "\" name \"" << c.name << "\"";
    }
}

// A text is a pattern only if it holds a *, ? or [ that is not escaped. A lone ']' is not one, and
// "a\\\\*" is one because its backslash escapes a backslash, leaving the '*' free.
TEST(psftp_wildcards, a_text_is_a_pattern_only_with_an_unescaped_wildcard) {
    struct row {
        const char* text;
        bool pattern;
    };
    for (const row& r : {row{"*.csv", true}, row{"a?", true}, row{"x[1]", true}, row{"d[1]/f", true},
                         row{"plain.txt", false}, row{"my file.txt", false}, row{"a\\*b", false},
                         row{"x\\[1\\].txt", false}, row{"]x", false}, row{"a\\\\*", true}}) {
        EXPECT_EQ(qor::psftp_has_wildcard(r.text), r.pattern) << r.text;
    }
}

// An exact pattern escapes the wildcard bytes of the name and puts its last byte in a one-member
// class. This makes psftp treat the text as a pattern while it still stands only for the name,
// e.g. "my file.txt" becomes "my file.tx[\\t]".
TEST(psftp_wildcards, an_exact_pattern_stands_for_its_name_alone) {
    struct row {
        std::string name;
        std::string pattern;
        std::vector<std::string> others;  // names it must not stand for
    };
    const std::vector<row> rows = {
        {"my file.txt", "my file.tx[\\t]", {"my", "my file.txt2", "my file.tx"}},
        {"x[1].txt", "x\\[1\\].tx[\\t]", {"x1.txt"}},
        {"a*b", "a\\*[\\b]", {"ab", "axb"}},
        {"q?", "q[\\?]", {"qq"}},
        {"]", "[\\]]", {"x"}},
        {"\\", "[\\\\]", {"x", "\\\\"}},
        {"back\\slash", "back\\\\slas[\\h]", {"backslash"}},
        {"\"", "[\\\"]", {"x"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row checks three things: the exact text written, that it counts as a pattern, and
        // that it matches the name but none of the listed others.
        const std::string pattern = written(qor::psftp_exact_pattern, r.name);
        EXPECT_EQ(pattern, r.pattern);
        EXPECT_TRUE(qor::psftp_has_wildcard(pattern));
        EXPECT_EQ(qor::psftp_wildcard_match(pattern, r.name), wildcard_result::match);
        for (const std::string& other : r.others)
            EXPECT_EQ(qor::psftp_wildcard_match(pattern, other), wildcard_result::no_match) << other;
    }
    // The function reports the length needed, not the length written: "longe" plus the four-byte
    // class "[\\r]" gives 9, more than the 4 bytes offered.
    char small[4];
    EXPECT_EQ(qor::psftp_exact_pattern("longer", small, sizeof small), 9u) << "the length needed";
}

// The existence check's pattern: the name in every case the fold makes
// equal (ASCII letters here, as the host's default table folds), no other
// name, and always a pattern psftp reads as one.
// A whole directory listed for a pattern (sftp's MGET): names the pattern
// does not stand for are dropped without a word, whatever they hold; the
// names it stands for are judged as in any listing.
TEST(listing_parser, a_whole_directory_listed_for_a_pattern_drops_other_names_silently) {
    // whole_directory means the client listed the full directory for the pattern. The parser then
    // filters the names itself.
    qor::listing_rules base;
    base.whole_directory = true;
    struct row {
        const char* label;
        std::string listing;
        std::vector<event> expected;
    };
    // In the second row none of the too-long, carriage-return or line-feed names ends in ".csv",
    // so they vanish with no event. The third row gives them ".csv" endings, and each one is then
    // reported as in any listing.
    const std::vector<row> rows = {
        {"plain names", header() + dots() + line("a.csv") + line("b.txt") + line("sub.csv", 'd') + line("c.csv"),
         {name("a.csv"), name("sub.csv", 'd'), name("c.csv")}},
        {"names left out for other reasons, outside the pattern",
         header() + line(std::string(516, 'n')) + line("cr\rx") + line("first") + "second\r\n" + line("d.csv"),
         {name("d.csv")}},
        {"the same reasons inside the pattern",
         header() + line(std::string(512, 'n') + ".csv") + line("cr\rx.csv") + line("first") + "second.csv\r\n" +
             line("e.csv"),
         {{listing_event_kind::too_long, std::string(512, 'n') + ".csv"},
          {listing_event_kind::unsendable, "cr\rx.csv"},
          odd("first\nsecond.csv"),
          name("e.csv")}},
        {"nothing matches", header() + dots() + line("a.txt"), {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        // Slices of 7 bytes, pattern "*.csv". The braces build a parse_case with no expected
        // events, since parse does not read that field.
        EXPECT_EQ(parse({r.label, r.listing, {}, false, "*.csv"}, 7, base), r.expected);
    }
}

// Each byte whose fold is shared with another byte becomes an escaped class of all bytes folding
// alike. Other bytes stay literal, except that the last byte always goes in a class so the text is
// a pattern: "12" becomes "1[\\2]".
TEST(psftp_wildcards, an_any_case_pattern_stands_for_the_folded_names_alone) {
    unsigned char fold[256];
    // Host-like fold: a-z map to their upper-case letters, and every other byte maps to itself.
    for (int at = 0; at < 256; ++at) fold[at] = static_cast<unsigned char>(at >= 'a' && at <= 'z' ? at - 32 : at);
    struct row {
        std::string name;
        std::string pattern;
        std::vector<std::string> also;    // names it stands for besides the name itself
        std::vector<std::string> others;  // names it must not stand for
    };
    const std::vector<row> rows = {
        {"Ab", "[\\A\\a][\\B\\b]", {"ab", "AB", "aB"}, {"Abc", "A", "a\nb", "Ac"}},
        {"x[1].txt", "[\\X\\x]\\[1\\].[\\T\\t][\\X\\x][\\T\\t]", {"X[1].TXT"}, {"x1.txt", "x[1].tx"}},
        {"12", "1[\\2]", {}, {"1", "123", "1\n"}},
        {"a*?", "[\\A\\a]\\*[\\?]", {"A*?"}, {"ab?", "a*x", "a*"}},
        {"]-^", "\\]-[\\^]", {}, {"]-", "]x^", "]^"}},
        {"\\", "[\\\\]", {}, {"x", "\\\\"}},
        {"\xc3\xa9", "\xc3[\\\xa9]", {}, {"\xc3\x89"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        char out[128];
        const std::size_t length = qor::psftp_any_case_pattern(r.name, fold, out, sizeof out);
        ASSERT_LE(length, sizeof out);
        const std::string pattern(out, length);
        EXPECT_EQ(pattern, r.pattern);
        EXPECT_TRUE(qor::psftp_has_wildcard(pattern));
        // Every class these rows produce lists explicit bytes, so no name holding a line feed can
        // match.
        EXPECT_FALSE(qor::psftp_pattern_may_match_line_feed(pattern));
        EXPECT_EQ(qor::psftp_wildcard_match(pattern, r.name), wildcard_result::match);
        for (const std::string& name : r.also) EXPECT_EQ(qor::psftp_wildcard_match(pattern, name), wildcard_result::match) << name;
        for (const std::string& other : r.others)
            EXPECT_EQ(qor::psftp_wildcard_match(pattern, other), wildcard_result::no_match) << other;
    }
    // A fold that makes more bytes equal (a host table for Latin-1) gives
    // classes of all of them.
    fold[0xe9] = 0xc9;
    // With 0xe9 now folding to 0xc9, both bytes fold alike and the class holds both, listed in
    // ascending byte order as "[\\A\\a]" is.
    char out[32];
    const std::size_t length = qor::psftp_any_case_pattern("\xe9", fold, out, sizeof out);
    EXPECT_EQ(std::string(out, length), "[\\\xc9\\\xe9]");
    // The length needed is reported, not the length written: "ab" gives two classes of 6 bytes
    // each, "[\\A\\a]" and "[\\B\\b]", 12 in all.
    char small[4];
    EXPECT_EQ(qor::psftp_any_case_pattern("ab", fold, small, sizeof small), 12u) << "the length needed";
}

// Whether psftp's listing of a pattern could show a name holding a line
// feed: only then is its probe of such names needed.
TEST(psftp_wildcards, a_pattern_that_cannot_match_a_line_feed_is_told) {
    // may_match_line_feed errs toward true. "?", "*", a negated class, a range whose ends enclose
    // the line feed in either order, a literal line feed, and a pattern psftp cannot read all
    // count as maybe.
    struct row {
        std::string pattern;
        bool may;
    };
    for (const row& r : {row{"*", true}, row{"a?", true}, row{"a*b", true}, row{"[^a]", true},
                         row{"[\x01-\x7f]", true}, row{"[\x7f-\x01]", true}, row{"[\n]", true},
                         row{"a\\\n", true}, row{"a\nb", true}, row{"[a", true}, row{"x\\", true},
                         row{"[aA]", false}, row{"[\\a\\A]b", false}, row{"[\x0b-\x7f]x", false},
                         row{"[\x01-\x09]", false}, row{"a\\*", false}, row{"x[]a", false}, row{"plain", false}}) {
        EXPECT_EQ(qor::psftp_pattern_may_match_line_feed(r.pattern), r.may) << r.pattern;
        // Only the rows judged unable to match are checked against the matcher. A true answer
        // costs only a probe, so it is not checked.
        if (r.may) continue;
        // Checked against the matcher: no name holding a line feed matches.
        for (const std::string& name : {std::string("\n"), std::string("a\n"), std::string("\nb"), std::string("A\nb")})
            EXPECT_NE(qor::psftp_wildcard_match(r.pattern, name), wildcard_result::match) << r.pattern;
    }
}

// A name becomes one quoted psftp word. Backslashes and apostrophes pass unchanged, and runs of
// double quotes take the forms in the table. The table alone does not prove the rule; the split
// below does.
TEST(psftp_quoting, every_name_is_read_back_as_exactly_itself) {
    struct row {
        std::string name;
        std::string word;
    };
    const std::vector<row> rows = {
        {"a.txt", "\"a.txt\""},
        {"my file.txt", "\"my file.txt\""},
        {"\"", "\"\""},
        {"\"\"", "\"\"\"\""},
        {"\"\"\"", "\"\"\"\"\"\""},
        {"\"a", "\"\"\"a\""},
        {"a\"", "\"a\"\"\""},
        {"a\"\"b", "\"a\"\"\"\"b\""},
        {"\"\"a", "\"\"\"\"\"a\""},
        {"\" \"", "\"\"\" \"\"\""},
        {"-x", "\"-x\""},
        {"x[1].txt", "\"x[1].txt\""},
        {" lead", "\" lead\""},
        {"trail ", "\"trail \""},
        {"back\\slash 'single'", "\"back\\slash 'single'\""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string word = written(qor::psftp_quote_word, r.name);
        EXPECT_EQ(word, r.word);
        // psftp's reading of the words (as the stand-in implements it): the
        // word, between two others, is the name and nothing more.
        EXPECT_EQ(fake_psftp::split_words("get " + word + " local"),
                  (std::vector<std::string>{"get", r.name, "local"}));
    }
    // "abc" needs 5 bytes, its three bytes plus the two quotes, against a 2-byte buffer.
    char small[2];
    EXPECT_EQ(qor::psftp_quote_word("abc", small, sizeof small), 5u) << "the length needed";
}

// ---------------------------------------------------------------- OpenSSH's sftp

// An sftp listing line: "?" for the links, the name as sftp prints it.
std::string sftp_line(const std::string& name, char type = '-') {
    // sftp prints "?" where psftp prints the link count.
    return std::string(1, type) + "rw-r--r--    ? u        g               5 Dec 16 01:12 " + name + "\r\n";
}

// sftp prints each name with the path it was given. The parser removes that path (rules.argument)
// so only the name is left. Names that do not fit the pattern come out as not_matching.
TEST(listing_parser, sftp_listings_give_the_names_under_the_path_given) {
    struct row {
        const char* label;
        std::string argument;
        std::string listing;
        std::vector<event> expected;
        std::string pattern = "";
    };
    // In the "on*" row, sftp expanded the pattern to the directory "only" and listed inside it.
    // "only/deep.txt" is therefore not a name the pattern stands for. In the escape row, a
    // backslash and three octal digits of a byte value mark an escaped name. "\\400" is past a
    // byte and "\\38" has a digit that is not octal, so both stay plain names, as do "back\\slash"
    // and a trailing backslash.
    const std::vector<row> rows = {
        {"the working directory: names as they are, the echo no notice", "",
         "ls -la \r\n" + sftp_line(".", 'd') + sftp_line("..", 'd') + sftp_line("a.txt") + sftp_line("sub", 'd') +
             sftp_line("link", 'l'),
         {name("a.txt"), name("sub", 'd'), name("link", 'l')}},
        {"a directory: its path taken off", "sub",
         sftp_line("sub/.", 'd') + sftp_line("sub/..", 'd') + sftp_line("sub/in.txt") + sftp_line("sub/x y"),
         {name("in.txt"), name("x y")}},
        {"a directory given with a \"/\"", "sub/", sftp_line("sub/.", 'd') + sftp_line("sub/in.txt"),
         {name("in.txt")}},
        {"the root", "/", sftp_line("/.", 'd') + sftp_line("/etc", 'd'), {name("etc", 'd')}},
        {"a file under a directory", "d/f.txt", sftp_line("d/f.txt"), {name("f.txt")}},
        {"a pattern: the directory part taken off, a directory's \"/\" too", "d/*",
         sftp_line("d/a.txt") + sftp_line("d/sub/", 'd'), {name("a.txt"), name("sub", 'd')}, "*"},
        {"a pattern that matched one directory: its names are not the pattern's", "on*",
         sftp_line("only/deep.txt") + sftp_line("only/.", 'd'), {not_matching("only/deep.txt")}, "on*"},
        {"a TAB is printed, and no command can carry it", "",
         sftp_line("tab\tname") + sftp_line("ok"),
         {{listing_event_kind::unsendable, "tab\tname"}, name("ok")}},
        {"bytes that are no printable text show as \\ooo: that text is never a name", "",
         sftp_line("esc\\033name") + sftp_line("bad\\377\\376.txt") + sftp_line("c1\\302\\210x") +
             sftp_line("back\\slash") + sftp_line("x\\400") + sftp_line("x\\38") + sftp_line("end\\") +
             sftp_line("g\xc3\xa9"),
         {{listing_event_kind::escaped_name, "esc\\033name"},
          {listing_event_kind::escaped_name, "bad\\377\\376.txt"},
          {listing_event_kind::escaped_name, "c1\\302\\210x"},
          name("back\\slash"),
          name("x\\400"),
          name("x\\38"),
          name("end\\"),
          name("g\xc3\xa9")}},
        {"a name sftp printed raw that its line editor would not read as typed", "",
         sftp_line("raw\xff.txt") + sftp_line("c1\xc2\x88x"),
         {{listing_event_kind::unsendable, "raw\xff.txt"}, {listing_event_kind::unsendable, "c1\xc2\x88x"}}},
        {"sftp's refusal of a missing path", "nosuch", "Can't ls: \"/home/u/nosuch\" not found\r\r\n",
         {refusal("Can't ls: \"/home/u/nosuch\" not found")}},
        {"any other line of sftp's own is a refusal", "", "Couldn't read directory: Failure\r\n",
         {refusal("Couldn't read directory: Failure")}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        qor::listing_rules rules;
        // The sftp dialect, the path the command named, and the echoed command that is not
        // reported as a notice.
        rules.dialect = &qor::openssh_dialect();
        rules.argument = r.argument;
        rules.echoed_command = "ls -la ";
        parse_case c{r.label, r.listing, r.expected, false, r.pattern};
        // The listing ends at sftp's own prompt rather than psftp's.
        for (std::size_t piece : {1u, 5u, 4096u})
            EXPECT_EQ(parse(c, piece, rules, "sftp> "), r.expected) << "pieces of " << piece;
    }
}

// What OpenSSH sftp's line editor reads as typed (measured: bytes that are
// no UTF-8 and surrogates are dropped, U+0088 deleted the word before it,
// U+00AD, U+0188, U+4E01 and U+2028 pass).
TEST(openssh_quoting, only_utf8_text_without_c1_controls_reaches_sftp_as_typed) {
    // Text reaches sftp as typed only if it is well-formed UTF-8 without C1 controls. The failing
    // rows cover a stray byte, a cut or overlong sequence, a surrogate, a value past the top and
    // C1 controls.
    struct row {
        const char* text;
        bool sendable;
    };
    const std::vector<row> rows = {
        {"plain.txt", true},         {"g\xc3\xa9", true},          {"soft\xc2\xadhyphen", true},
        {"w\xc6\x88x", true},        {"w\xe4\xb8\x81x", true},      {"w\xe2\x80\xa8x", true},
        {"max\xf4\x8f\xbf\xbf", true}, {"\xff\xfe.txt", false},      {"c1\xc2\x88name", false},
        {"c1\xc2\x80", false},        {"c1\xc2\x9f", false},         {"sur\xed\xa0\x80", false},
        {"over\xc0\x80", false},      {"over\xe0\x80\x80", false},   {"big\xf4\x90\x80\x80", false},
        {"cut\xe4\xb8", false},       {"lone\x80", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(qor::is_line_editor_text(r.text), r.sendable);
    }
}

// Measured with "ls -l PATTERN" in a directory of these names: a.txt b.txt
// c.txt .hid.txt !x ^y -z ]w gé g1 A.TXT x[1].txt x1.txt "sp ace.txt".
TEST(openssh_wildcards, match_as_sftp_lists) {
    // sftp's glob differs from psftp's. "*" and "?" skip a leading dot. Reversed ranges match
    // nothing. An unclosed "[a" is matched literally. "[!a]" negates while "[^a]" is a class
    // holding '^' and 'a'. "[]w]" holds ']'.
    const auto match = wildcard_result::match;
    const auto no = wildcard_result::no_match;
    const std::vector<wildcard_case> cases = {
        {"*", "a.txt", match},       {"*", ".hid.txt", no},       {"*", "!x", match},         {".*", ".hid.txt", match},
        {".*", "..", match},         {"?", ".", no},              {"g?", "g1", match},        {"g?", "g\xc3\xa9", no},
        {"g??", "g\xc3\xa9", match}, {"[a-b]*", "b.txt", match},  {"[a-b]*", "c.txt", no},    {"[b-a]*", "a.txt", no},
        {"[b-a]*", "b.txt", no},     {"[^a]*", "^y", match},      {"[^a]*", "a.txt", match},  {"[^a]*", "b.txt", no},
        {"[!a]*", "b.txt", match},   {"[!a]*", "a.txt", no},      {"[!a]*", ".hid.txt", no},  {"[]w]*", "]w", match},
        {"*.TXT", "A.TXT", match},   {"*.TXT", "a.txt", no},      {"[a", "a.txt", no},        {"[a", "[a", match},
        {"x[", "x1.txt", no},        {"*\\", "a.txt", match},     {"x[1].txt", "x1.txt", match}, {"x[1].txt", "x[1].txt", no},
        {"x\\[1\\].txt", "x[1].txt", match}, {"[\\]]*", "]w", match}, {"\\]*", "]w", match},  {"[\\!]*", "!x", no},
        {"*\\.txt", "a.txt", match}, {"sp\\ *", "sp ace.txt", match}, {"sp *", "sp ace.txt", match}, {"\\.hid*", ".hid.txt", match},
        {"[a\\]]*", "]w", no},      {"[a\\]]*", "a]b", match},   {"[x\\-z]*", "x1.txt", match}, {"[x\\-z]*", "y", match},
    };
    for (const wildcard_case& c : cases) {
        EXPECT_EQ(qor::openssh_wildcard_match(c.pattern, c.name), c.expected)
            << "pattern \"" << c.pattern << "\" name \"" << c.name << "\"";
        // The stand-in's glob agrees.
        EXPECT_EQ(fake_psftp::sftp_glob_match(written(qor::openssh_glob_pattern, c.pattern), c.name),
                  c.expected == match)
            << "stand-in: pattern \"" << c.pattern << "\" name \"" << c.name << "\"";
    }
}

// A name becomes a double-quoted sftp word in which only '"' and '\\' are escaped with a
// backslash. Wildcard bytes, apostrophes and blanks stay as they are inside the quotes.
TEST(openssh_quoting, every_name_is_read_back_as_exactly_itself) {
    struct row {
        std::string name;
        std::string word;
    };
    const std::vector<row> rows = {
        {"a.txt", "\"a.txt\""},
        {"my file.txt", "\"my file.txt\""},
        {"\"", "\"\\\"\""},
        {"\"\"", "\"\\\"\\\"\""},
        {"a\"b", "\"a\\\"b\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"it's", "\"it's\""},
        {"x[1]*?.txt", "\"x[1]*?.txt\""},
        {"-x", "\"-x\""},
        {" lead", "\" lead\""},
        {"trail ", "\"trail \""},
        {"\xc3\xbc.txt", "\"\xc3\xbc.txt\""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string word = written(qor::openssh_quote_word, r.name);
        EXPECT_EQ(word, r.word);
        // sftp's reading of the words (as the stand-in implements it): the
        // name itself, its wildcard bytes literal.
        std::vector<fake_psftp::sftp_word> words;
        // The quoted name must split to exactly three words. The middle word must be the name with
        // its wildcards read literally.
        ASSERT_TRUE(fake_psftp::split_sftp_words("get " + word + " local", &words));
        ASSERT_EQ(words.size(), 3u);
        EXPECT_EQ(words[1].text, r.name);
        EXPECT_FALSE(words[1].has_wildcard);
    }
    // Control bytes such as TAB, CR, ESC and DEL cannot be sent. A blank, letters and high bytes
    // can.
    for (const int byte : {0x01, 0x09, 0x0d, 0x1b, 0x7f}) {
        EXPECT_FALSE(qor::openssh_sendable_byte(static_cast<unsigned char>(byte))) << byte;
    }
    for (const int byte : {0x20, int{'a'}, 0xc3, 0xff}) {
        EXPECT_TRUE(qor::openssh_sendable_byte(static_cast<unsigned char>(byte))) << byte;
    }
}

// A pattern is sent unquoted, so its wildcards still work. A blank, '"' and '\'' are escaped with
// a backslash. "[\\!]" becomes "[!]", the escaped '[' keeps its backslash while ']' drops it, and
// a trailing backslash is dropped.
TEST(openssh_quoting, a_pattern_keeps_its_wildcards_and_nothing_else_splits_it) {
    struct row {
        std::string pattern;
        std::string word;
    };
    const std::vector<row> rows = {
        {"*.csv", "*.csv"},
        {"my *.csv", "my\\ *.csv"},
        {"x\\[1\\].txt", "x\\[1].txt"},
        {"a\"b*", "a\\\"b*"},
        {"it's*", "it\\'s*"},
        {"[\\!]*", "[!]*"},
        {"end\\", "end"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.pattern);
        const std::string word = written(qor::openssh_quote_pattern, r.pattern);
        EXPECT_EQ(word, r.word);
        std::vector<fake_psftp::sftp_word> words;
        // The "--" keeps a pattern that begins with '-' from being read as an option. The fourth
        // word's glob must equal the glob form of the pattern.
        ASSERT_TRUE(fake_psftp::split_sftp_words("ls -la -- " + word, &words));
        ASSERT_EQ(words.size(), 4u);
        EXPECT_EQ(words[3].pattern, written(qor::openssh_glob_pattern, r.pattern));
    }
}

}  // namespace
}  // namespace qor_test

namespace qor_test {
namespace {

// The size field of a long listing line, for a download's progress line.
TEST(listing_line, the_size_field_is_read_and_an_impossible_one_refused) {
    // Each row gives a line, the text accepted in the links column, whether the line parses, and
    // the size and name expected. "?" is accepted as the links field only where it is passed. A
    // size past INT64_MAX parses but gives -1, and a header line does not parse at all.
    const struct {
        const char* line;
        const char* unknown_links;
        bool parsed;
        std::int64_t size;
        const char* name;
    } cases[] = {
        {"-rw-r--r--    1 user     group     1500000 Dec 16 23:00 big.bin", "", true, 1500000, "big.bin"},
        {"-rw-r--r--    ? 1000     1000            0 Dec 16 23:00 empty file", "?", true, 0, "empty file"},
        {"lrwxrwxrwx    1 user     group           7 Dec 16 23:00 link.bin", "", true, 7, "link.bin"},
        {"-rw-r--r--    1 user     group     9223372036854775807 Jan  1  2026 huge", "", true, INT64_MAX, "huge"},
        {"-rw-r--r--    1 user     group     9223372036854775808 Jan  1  2026 huger", "", true, -1, "huger"},
        {"-rw-r--r--    1 user     group     99999999999999999999 Jan  1  2026 hugest", "", true, -1, "hugest"},
        {"Listing directory /d", "", false, -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::string_view name;
        char type = 0;
        // -2 is a value the parser is never expected to give, so a success that left size
        // unwritten fails the check.
        std::int64_t size = -2;
        ASSERT_EQ(qor::parse_long_listing_line(c.line, &name, &type, c.unknown_links, &size), c.parsed);
        if (!c.parsed) continue;
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(name, c.name);
    }
}

// A last line before the prompt that says nothing took the connection tells
// a server that is not there from a refused login; no other line does, and
// no text of the server's that a client quotes in its fatal line.
TEST(login_texts, only_the_clients_own_unreachable_line_says_the_server_is_not_there) {
    // Each dialect must call a login line unreachable only when it is the client's own
    // connection-failure line. A reason quoted from the server inside a disconnect message, or a
    // reason followed by extra words, must not count, and neither may the other client's wording.
    const struct {
        bool openssh;
        const char* upper_line;
        bool unreachable;
    } cases[] = {
        {false, "FATAL ERROR: CONNECTION REFUSED", true},
        {false, "FATAL ERROR: NETWORK ERROR: CONNECTION TIMED OUT", true},
        {false, "FATAL ERROR: NO ROUTE TO HOST", true},
        {false, "FATAL ERROR: NETWORK IS UNREACHABLE", true},
        {false, "FATAL ERROR: NO SUPPORTED AUTHENTICATION METHODS AVAILABLE", false},
        {false, "FATAL ERROR: REMOTE SIDE UNEXPECTEDLY CLOSED NETWORK CONNECTION", false},
        {false, "FATAL ERROR: SERVER SENT DISCONNECT MESSAGE TYPE 2: \"CONNECTION REFUSED\"", false},
        {false, "CONNECTION REFUSED", false},
        {false, "SSH: CONNECT TO HOST H PORT 1: CONNECTION REFUSED", false},
        {true, "SSH: CONNECT TO HOST 127.0.0.1 PORT 1: CONNECTION REFUSED", true},
        {true, "SSH: CONNECT TO HOST EXAMPLE.ORG PORT 22: CONNECTION TIMED OUT", true},
        {true, "SSH: CONNECT TO HOST EXAMPLE.ORG PORT 22: NO ROUTE TO HOST", true},
        {true, "SSH: CONNECT TO HOST EXAMPLE.ORG PORT 22: CONNECTION REFUSED BY A FRIEND", false},
        {true, "U@127.0.0.1: PERMISSION DENIED (PUBLICKEY).", false},
        {true, "RECEIVED DISCONNECT FROM 127.0.0.1 PORT 22:2: CONNECTION REFUSED", false},
        {true, "FATAL ERROR: CONNECTION REFUSED", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.upper_line);
        // Lines are given upper-cased, as the field name says. The same text can be true under one
        // dialect and false under the other.
        const qor::client_dialect& dialect = c.openssh ? qor::openssh_dialect() : qor::psftp_dialect();
        // Both dialects must supply the unreachable test; it is called only after this check.
        ASSERT_NE(dialect.login.unreachable, nullptr);
        EXPECT_EQ(dialect.login.unreachable(c.upper_line), c.unreachable);
    }
}

}  // namespace
}  // namespace qor_test
