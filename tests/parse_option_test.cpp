// Slot 30 over option statements, as the host runs it: one call per option,
// the token source advanced by the count the module reports.
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "frame/option_set.h"
#include "frame/status_codes.h"
#include "tests/support/module_fixture.h"

namespace {

using qor::option_set;
using qor::status_code;
namespace status = qor::status;
using qor_test::hex_status;

// Copies a fixed, NUL-terminated field up to its first NUL, so the zero padding after a short
// value (user, host, lsfile, cd_path) never shows in a comparison.
std::string field(const char* text) { return std::string(text); }
// Reads a length-counted text by its length alone, needing no terminator; a null pointer comes
// back as "<null>" so that a case expecting text fails with a readable value instead of undefined
// behaviour.
std::string kept(const char* text, std::int32_t length) {
    return text == nullptr ? std::string("<null>") : std::string(text, static_cast<std::size_t>(length));
}

// Fixture for the slot 30 tests: each test parses through the host, checks the option set and the
// report it fills, and measures blocks against baseline and baseline_mark, which TearDown also
// relies on to give everything back.
class parse_option_test : public qor_test::module_test {
protected:
    // Resets set to null and report to empty, and clears both message lists, so each parse creates
    // its own option set and the checks see only this call's output; a non-null set would be
    // handed back and reused (see no_token_source_only_creates_the_option_set).
    status_code parse(std::string_view text, std::uint32_t call_flags = 0) {
        set = nullptr;
        report = {};
        host->clear_messages();
        host->clear_message_args();
        return host->parse_options(text, call_flags, &set, &report);
    }
    // Blocks the parse left outstanding: the option set and the texts it keeps.
    std::int64_t blocks_kept() const { return host->outstanding().blocks - baseline.blocks; }
    // The pointers point into host->messages() and stay valid only until the next clear_messages,
    // that is until the next parse.
    std::vector<const qor_host::reported_message*> catalog_messages() const {
        std::vector<const qor_host::reported_message*> found;
        for (const auto& m : host->messages())
            if (m.kind == qor_host::reported_message::kind::catalog) found.push_back(&m);
        return found;
    }
    // release_since must run before expect_no_leak: the option set and its texts are still held
    // here, and would otherwise be counted as a leak in every accepted case.
    void TearDown() override {
        // Nothing took the option set over: give back what the parse made.
        host->release_since(baseline_mark);
        expect_no_leak();
        module_test::TearDown();
    }

