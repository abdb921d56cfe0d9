// The host's messages: catalog set 566, the log, pending message arguments
// and the lines printed for a failed call.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/message_catalog.h"

namespace {

// Copies an int32 into four raw bytes in host byte order. Integer arguments are passed this way:
// case 25 gives 300 and 80 as bytes and expects them printed in decimal.
std::string int_bytes(std::int32_t value) {
    std::string raw(4, '\0');
    std::memcpy(raw.data(), &value, 4);
    return raw;
}

// Each record only points into its string and holds its size, so the strings in raw must outlive
// the returned vector and must not be changed while it is in use.
std::vector<qor::message_arg> as_args(const std::vector<std::string>& raw) {
    std::vector<qor::message_arg> args;
    for (const auto& r : raw) args.push_back({r.data(), static_cast<std::int32_t>(r.size())});
    return args;
}

// Each test gets a fresh host. routines() goes through that host's context, so calls made through
// the routine vector act on the same host that the assertions read.
class host_messages : public ::testing::Test {
protected:
    const qor::host_routines& routines() { return *host.context()->routines; }
    qor_host::host host;
};

// ------------------------------------------------------------ catalog texts

struct catalog_case {
    std::int32_t number;
    std::vector<std::string> args;
    // The expected text, which must come out the same from the C++ catalog_text and from the
    // routine in the vector.
    std::string text;
};

class catalog_table : public host_messages, public ::testing::WithParamInterface<catalog_case> {};

// Each case checks both ways of building a catalog text, so the routine and the C++ call cannot
// drift apart.
TEST_P(catalog_table, fills_in_the_arguments) {
    const auto& c = GetParam();
    EXPECT_EQ(host.catalog_text(c.number, c.args), c.text);
    char buffer[255];
    const auto args = as_args(c.args);
    // The routine takes the buffer's capacity, the set 566, the number and the counted arguments.
    // It returns the length of the text without its terminator.
    const auto length =
        routines().host_catalog_text(buffer, 255, 566, c.number, static_cast<std::int32_t>(args.size()), args.data());
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(length)), c.text);
    // The routine also ends the text with a NUL at buffer[length], so the buffer can be used as a
    // C string.
    EXPECT_EQ(buffer[length], '\0');
}

// Number 139 repeats, so each test name joins the number with the index to stay unique. The cases
// show four things. A trailing NUL counted in an argument is dropped. A four-byte integer argument
// prints in decimal. A missing argument becomes empty text rather than an error. An unknown number
// gives a text naming 566/999 instead of failing.
INSTANTIATE_TEST_SUITE_P(
    numbers, catalog_table,
    ::testing::Values(
        catalog_case{139, {"/home/u/data.txt"}, "The SFTP request failed for /home/u/data.txt."},
        catalog_case{139, {std::string("/x\0", 3)}, "The SFTP request failed for /x."},  // a counted NUL
        catalog_case{
            25, {int_bytes(300), int_bytes(80)}, "A stream read asked for 300 bytes, more than the record length 80."},
        catalog_case{169, {"SFTP", "SFTP"}, "No options were given for the SFTP access method (SFTP)."},
        catalog_case{158, {"LSA"}, "LS and LSA were both given; LSA is used (option LSA)."},
        catalog_case{168, {"PSFTP"}, "PSFTP did not reach its first prompt."},
        catalog_case{123, {"nohost.invalid"}, "Host nohost.invalid does not exist or cannot be resolved."},
        catalog_case{139, {}, "The SFTP request failed for ."},  // a missing argument stays empty
        catalog_case{999, {}, "Message 566/999 is not in the catalog."}),
    [](const auto& info) { return "n" + std::to_string(info.param.number) + "_" + std::to_string(info.index); });

// Every number the module uses must have its own non-empty text that is not the unknown-number
// text. Two arguments are passed so that no text lacks one it refers to.
TEST_F(host_messages, every_number_the_module_uses_has_a_text) {
    for (const std::int32_t number : {16,  25,  92,  123, 138, 139, 140, 143, 144, 145, 146, 147,
                                      148, 149, 150, 158, 168, 169, 187, 188, 189, 198, 238}) {
        const std::string text = host.catalog_text(number, {"X", "Y"});
        EXPECT_EQ(text.find("not in the catalog"), std::string::npos) << number;
        EXPECT_FALSE(text.empty()) << number;
    }
}

