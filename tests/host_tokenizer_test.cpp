// The host's option tokenizer: what slot 30 sees of an option statement.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host.h"
#include "host/option_tokenizer.h"

namespace {

using qor_host::option_tokenizer;

// One token the tokenizer should hand out: its kind, the text given to the module, the text as
// typed and its byte offset, as in {name, "HOST", "host", 0} for the start of "host='h'".
struct expected_token {
    std::uint32_t kind;
    std::string text;   // as handed to the module
    std::string typed;  // as typed, from the source record
    // Byte offset of the token in the statement. The test also requires source->typed_text to
    // point at exactly this offset in the tokenizer's own statement.
    std::int32_t offset;
};

struct tokenizer_case {
    const char* title;
    std::string statement;
    std::vector<expected_token> tokens;
    // Byte offset of the end token. It is the statement's length, or the position of an unquoted
    // semicolon, as in "dir ls; debug" where it is 6.
    std::int32_t end_offset;  // where the end token stands
};

// Parameterised over the tokenizer_case table below, so each row runs as its own named test.
class tokenizer_table : public ::testing::TestWithParam<tokenizer_case> {};

TEST_P(tokenizer_table, hands_out_each_token_then_the_end) {
    const auto& c = GetParam();
    option_tokenizer tokens(c.statement);
    for (std::size_t i = 0; i < c.tokens.size(); ++i) {
        const auto& want = c.tokens[i];
        qor::option_token token{};
        // next returns 0 on success and fills the token in place.
        ASSERT_EQ(tokens.next(&token), 0u) << "token " << i;
        EXPECT_EQ(token.kind, want.kind) << "token " << i;
        ASSERT_NE(token.text, nullptr);
        EXPECT_EQ(std::string(token.text, token.length), want.text) << "token " << i;
        // This reads one byte past length, so the module can use text as a C string.
        EXPECT_EQ(token.text[token.length], '\0') << "token texts are NUL-terminated";
        ASSERT_NE(token.source, nullptr);
        // typed_length is signed in the source record, hence the cast. typed keeps the user's case
        // while text may be upper-cased.
        EXPECT_EQ(std::string(token.source->typed_text, static_cast<std::size_t>(token.source->typed_length)),
                  want.typed)
            << "token " << i;
        EXPECT_EQ(token.source->offset, want.offset) << "token " << i;
        // The typed text must point into statement() itself, so a token's pointer and its offset
        // agree.
        EXPECT_EQ(token.source->typed_text, tokens.statement().data() + want.offset);
    }
    // After the last token, next keeps returning an end token. Asking twice checks that it stays
    // at the end.
    for (int again = 0; again < 2; ++again) {
        qor::option_token end{};
        ASSERT_EQ(tokens.next(&end), 0u);
        EXPECT_EQ(end.kind, 0u);
        EXPECT_EQ(end.length, 0u);
        ASSERT_NE(end.source, nullptr);
        // The end token still carries a source record, so an error at the end of a statement has a
        // place, end_offset.
        EXPECT_EQ(end.source->offset, c.end_offset);
    }
}

constexpr std::uint32_t name = qor::token_name;
constexpr std::uint32_t quoted = qor::token_quoted;
constexpr std::uint32_t number = qor::token_number;
// Punctuation such as "=" has kind 0, the same kind as the end token. Only its non-zero length
// tells them apart.
constexpr std::uint32_t punct = 0;

// The lambda at the end turns row titles into test names, so they must be unique and usable as
// identifiers. The rows show the rules: names are upper-cased in text but kept as typed, and
// quoted strings keep their case, blanks and doubled quotes. A sign before digits makes a number,
// while "12ab" or a bare "-" is a name. An unquoted semicolon ends the statement.
INSTANTIATE_TEST_SUITE_P(
    statements, tokenizer_table,
    ::testing::Values(
        tokenizer_case{"empty", "", {}, 0}, tokenizer_case{"blanks_only", " \t  ", {}, 4},
        tokenizer_case{"names_upper_cased_typed_kept",
                       "host='h' user=u lrecl=80",
                       {{name, "HOST", "host", 0},
                        {punct, "=", "=", 4},
                        {quoted, "'h'", "'h'", 5},
                        {name, "USER", "user", 9},
                        {punct, "=", "=", 13},
                        {name, "U", "u", 14},
                        {name, "LRECL", "lrecl", 16},
                        {punct, "=", "=", 21},
                        {number, "80", "80", 22}},
                       24},
        tokenizer_case{"unquoted_path_is_one_token",
                       "CD=/home/u",
                       {{name, "CD", "CD", 0}, {punct, "=", "=", 2}, {name, "/HOME/U", "/home/u", 3}},
                       10},
        tokenizer_case{"windows_path_and_dots",
                       "path=C:\\Tools\\psftp.exe",
                       {{name, "PATH", "path", 0},
                        {punct, "=", "=", 4},
                        {name, "C:\\TOOLS\\PSFTP.EXE", "C:\\Tools\\psftp.exe", 5}},
                       23},
        tokenizer_case{"single_quotes_doubled_inside",
                       "user='a''b'",
                       {{name, "USER", "user", 0}, {punct, "=", "=", 4}, {quoted, "'a''b'", "'a''b'", 5}},
                       11},
        tokenizer_case{"double_quotes_doubled_inside_keep_blanks_and_case",
                       "options=\"-i \"\"My Key\"\".ppk -v\"",
                       {{name, "OPTIONS", "options", 0},
                        {punct, "=", "=", 7},
                        {quoted, "\"-i \"\"My Key\"\".ppk -v\"", "\"-i \"\"My Key\"\".ppk -v\"", 8}},
                       30},
        tokenizer_case{"other_quote_inside_is_plain",
                       "cd=\"it's\"",
                       {{name, "CD", "cd", 0}, {punct, "=", "=", 2}, {quoted, "\"it's\"", "\"it's\"", 3}},
                       9},
        tokenizer_case{
            "empty_quoted_string", "cd=''", {{name, "CD", "cd", 0}, {punct, "=", "=", 2}, {quoted, "''", "''", 3}}, 5},
        tokenizer_case{
            "quoted_string_then_name_without_blank", "'ab'cd", {{quoted, "'ab'", "'ab'", 0}, {name, "CD", "cd", 4}}, 6},
        tokenizer_case{"signed_numbers_and_a_name_with_digits",
                       "wait_milliseconds=-5 lrecl=+12 x=12ab",
                       {{name, "WAIT_MILLISECONDS", "wait_milliseconds", 0},
                        {punct, "=", "=", 17},
                        {number, "-5", "-5", 18},
                        {name, "LRECL", "lrecl", 21},
                        {punct, "=", "=", 26},
                        {number, "+12", "+12", 27},
                        {name, "X", "x", 31},
                        {punct, "=", "=", 32},
                        {name, "12AB", "12ab", 33}},
                       37},
        tokenizer_case{"a_sign_alone_is_a_name", "-", {{name, "-", "-", 0}}, 1},
        tokenizer_case{"blanks_around_equals",
                       "  lrecl =  80 ",
                       {{name, "LRECL", "lrecl", 2}, {punct, "=", "=", 8}, {number, "80", "80", 11}},
                       14},
        tokenizer_case{"equals_split_names",
                       "a==b",
                       {{name, "A", "a", 0}, {punct, "=", "=", 1}, {punct, "=", "=", 2}, {name, "B", "b", 3}},
                       4},
        tokenizer_case{
            "semicolon_ends_the_statement", "dir ls; debug", {{name, "DIR", "dir", 0}, {name, "LS", "ls", 4}}, 6},
        tokenizer_case{"semicolon_ends_a_name",
                       "lrecl=80;x",
                       {{name, "LRECL", "lrecl", 0}, {punct, "=", "=", 5}, {number, "80", "80", 6}},
                       8},
        tokenizer_case{"semicolon_inside_quotes_is_text",
                       "cd='a;b'",
                       {{name, "CD", "cd", 0}, {punct, "=", "=", 2}, {quoted, "'a;b'", "'a;b'", 3}},
                       8}),
    [](const auto& info) { return std::string(info.param.title); });

// In "user='abc" the name and "=" still come out. Only the third call, at the unclosed quote,
// fails with bad_statement.
TEST(tokenizer, unterminated_quote_fails_at_that_token) {
    option_tokenizer tokens("user='abc");
    qor::option_token token{};
    ASSERT_EQ(tokens.next(&token), 0u);
    ASSERT_EQ(tokens.next(&token), 0u);
    EXPECT_EQ(tokens.next(&token), qor_host::host_status::bad_statement);
}

// Each token gets a distinct source record whose pointer stays usable after later calls to next.
// marked returns the record whose error_mark is set, or nullptr when none is.
TEST(tokenizer, each_token_has_its_own_stable_source_record_and_mark) {
    option_tokenizer tokens("a b c");
    std::vector<qor::token_source_record*> records;
    for (int i = 0; i < 3; ++i) {
        qor::option_token token{};
        ASSERT_EQ(tokens.next(&token), 0u);
        records.push_back(token.source);
    }
    EXPECT_NE(records[0], records[1]);
    EXPECT_NE(records[1], records[2]);
    EXPECT_EQ(tokens.marked(), nullptr);
    records[1]->error_mark = 1;
    ASSERT_EQ(tokens.marked(), records[1]);
    // The second token, "b" of "a b c", starts at byte 2.
    EXPECT_EQ(tokens.marked()->offset, 2);
}

// set_cursor takes a token index, not a byte offset. In "lrecl=80 debug" index 1 is "=", and an
// index past the last token yields the end token.
TEST(tokenizer, cursor_can_be_set_back_to_a_token) {
    option_tokenizer tokens("lrecl=80 debug");
    qor::option_token token{};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(tokens.next(&token), 0u);
    tokens.set_cursor(1);
    ASSERT_EQ(tokens.next(&token), 0u);
    EXPECT_EQ(std::string(token.text, token.length), "=");
    tokens.set_cursor(99);  // beyond the end: the end token
    ASSERT_EQ(tokens.next(&token), 0u);
    EXPECT_EQ(token.length, 0u);
}

// from maps a host_token_source pointer back to its tokenizer. It gives nullptr for a pointer no
// tokenizer made, and for nullptr.
TEST(tokenizer, a_foreign_pointer_is_no_token_source) {
    int not_a_tokenizer = 0;
    EXPECT_EQ(option_tokenizer::from(reinterpret_cast<qor::host_token_source*>(&not_a_tokenizer)), nullptr);
    EXPECT_EQ(option_tokenizer::from(nullptr), nullptr);
    option_tokenizer tokens("x");
    // source and from lead back to the same tokenizer object.
    EXPECT_EQ(option_tokenizer::from(tokens.source()), &tokens);
}

}  // namespace