    // Filled by parse; null until the module creates a set, and possibly non-null after a rejected
    // parse (unknown_encoding_clears_an_earlier_one relies on that).
    option_set* set = nullptr;
    // error_token, error_offset, consumed and status of the last parse, checked by the reject and
    // allocation tests.
    qor_host::parse_report report;
};

// ------------------------------------------------------------ accepted options

struct accept_case {
    // Also the test name suffix, through the name generator of INSTANTIATE_TEST_SUITE_P.
    const char* title;
    const char* text;
    std::uint32_t call_flags;
    // Counted against the baseline: 1 is the set alone; each kept text (options, optionsx, cd,
    // batchfile, path) adds one, while an empty quoted value keeps none, as in options_empty and
    // cd_empty.
    std::int64_t blocks;  // the option set plus the texts it keeps
    std::function<void(const option_set&)> check;
};
// Lets gtest print a failing parameter by its title instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const accept_case& c) { return out << c.title; }

// Both bases are needed: the fixture supplies parse and the leak checks, WithParamInterface
// supplies GetParam.
class accept_test : public parse_option_test, public ::testing::WithParamInterface<accept_case> {};

TEST_P(accept_test, sets_the_option_set) {
    const accept_case& c = GetParam();
    // NB must exist with a value for nbyte=nb to bind; its value plays no part in the checks.
    host->set_variable("NB", 16);
    // The token the module marked is printed, so a case that is refused shows where the parse
    // stopped.
    ASSERT_EQ(hex_status(parse(c.text, c.call_flags)), hex_status(status::success)) << report.error_token;
    ASSERT_NE(set, nullptr);
    // The set must record the allocator it came from, which the host later uses to free it.
    EXPECT_EQ(set->allocator, host->allocator());
    EXPECT_EQ(blocks_kept(), c.blocks) << host->memory().describe_outstanding(baseline_mark);
    c.check(*set);
}

// 300 bytes, past the 255 that lsfile keeps, so lsfile_keeps_255 sees the value cut rather than
// refused.
const std::string lsfile_300 = "lsfile='" + std::string(300, 'L') + "'";
// The longest USER accepted; user_128 below, one byte longer, is refused.
const std::string user_127 = "user=" + std::string(127, 'u');

INSTANTIATE_TEST_SUITE_P(
    keywords, accept_test,
    ::testing::Values(
        accept_case{"nothing", "", 0, 1,
                    [](const option_set& s) {
                        // With no options given, byte_mode is 1; nonbyte is the only case here
                        // that turns it to 0.
                        EXPECT_EQ(s.byte_mode, 1);
                        EXPECT_EQ(s.flags, 0u);
                        EXPECT_EQ(s.lrecl, 0);
                    }},
        accept_case{"lrecl", "lrecl=80", 0, 1, [](const option_set& s) { EXPECT_EQ(s.lrecl, 80); }},
        accept_case{"lrecl_zero", "lrecl=0", 0, 1, [](const option_set& s) { EXPECT_EQ(s.lrecl, 0); }},
        accept_case{"lrecl_large", "LRECL=2147483647", 0, 1,
                    [](const option_set& s) { EXPECT_EQ(s.lrecl, 2147483647); }},
        accept_case{"wait", "wait_milliseconds=25", 0, 1,
                    [](const option_set& s) { EXPECT_EQ(s.wait_milliseconds, 25); }},
        accept_case{"recfm_f", "recfm=f", 0, 1, [](const option_set& s) { EXPECT_EQ(s.record_format, 0x08u); }},
        accept_case{"recfm_v", "recfm=v", 0, 1, [](const option_set& s) { EXPECT_EQ(s.record_format, 0x20u); }},
        accept_case{"recfm_s_by_first_letter", "recfm=stream", 0, 1,
                    [](const option_set& s) { EXPECT_EQ(s.record_format, 0x02u); }},
        accept_case{"recfm_bits_add_up", "recfm=f recfm=v", 0, 1,
                    [](const option_set& s) { EXPECT_EQ(s.record_format, 0x28u); }},
        accept_case{"user_as_typed", "user=JoeU", 0, 1, [](const option_set& s) { EXPECT_EQ(field(s.user), "JoeU"); }},
        accept_case{"user_quoted", "user='joe.u'", 0, 1,
                    [](const option_set& s) { EXPECT_EQ(field(s.user), "joe.u"); }},
        accept_case{"user_127_bytes", user_127.c_str(), 0, 1,
                    [](const option_set& s) { EXPECT_EQ(field(s.user), std::string(127, 'u')); }},
        accept_case{"user_shorter_leaves_no_trace", "user=longname user=ab", 0, 1,
                    [](const option_set& s) {
                        EXPECT_EQ(field(s.user), "ab");
                        // Starting past "ab", every byte to the end of the field must be zero, so
                        // nothing of "longname" survives the shorter value.
                        for (int i = 2; i < qor::user_field_size; ++i) ASSERT_EQ(s.user[i], '\0') << i;
                    }},
        accept_case{"host_as_typed", "host=Sftp.Example.COM", 0, 1,
                    [](const option_set& s) { EXPECT_EQ(field(s.host), "Sftp.Example.COM"); }},
        accept_case{"hostname", "hostname=\"127.0.0.1\"", 0, 1,
                    [](const option_set& s) { EXPECT_EQ(field(s.host), "127.0.0.1"); }},
        accept_case{"debug", "debug", 0, 1, [](const option_set& s) { EXPECT_EQ(s.flags, 0x1u); }},
        accept_case{"options", "options='-v -C'", 0, 2,
                    [](const option_set& s) {
                        // Only the text between the quotes is kept, and "-v -C" sets no flag bit.
                        EXPECT_EQ(kept(s.options_text, s.options_length), "-v -C");
                        EXPECT_EQ(s.flags, 0u);
                    }},
        accept_case{"options_batch_switch", "options='-b batch.txt -v'", 0, 2,
                    [](const option_set& s) {
                        // "-b " inside the options text sets 0x1000, the same bit batchfile sets.
                        EXPECT_EQ(s.flags, 0x1000u);
                        EXPECT_EQ(kept(s.options_text, s.options_length), "-b batch.txt -v");
                    }},
        accept_case{"options_doubled_quote", "options='-l ''x'''", 0, 2,
                    [](const option_set& s) { EXPECT_EQ(kept(s.options_text, s.options_length), "-l 'x'"); }},
        accept_case{"options_empty", "options=''", 0, 1,
                    [](const option_set& s) {
                        // An empty quoted value keeps no block: null pointer and zero length,
                        // hence blocks 1.
                        EXPECT_EQ(s.options_text, nullptr);
                        EXPECT_EQ(s.options_length, 0);
                    }},
        accept_case{"options_replaced", "options='-a' options='-bc'", 0, 2,
                    [](const option_set& s) {
                        // The second OPTIONS replaces the first, and its own block replaces the
                        // earlier one, so still only 2 blocks are outstanding.
                        EXPECT_EQ(kept(s.options_text, s.options_length), "-bc");
                        EXPECT_EQ(s.flags, 0u);  // "-b " is not in "'-bc'"
                    }},
        accept_case{"optionsx", "optionsx='-b x'", 0, 2,
                    [](const option_set& s) {
                        // OPTIONSX is checked for "-b " like OPTIONS, giving 0x1000.
                        EXPECT_EQ(kept(s.optionsx_text, s.optionsx_length), "-b x");
                        EXPECT_EQ(s.flags, 0x1000u);
                    }},
        accept_case{"fileext", "fileext", 0, 1, [](const option_set& s) { EXPECT_EQ(s.flags, 0x200u); }},
        accept_case{"encoding_name", "encoding=utf-8", 0, 1, [](const option_set& s) { EXPECT_EQ(s.encoding, 20u); }},
        accept_case{"encoding_quoted", "encoding='latin1'", 0, 1,
                    [](const option_set& s) { EXPECT_EQ(s.encoding, 1u); }},
        accept_case{"dir", "dir", 0, 1, [](const option_set& s) { EXPECT_EQ(s.flags, 0x8u); }},
        accept_case{"new", "new", 0, 1, [](const option_set& s) { EXPECT_EQ(s.flags, 0x10u); }},
        accept_case{"sftp_changes_nothing", "sftp", 0, 1,
                    [](const option_set& s) {
                        // A set with every byte zero except allocator and byte_mode = 1 is what an
                        // empty statement yields; SFTP must leave the set byte for byte equal to
                        // it.
                        option_set fresh;
                        std::memset(&fresh, 0, sizeof fresh);
                        fresh.allocator = s.allocator;
                        fresh.byte_mode = 1;
                        EXPECT_EQ(std::memcmp(&fresh, &s, sizeof fresh), 0);
                    }},
        accept_case{"ls", "ls", 0, 1, [](const option_set& s) { EXPECT_EQ(s.flags, 0x4u); }},
        accept_case{"lsa", "lsa", 0, 1, [](const option_set& s) { EXPECT_EQ(s.flags, 0x400u); }},
        accept_case{"lsfile_quoted", "lsfile='/tmp/List.txt'", 0, 1,
                    [](const option_set& s) { EXPECT_EQ(field(s.lsfile), "/tmp/List.txt"); }},
        accept_case{"lsfile_as_typed", "lsfile=/tmp/List.txt", 0, 1,
                    [](const option_set& s) { EXPECT_EQ(field(s.lsfile), "/tmp/List.txt"); }},
        accept_case{"lsfile_keeps_255", lsfile_300.c_str(), 0, 1,
                    [](const option_set& s) { EXPECT_EQ(field(s.lsfile), std::string(255, 'L')); }},
        accept_case{"cd_quoted", "cd='/x'", 0, 2,
                    [](const option_set& s) {
                        EXPECT_EQ(field(s.cd_path), "/x");
                        // The length excludes the terminator: "/x" is 2.
                        EXPECT_EQ(s.cd_path_length, 2);
                        EXPECT_EQ(s.flags, 0x2u);
                    }},
        accept_case{"cd_as_typed", "cd=/Home/U", 0, 2,
                    [](const option_set& s) {
                        EXPECT_EQ(field(s.cd_path), "/Home/U");
                        EXPECT_EQ(s.cd_path_length, 7);
                    }},
        accept_case{"cd_empty", "cd=''", 0, 1,
                    [](const option_set& s) {
                        EXPECT_EQ(s.cd_path, nullptr);
                        EXPECT_EQ(s.cd_path_length, 0);
                        // CD with an empty value still sets 0x2, although no path is kept.
                        EXPECT_EQ(s.flags, 0x2u);
                    }},
        accept_case{"cd_replaced", "cd='/first/one' cd='/b'", 0, 2,
                    [](const option_set& s) { EXPECT_EQ(field(s.cd_path), "/b"); }},
        accept_case{"batchfile", "batchfile='cmds.txt'", 0, 2,
                    [](const option_set& s) {
                        EXPECT_EQ(field(s.batch_file), "cmds.txt");
                        EXPECT_EQ(s.batch_file_length, 8);
                        EXPECT_EQ(s.flags, 0x1000u);
                    }},
        accept_case{"batchfile_as_typed", "batchfile=Cmds.txt", 0, 2,
                    [](const option_set& s) { EXPECT_EQ(field(s.batch_file), "Cmds.txt"); }},
        accept_case{"mget", "mget", 0, 1, [](const option_set& s) { EXPECT_EQ(s.flags, 0x40u); }},
        accept_case{"path_quoted", "path='/usr/bin/psftp'", 0, 2,
                    [](const option_set& s) {
                        EXPECT_EQ(kept(s.client_path, s.client_path_length), "/usr/bin/psftp");
                        EXPECT_EQ(s.flags, 0x800u);
                    }},
        accept_case{"path_as_typed", "path=/opt/PuTTY/psftp", 0, 2,
                    [](const option_set& s) {
                        EXPECT_EQ(kept(s.client_path, s.client_path_length), "/opt/PuTTY/psftp");
                    }},
        accept_case{"nonbyte", "nonbyte", 0, 1, [](const option_set& s) { EXPECT_EQ(s.byte_mode, 0); }},
        accept_case{"nbyte_with_open", "nbyte=nb", 0x2, 1,
                    [](const option_set& s) {
                        // With call flag 0x2 the variable name is stored in upper case,
                        // blank-padded to 32 bytes, with lookup_arg -1 and no value yet; without
                        // 0x2, nbyte is an unknown keyword (nbyte_without_open).
                        EXPECT_EQ(s.nbyte.lookup_arg, -1);
                        EXPECT_EQ(s.nbyte.name_length, 2);
                        EXPECT_EQ(std::string(s.nbyte.name, 32), "NB" + std::string(30, ' '));
                        EXPECT_EQ(s.nbyte.value, nullptr);
                    }},
        accept_case{"host_keeps_ownership_bit", "debug", 0x12, 1,
                    [](const option_set& s) { EXPECT_EQ(s.call_flags, 0x10u); }},
        accept_case{"several", "host=h user=u lrecl=80 recfm=f wait_milliseconds=5 cd='/d' new", 0, 2,
                    [](const option_set& s) {
                        EXPECT_EQ(field(s.host), "h");
                        EXPECT_EQ(field(s.user), "u");
                        EXPECT_EQ(s.lrecl, 80);
                        EXPECT_EQ(s.record_format, 0x08u);
                        EXPECT_EQ(s.wait_milliseconds, 5);
                        EXPECT_EQ(field(s.cd_path), "/d");
                        // 0x12 is cd (0x2) plus new (0x10); host, user, lrecl, recfm and wait set
                        // no bit in flags.
                        EXPECT_EQ(s.flags, 0x12u);
                    }}),
    [](const auto& info) { return std::string(info.param.title); });

// ------------------------------------------------------------ rejections

struct reject_case {
    // Also the test name suffix.
    const char* title;
    const char* text;
    std::uint32_t call_flags;
    status_code expected;
    // Counted within the failing call alone: 0 when the keyword itself is refused, 1 when "=" is
    // missing after it, 2 when the value after "=" is refused; "debug Bogus=1" gives 0, because
    // debug was taken by an earlier call.
    std::int32_t consumed;
    // Unquoted tokens arrive in upper case ("abc" becomes "ABC"); a quoted one arrives as typed
    // with its quotes, as in "'80'".
    std::string argument;  // the token text handed over (its length is the first argument)
    std::string marked;    // the token marked, as typed
    // A byte offset into the statement: for "lrecl=abc" the value begins at 6; for "lrecl" alone
    // it is 5, the end of the text, with an empty token.
    std::int32_t offset;   // where the marked token begins
};
// Lets gtest print a failing parameter by its title.
std::ostream& operator<<(std::ostream& out, const reject_case& c) { return out << c.title; }

class reject_test : public parse_option_test, public ::testing::WithParamInterface<reject_case> {};

// Every rejection passes exactly two message arguments: the token's length as an integer, then its
// text followed by one NUL byte.
TEST_P(reject_test, marks_the_token_and_hands_it_over) {
    const reject_case& c = GetParam();
    host->set_variable("NB", 16);
    // Counters taken before the parse, so that only this call's opens and closes of its token
    // source are compared at the end.
    const auto begins_before = host->options_begin_calls();
    const auto ends_before = host->options_end_calls();
    EXPECT_EQ(hex_status(parse(c.text, c.call_flags)), hex_status(c.expected));
    EXPECT_EQ(report.consumed, c.consumed);
    EXPECT_EQ(report.error_token, c.marked);
    EXPECT_EQ(report.error_offset, c.offset);
    // ASSERT rather than EXPECT: the two lines after it index both arguments.
    ASSERT_EQ(host->message_args().size(), 2u);
    EXPECT_EQ(qor_host::message_integer(host->message_args()[0]), static_cast<std::int32_t>(c.argument.size()));
    // The token's text goes with the byte after it (length + 1).
    EXPECT_EQ(host->message_args()[1], c.argument + std::string(1, '\0'));
    EXPECT_EQ(host->options_end_calls() - ends_before, host->options_begin_calls() - begins_before)
        << "every call closes its token source, the rejecting one included";
}

// One byte over the 127 USER allows.
const std::string user_128 = "user=" + std::string(128, 'u');
// One byte over the 32-byte name field of NBYTE.
const std::string nbyte_33 = "nbyte=" + std::string(33, 'n');

INSTANTIATE_TEST_SUITE_P(
    keywords, reject_test,
    ::testing::Values(
        reject_case{"unknown_keyword", "bogus", 0, status::unknown_option, 0, "BOGUS", "bogus", 0},
        reject_case{"unknown_after_good", "debug Bogus=1", 0, status::unknown_option, 0, "BOGUS", "Bogus", 6},
        reject_case{"nbyte_without_open", "nbyte=nb", 0, status::unknown_option, 0, "NBYTE", "nbyte", 0},
        reject_case{"prefix_is_not_keyword", "lrec=80", 0, status::unknown_option, 0, "LREC", "lrec", 0},
        reject_case{"missing_equals", "lrecl 80", 0, status::bad_option_value, 1, "80", "80", 6},
        reject_case{"missing_equals_at_end", "lrecl", 0, status::bad_option_value, 1, "", "", 5},
        reject_case{"lrecl_not_a_number", "lrecl=abc", 0, status::bad_option_value, 2, "ABC", "abc", 6},
        reject_case{"lrecl_negative", "lrecl=-1", 0, status::bad_option_value, 2, "-1", "-1", 6},
        reject_case{"lrecl_too_large", "lrecl=99999999999", 0, status::bad_option_value, 2, "99999999999",
                    "99999999999", 6},
        reject_case{"lrecl_quoted", "lrecl='80'", 0, status::bad_option_value, 2, "'80'", "'80'", 6},
        reject_case{"wait_negative", "wait_milliseconds=-5", 0, status::bad_option_value, 2, "-5", "-5", 18},
        reject_case{"recfm_unknown_letter", "recfm=x", 0, status::bad_option_value, 2, "X", "x", 6},
        reject_case{"recfm_number", "recfm=1", 0, status::bad_option_value, 2, "1", "1", 6},
        reject_case{"options_unquoted", "options=name", 0, status::bad_option_value, 2, "NAME", "name", 8},
        reject_case{"optionsx_unquoted", "optionsx=-v", 0, status::bad_option_value, 2, "-V", "-v", 9},
        reject_case{"encoding_unknown", "encoding=klingon", 0, status::bad_option_value, 2, "KLINGON", "klingon", 9},
        reject_case{"encoding_number", "encoding=8", 0, status::bad_option_value, 2, "8", "8", 9},
        reject_case{"nbyte_quoted", "nbyte='nb'", 0x2, status::bad_option_value, 2, "'nb'", "'nb'", 6},
        reject_case{"nbyte_33_bytes", nbyte_33.c_str(), 0x2, status::bad_option_value, 2, std::string(33, 'N'),
                    std::string(33, 'n'), 6},
        reject_case{"nbyte_unknown_variable", "nbyte=nosuch", 0x2, status::bad_option_value, 2, "NOSUCH", "nosuch", 6},
        // USER and HOST reach the client's command line unquoted.
        reject_case{"user_128_bytes", user_128.c_str(), 0, status::bad_option_value, 2, std::string(128, 'U'),
                    std::string(128, 'u'), 5},
        reject_case{"user_with_blank", "user='a b'", 0, status::bad_option_value, 2, "'a b'", "'a b'", 5},
        reject_case{"user_with_quote", "user='a''b'", 0, status::bad_option_value, 2, "'a''b'", "'a''b'", 5},
        reject_case{"user_with_double_quote", "user='a\"b'", 0, status::bad_option_value, 2, "'a\"b'", "'a\"b'", 5},
        reject_case{"user_with_tab", "user='a\tb'", 0, status::bad_option_value, 2, "'a\tb'", "'a\tb'", 5},
        reject_case{"host_option_like", "host=-oProxyCommand", 0, status::bad_option_value, 2, "-OPROXYCOMMAND",
                    "-oProxyCommand", 5},
        reject_case{"host_quoted_option_like", "host='-P'", 0, status::bad_option_value, 2, "'-P'", "'-P'", 5},
        reject_case{"hostname_with_newline", "hostname='h\nx'", 0, status::bad_option_value, 2, "'h\nx'", "'h\nx'", 9}),
    [](const auto& info) { return std::string(info.param.title); });

// ------------------------------------------------------------ HOST and USER

// Both go on the client's command line as "USER@HOST": a value that could
// mean more there (a path to fetch, a port, another account, an option) is
// refused with a line that names the option and says why; a host name, an
// IPv4 address and an IPv6 address in brackets are taken.
struct login_name_case {
    const char* text;
    // Null marks a value that must pass with nothing logged.
    const char* refused_by;  // the option the log line names; null: taken as given
    // Matched as a substring of the log text, so a fragment of the reason is enough.
    const char* why;         // part of the reason the line gives
};
// Prints the statement text for a failing parameter.
std::ostream& operator<<(std::ostream& out, const login_name_case& c) { return out << c.text; }

class login_name_test : public parse_option_test, public ::testing::WithParamInterface<login_name_case> {};

// Only log-kind messages are gathered; catalog messages do not count toward the reason text
// checked here.
TEST_P(login_name_test, takes_a_host_or_an_account_and_nothing_more) {
    const login_name_case& c = GetParam();
    const status_code parsed = parse(c.text);
    std::string logged;
    for (const auto& m : host->messages()) {
        if (m.kind == qor_host::reported_message::kind::log) logged += m.text + "\n";
    }
    // An accepted value must not only succeed but also log nothing at all.
    if (c.refused_by == nullptr) {
        EXPECT_EQ(hex_status(parsed), hex_status(status::success)) << logged;
        EXPECT_EQ(logged, "");
        return;
    }
    EXPECT_EQ(hex_status(parsed), hex_status(status::bad_option_value));
    // rfind with position 0 can only match at the start, so this checks that the log begins with
    // the line naming the refused option.
    EXPECT_EQ(logged.rfind(std::string("ERROR: The ") + c.refused_by + " value \"", 0), 0u) << logged;
    EXPECT_NE(logged.find(c.why), std::string::npos) << logged;
}

// Refused values include ones that pass plain quoting but would change meaning on the client's
// command line, such as "h:22", "ann@h" and a leading "-"; IPv6 is taken only inside brackets, a
// zone included.
INSTANTIATE_TEST_SUITE_P(
    values, login_name_test,
    ::testing::Values(login_name_case{"host='sftp.example.com' user='ann.b-c_d'", nullptr, ""},
                      login_name_case{"host='10.0.0.7'", nullptr, ""},
                      login_name_case{"host='[::1]'", nullptr, ""},
                      login_name_case{"host='[fe80::1%eth0]'", nullptr, ""},
                      login_name_case{"host='[::ffff:10.0.0.7]'", nullptr, ""},
                      login_name_case{"user='ann' host='h.example.com'", nullptr, ""},
                      login_name_case{"host='h:/srv/a.txt'", "HOST", "\":\" (or a bracket) outside an IPv6 address"},
                      login_name_case{"host='h:22'", "HOST", "a remote path or a port"},
                      login_name_case{"host='::1'", "HOST", "outside an IPv6 address in brackets"},
                      login_name_case{"host='[::1]:22'", "HOST", "outside an IPv6 address in brackets"},
                      login_name_case{"host='[h]'", "HOST", "outside an IPv6 address in brackets"},
                      login_name_case{"host='[::1%]'", "HOST", "outside an IPv6 address in brackets"},
                      login_name_case{"host='sftp://h/a.txt'", "HOST", "outside an IPv6 address"},
                      login_name_case{"host='h/a.txt'", "HOST", "\"/\", which no host name"},
                      login_name_case{"host='ann@h'", "HOST", "\"@\", which the client would read as the end"},
                      login_name_case{"hostname='h:/a'", "HOSTNAME", "outside an IPv6 address"},
                      login_name_case{"host=-oProxyCommand", "HOST", "a leading \"-\""},
                      login_name_case{"host='a b'", "HOST", "a blank"},
                      login_name_case{"host='h\x01'", "HOST", "a control byte"},
                      login_name_case{"user='ann@h'", "USER", "\"@\", which the client would read as the start of the host"},
                      login_name_case{"user='ann:pw'", "USER", "\":\""},
                      login_name_case{"user='ann\x1b'", "USER", "a control byte"},
                      login_name_case{"user='ann\x7f'", "USER", "a control byte"},
                      login_name_case{"user='-l'", "USER", "a leading \"-\""},
                      login_name_case{"user='a\"b'", "USER", "a quote"}));

// ------------------------------------------------------------ the rest of the protocol

TEST_F(parse_option_test, no_token_source_only_creates_the_option_set) {
    // Calls the slot directly instead of through parse, so that it can pass a null token source.
    const auto parse_slot = slot<qor::parse_option_slot>(qor::slot_parse_option);
    option_set* created = nullptr;
    std::int32_t consumed = -7;
    // Without a token source the call parses nothing and only creates the set; call flags 0x12
    // again leave only 0x10.
    EXPECT_EQ(parse_slot(nullptr, host->allocator(), nullptr, 0x12, nullptr, &consumed, &created), status::success);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->byte_mode, 1);
    EXPECT_EQ(created->call_flags, 0x10u);
    EXPECT_EQ(created->allocator, host->allocator());
    // The set alone is 1064 bytes, in one block.
    EXPECT_EQ(host->outstanding().bytes - baseline.bytes, 1064);
    // The same set comes back on a further call; nothing new is made.
    option_set* again = created;
    // Passing an existing set back hands the same pointer back and allocates nothing; the block
    // count stays at 1.
    EXPECT_EQ(parse_slot(nullptr, host->allocator(), nullptr, 0, nullptr, &consumed, &again), status::success);
    EXPECT_EQ(again, created);
    EXPECT_EQ(host->outstanding().blocks - baseline.blocks, 1);
}