// The buffer is larger than the capacity and filled with '#', so any byte written past the
// capacity would show.
TEST_F(host_messages, catalog_text_is_cut_to_the_capacity_with_a_nul) {
    const std::string long_path(400, 'p');
    const qor::message_arg arg{long_path.data(), static_cast<std::int32_t>(long_path.size())};
    char buffer[300];
    std::memset(buffer, '#', sizeof buffer);
    const auto length = routines().host_catalog_text(buffer, 255, 566, 139, 1, &arg);
    // A 400-byte path overflows a capacity of 255: 254 characters are kept and index 254 holds the
    // NUL, so the length is always capacity minus one when cut.
    EXPECT_EQ(length, 254);
    EXPECT_EQ(buffer[254], '\0');
    EXPECT_EQ(buffer[255], '#') << "nothing is written beyond the capacity";
    // The cut text is a prefix of the full text, not a different shortened wording.
    EXPECT_EQ(std::string(buffer, 254), host.catalog_text(139, {long_path}).substr(0, 254));

    struct small_case {
        std::int32_t capacity;
        std::int32_t length;
    };
    // Capacity 1 holds only the NUL, giving length 0. Capacity 5 holds 4 characters and the NUL.
    // In both cases the byte at the capacity index stays '#'.
    for (const small_case c : {small_case{1, 0}, small_case{5, 4}}) {
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(routines().host_catalog_text(buffer, c.capacity, 566, 139, 1, &arg), c.length);
        EXPECT_EQ(buffer[c.length], '\0');
        EXPECT_EQ(buffer[c.capacity], '#');
    }
    std::memset(buffer, '#', sizeof buffer);
    // Capacity 0 writes nothing, not even a NUL, and returns 0.
    EXPECT_EQ(routines().host_catalog_text(buffer, 0, 566, 139, 1, &arg), 0);
    EXPECT_EQ(buffer[0], '#');
}

TEST_F(host_messages, catalog_message_records_the_line_with_its_level) {
    struct level_case {
        std::int32_t number;
        const char* prefix;
    };
    const std::string path = "/d";
    const qor::message_arg arg{path.data(), 2};
    // The number alone decides the level: 139 is an ERROR, 138, 158 and 238 are WARNINGs, and 16
    // is a NOTE.
    for (const level_case c : {level_case{139, "ERROR: "}, level_case{138, "WARNING: "}, level_case{158, "WARNING: "},
                               level_case{238, "WARNING: "}, level_case{16, "NOTE: "}}) {
        // Cleared on each pass so that the single record checked belongs to this case.
        host.clear_messages();
        routines().host_catalog_message(566, c.number, 1, &arg);
        ASSERT_EQ(host.messages().size(), 1u);
        const auto& m = host.messages()[0];
        EXPECT_EQ(m.kind, qor_host::reported_message::kind::catalog);
        EXPECT_EQ(m.number, c.number);
        EXPECT_EQ(m.args, std::vector<std::string>{"/d"});
        // The recorded text is the level prefix followed by exactly what catalog_text builds, so
        // the level is added on top of the catalog wording.
        EXPECT_EQ(m.text, c.prefix + host.catalog_text(c.number, {"/d"}));
    }
}

TEST_F(host_messages, printing_goes_to_stderr_only_when_asked) {
    const std::string text = "chunk";
    const qor::message_arg arg{text.data(), 5};
    ::testing::internal::CaptureStderr();
    routines().host_catalog_message(566, 16, 1, &arg);
    // print_messages is off by default. The message is still recorded but nothing reaches stderr.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    host.settings().print_messages = true;
    ::testing::internal::CaptureStderr();
    routines().host_catalog_message(566, 16, 1, &arg);
    // Number 16 carries client output, and "chunk" has no line end yet, so it is held rather than
    // printed.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // its line has not ended
    // Ending the client output closes the held line. The record then holds "NOTE: chunk".
    host.catalog().end_client_output();
    EXPECT_TRUE(host.messages().back().text == "NOTE: chunk");
}