// LS and LSA together: only LSA's bit 0x400 remains, with one catalog message 158 that names
// whichever of the two came second.
TEST_F(parse_option_test, ls_and_lsa_keep_only_lsa_with_a_warning) {
    struct order_case {
        const char* text;
        const char* named;
    };
    for (const order_case& c : {order_case{"ls lsa", "LSA"}, order_case{"lsa ls", "LS"}}) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(parse(c.text), status::success);
        EXPECT_EQ(set->flags, 0x400u);
        const auto messages = catalog_messages();
        ASSERT_EQ(messages.size(), 1u);
        // 158 is the catalog number the module uses for this warning; the single argument is the
        // later keyword in upper case.
        EXPECT_EQ(messages[0]->number, 158);
        EXPECT_EQ(messages[0]->args, std::vector<std::string>{c.named});
    }
}

// The host hook sees the OPTIONSX token as typed, quotes included, before the module takes the
// value apart.
TEST_F(parse_option_test, optionsx_goes_through_the_host_hook_first) {
    ASSERT_EQ(parse("optionsx='-P 2222'"), status::success);
    EXPECT_EQ(host->optionsx_hook_calls(), std::vector<std::string>{"'-P 2222'"});
}

// A refused ENCODING clears one accepted earlier in the same statement: utf-8 would give 20, and
// after klingon the set holds 0.
TEST_F(parse_option_test, unknown_encoding_clears_an_earlier_one) {
    EXPECT_EQ(parse("encoding=utf-8 encoding=klingon"), status::bad_option_value);
    // The set created before the rejection is still handed back, so its fields can be read.
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->encoding, 0u);
}