// The client's output is read in pieces that end anywhere: what is printed
// are its lines, whole, each once; a line still open goes out before any
// other line.
TEST_F(host_messages, client_output_is_printed_in_whole_lines) {
    host.settings().print_messages = true;
    // Sends one piece of client output as catalog message 16, counted by size so the pieces may
    // end anywhere.
    auto piece = [&](const std::string& text) {
        const qor::message_arg arg{text.data(), static_cast<std::int32_t>(text.size())};
        routines().host_catalog_message(566, 16, 1, &arg);
    };
    ::testing::internal::CaptureStderr();
    // This piece and the next split the key file name ("qor.pp" + "k"). The next two split
    // "username" the same way. The expected output shows each line joined once, with "\r\n" turned
    // into "\n".
    piece("Unable to use key file \"~/.ssh/qor.pp");
    piece("k\" (unable to open file)\r\nUsing user");
    piece("name \"u\".\r\npsftp> ");
    // An error (146, no arguments) arrives while "psftp> " is still an open line. The expected
    // output prints that open line first, then the error.
    routines().host_catalog_message(566, 146, 0, nullptr);
    piece("tail");
    // begin_statement closes the open "tail", so it comes out as a line of its own.
    host.catalog().begin_statement();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "NOTE: Unable to use key file \"~/.ssh/qor.ppk\" (unable to open file)\n"
              "NOTE: Using username \"u\".\n"
              "NOTE: psftp> \n"
              "ERROR: The SFTP client did not answer within WAIT_MILLISECONDS.\n"
              "NOTE: tail\n");
}

// After an ERROR that says why, the lines that only say that the client did
// not come up are kept but not printed; on their own they are printed.
TEST_F(host_messages, generic_login_lines_follow_no_reason) {
    host.settings().print_messages = true;
    const std::string client = "PSFTP";
    const qor::message_arg name{client.data(), static_cast<std::int32_t>(client.size())};
    // The text of number 150, with no arguments, is used below as the argument of the failed
    // status. The status line then carries this generic text.
    const std::string generic = host.catalog_text(150, {});
    for (bool reason : {true, false}) {
        SCOPED_TRACE(reason ? "after a reason" : "alone");
        host.catalog().begin_statement();
        ::testing::internal::CaptureStderr();
        // Only the first pass logs an ERROR that gives a cause before the generic lines.
        if (reason) routines().host_log_text("ERROR: Unable to use key file \"k\"", 0, nullptr);
        routines().host_catalog_message(566, 168, 1, &name);
        const qor::message_arg arg{generic.data(), static_cast<std::int32_t>(generic.size())};
        routines().host_set_message_args(1, &arg);
        // report_status records the failed status with the generic text as its line. "F" is the
        // fallback name it is given.
        host.report_status(0x80000805, "F");
        const std::string printed = ::testing::internal::GetCapturedStderr();
        // With a cause logged first, neither 168's text nor the generic text reaches stderr. On
        // their own, both are printed.
        EXPECT_EQ(printed.find("did not reach its first prompt") == std::string::npos, reason) << printed;
        EXPECT_EQ(printed.find(generic) == std::string::npos, reason) << printed;
        // In both passes the generic ERROR is still the last record, so silencing affects only
        // printing.
        EXPECT_EQ(host.messages().back().text, "ERROR: " + generic);
    }
}

// After an interrupt the failures that follow from it are kept but not
// printed; the lines that say where an upload's data now is on the server
// are printed all the same (one may name the only complete copy).
TEST_F(host_messages, an_interrupt_silences_all_but_what_the_server_holds) {
    host.settings().print_messages = true;
    // The callback answers whether an interrupt happened. Returning true makes every line logged
    // afterwards count as following an interrupt.
    host.catalog().set_interrupted([] { return true; });
    const std::string shown[] = {
        "WARNING: The upload did not finish; a partial copy may remain on the server as \".a.qor-x\".",
        "ERROR: The SFTP session ended before the server answered a step of the replace of \"a\", and no new session "
        "could look.",
        "NOTE: The SFTP session ended before the server answered the last step of the replace of \"a\".",
        "ERROR: The old remote file was removed, but the data written could not take its name; it is kept on the "
        "server as \".a.qor-x\".",
        "WARNING: The temporary file \".a.qor-x\" of the failed upload could not be removed.",
    };
    // One silenced line names a temporary file but differs from the shown wording, so only the
    // exact shown forms get through.
    const std::string silenced[] = {
        "ERROR: The SFTP client ended before its prompt.",
        "ERROR: The SFTP request failed for The SFTP session ended before the server answered.",
        "ERROR: The temporary file \"x\" of the failed upload could not be removed. And more.",
    };
    ::testing::internal::CaptureStderr();
    for (const auto& line : shown) routines().host_log_text(line.c_str(), 0, nullptr);
    for (const auto& line : silenced) routines().host_log_text(line.c_str(), 0, nullptr);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    std::string expected;
    for (const auto& line : shown) expected += line + "\n";
    // Only the shown lines are printed, in the order logged, each followed by a newline.
    EXPECT_EQ(printed, expected);
    // All eight lines are recorded, printed or not.
    EXPECT_EQ(host.messages().size(), std::size(shown) + std::size(silenced));
}

// ------------------------------------------------------------ the log

struct log_case {
    const char* title;
    const char* format;
    std::vector<std::string> args;
    std::string line;
};

class log_table : public host_messages, public ::testing::WithParamInterface<log_case> {};

// The format goes through the routine with counted arguments. Exactly one log-kind record must
// result.
TEST_P(log_table, substitutes_each_percent_s_in_turn) {
    const auto& c = GetParam();
    const auto args = as_args(c.args);
    routines().host_log_text(c.format, static_cast<std::int32_t>(args.size()), args.data());
    ASSERT_EQ(host.messages().size(), 1u);
    EXPECT_EQ(host.messages()[0].kind, qor_host::reported_message::kind::log);
    EXPECT_EQ(host.messages()[0].text, c.line);
}

// Only %s is replaced, and each one takes the next argument in turn. Other percent sequences pass
// through unchanged, and an inserted argument is not scanned again. An argument missing for a %s
// gives empty text. A trailing NUL counted in an argument is dropped.
INSTANTIATE_TEST_SUITE_P(
    formats, log_table,
    ::testing::Values(log_case{"one",
                               "ERROR: Host %s is not known and must be validated to be added to the cache.",
                               {"h.example"},
                               "ERROR: Host h.example is not known and must be validated to be added to the cache."},
                      log_case{"two", "%s then %s", {"a", "b"}, "a then b"},
                      log_case{"missing_argument_stays_empty", "[%s][%s]", {"a"}, "[a][]"},
                      log_case{"no_other_directive", "%d %x 100% %", {"a"}, "%d %x 100% %"},
                      log_case{"argument_is_not_expanded_again", "%s", {"%s%d"}, "%s%d"},
                      log_case{"counted_nul_dropped", "<%s>", {std::string("v\0", 2)}, "<v>"},
                      log_case{"no_arguments",
                               "ERROR: Use PuTTY outside QOR to add the host to the cache and try again.",
                               {},
                               "ERROR: Use PuTTY outside QOR to add the host to the cache and try again."}),
    [](const auto& info) { return std::string(info.param.title); });

// ------------------------------------------------------------ arguments and status lines

TEST_F(host_messages, message_args_are_copies_of_the_raw_bytes) {
    char name[8];
    // An eight-byte blank-padded name with no NUL, as file reference names are passed.
    std::memcpy(name, "MYREF   ", 8);
    const std::int32_t length = 5;
    // The first argument points at an int32 counted as 4 bytes. The second points at all 8 bytes
    // of the name.
    const qor::message_arg args[2] = {{&length, 4}, {name, 8}};
    routines().host_set_message_args(2, args);
    // The caller's bytes change after the call, yet the stored values below are unchanged, which
    // shows the host kept copies.
    std::memcpy(name, "CHANGED!", 8);
    ASSERT_EQ(host.message_args().size(), 2u);
    // message_integer reads the stored four bytes back as an int32.
    EXPECT_EQ(qor_host::message_integer(host.message_args()[0]), 5);
    // The trailing blanks are kept in the stored copy.
    EXPECT_EQ(host.message_args()[1], "MYREF   ");
    routines().host_set_message_args(0, nullptr);
    EXPECT_TRUE(host.message_args().empty()) << "a new call replaces the arguments";
}