// Without host variables NBYTE cannot bind even with call flag 0x2; the refusal comes at the
// value, so consumed is 2.
TEST_F(parse_option_test, a_host_without_variables_cannot_bind_nbyte) {
    host->settings().offer_variables = false;
    EXPECT_EQ(parse("nbyte=nb", 0x2), status::bad_option_value);
    EXPECT_EQ(report.consumed, 2);
}

// Fails each allocation of the parse in turn: every failure must report no_memory and leave
// nothing but the set and the texts it already keeps.
TEST_F(parse_option_test, every_allocation_failure_gives_no_memory_and_leaks_nothing) {
    const char* statement =
        "host='h' user='u' options='-v' optionsx='-C' cd='/d' batchfile='b' path='p' "
        "lsfile='l' cd='/e'";
    // What a failed parse may leave: the option set and the texts it keeps,
    // nothing else (no temporary copy).
    auto kept_blocks = [&] {
        // A failure before the set exists leaves nothing that may be held.
        if (set == nullptr) return 0;
        // 1 for the set itself, plus one for each kept text that is non-null at the time of the
        // failure.
        int blocks = 1;
        for (const void* text :
             {static_cast<const void*>(set->cd_path), static_cast<const void*>(set->batch_file),
              static_cast<const void*>(set->options_text), static_cast<const void*>(set->optionsx_text),
              static_cast<const void*>(set->client_path)})
            blocks += text != nullptr ? 1 : 0;
        return blocks;
    };
    std::int64_t left = 0;
    const auto count = sweep_allocation_failures(
        [&] {
            parse(statement);
            // Measured before release_since, which would give everything back and always make the
            // difference 0.
            left = host->outstanding().blocks - baseline.blocks - kept_blocks();
            host->release_since(baseline_mark);
        },
        [&](std::int64_t nth) {
            // report.status carries the last parse's result, since the parse's return value is not
            // kept in this lambda.
            EXPECT_EQ(hex_status(report.status), hex_status(status::no_memory)) << "allocation " << nth;
            EXPECT_EQ(left, 0) << "allocation " << nth << " failed";
            expect_no_leak();
        });
    // The last run, in which no allocation fails, must also leave nothing beyond what the set
    // keeps.
    EXPECT_EQ(left, 0);
    // At least 9 allocations were reached and failed in turn, so the sweep went past the option
    // set into the copies of the texts.
    EXPECT_GE(count, 9);  // the option set and each copy
}

}  // namespace