struct status_case {
    const char* title;
    qor::status_code status;
    std::vector<std::string> args;
    std::string line;
};

class status_table : public host_messages, public ::testing::WithParamInterface<status_case> {};

TEST_P(status_table, reports_a_line_a_user_can_read) {
    const auto& c = GetParam();
    const auto args = as_args(c.args);
    routines().host_set_message_args(static_cast<std::int32_t>(args.size()), args.data());
    // "FALLBACK" names the file reference when the status needs one and no argument gives it, as
    // in not_assigned_without_argument.
    EXPECT_EQ(host.report_status(c.status, "FALLBACK"), c.line);
    // Success returns an empty line and records nothing. Every other status returns its line and
    // records exactly one status record.
    if (c.line.empty()) {
        EXPECT_TRUE(host.messages().empty());
    } else {
        ASSERT_EQ(host.messages().size(), 1u);
        EXPECT_EQ(host.messages()[0].kind, qor_host::reported_message::kind::status);
    }
}

// Several rules show here. File reference names lose their trailing blanks. Codes 0x80001017 and
// 0x80001018 take a length and then the token, and the token is cut to that length: "80xyz" with 2
// gives "80". A code without a text of its own is printed in hex. The value after -pw is replaced
// by ****.
INSTANTIATE_TEST_SUITE_P(
    statuses, status_table,
    ::testing::Values(
        status_case{"success_prints_nothing", 0, {}, ""},
        status_case{"failed_prints_its_text",
                    0x80000805,
                    {std::string("The SFTP access method is not allowed because the NOXCMD option is in effect\0", 77)},
                    "ERROR: The SFTP access method is not allowed because the NOXCMD option is in effect"},
        status_case{
            "not_assigned_names_the_fileref", 0x80001004, {"MYREF   "}, "ERROR: Fileref MYREF is not assigned."},
        status_case{"not_assigned_without_argument", 0x80001004, {}, "ERROR: Fileref FALLBACK is not assigned."},
        status_case{
            "still_open", 0x80001024, {"IN      "}, "ERROR: Fileref IN is still open and cannot be deassigned."},
        status_case{"unknown_option_names_the_token",
                    0x80001017,
                    {int_bytes(5), std::string("BOGUS\0", 6)},
                    "ERROR: Option BOGUS is not recognized."},
        status_case{"bad_value_cut_to_its_length",
                    0x80001018,
                    {int_bytes(2), "80xyz"},
                    "ERROR: Option value or syntax in error at 80."},
        status_case{"no_memory", 0x80000803, {}, "ERROR: Out of memory."},
        status_case{"unsupported", 0x8000080B, {}, "ERROR: The operation is not supported by this access method."},
        status_case{"other_codes_in_hex", 0x80ABCDEF, {}, "ERROR: The access method returned status 0x80ABCDEF."},
        status_case{"password_never_printed",
                    0x80000805,
                    {"psftp -pw hunter2 -batch u@h"},
                    "ERROR: psftp -pw **** -batch u@h"}),
    [](const auto& info) { return std::string(info.param.title); });

TEST_F(host_messages, secrets_are_masked_in_every_kind_of_line) {
    const std::string secret_line = "psftp -l u -pw 'my secret' h";
    const qor::message_arg arg{secret_line.data(), static_cast<std::int32_t>(secret_line.size())};
    // The same argument goes through all three paths: a catalog message, a log line and a catalog
    // text in a buffer.
    routines().host_catalog_message(566, 16, 1, &arg);
    routines().host_log_text("cmd: %s", 1, &arg);
    char buffer[255];
    const auto length = routines().host_catalog_text(buffer, 255, 566, 16, 1, &arg);
    ASSERT_EQ(host.messages().size(), 2u);
    for (const auto& text : {host.messages()[0].text, host.messages()[1].text, std::string(buffer, length)}) {
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
        // The quoted value with its space is masked as a whole. The host " h" after it still
        // appears, so only the value is replaced.
        EXPECT_NE(text.find("-pw ****"), std::string::npos) << text;
        EXPECT_NE(text.find(" h"), std::string::npos) << "the rest of the line stays: " << text;
    }
}

}  // namespace
