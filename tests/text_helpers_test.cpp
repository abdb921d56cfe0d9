// The byte-string helpers every part of the module builds on. They are
// internal to the library (not exported), so the test compiles their one
// source file and calls them directly.
#include "assign/text_helpers.cpp"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

namespace {

using qor::find_byte;
using qor::find_text;
using qor::join_text;
using qor::text_piece;
using qor::unquote_text;

// ------------------------------------------------------------ unquote_text

struct unquote_case {
    std::string input;
    std::string expected;
};

std::ostream& operator<<(std::ostream& out, const unquote_case& c) { return out << c.input; }

class unquote_test : public ::testing::TestWithParam<unquote_case> {};

TEST_P(unquote_test, strips_the_quotes_and_undoubles_inner_ones) {
    const unquote_case& c = GetParam();
    std::string buffer = c.input + "#";  // a byte past the value that must stay
    const auto length = unquote_text(buffer.data(), static_cast<std::int32_t>(c.input.size()));
    EXPECT_EQ(length, static_cast<std::int32_t>(c.expected.size()));
    EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(length)), c.expected);
    EXPECT_EQ(buffer[static_cast<std::size_t>(length)], '\0') << "NUL-terminated";
    EXPECT_EQ(buffer.back(), '#');
}

INSTANTIATE_TEST_SUITE_P(cases, unquote_test,
                         ::testing::Values(unquote_case{"'abc'", "abc"},        //
                                           unquote_case{"\"abc\"", "abc"},      // either quote
                                           unquote_case{"'a''b'", "a'b"},       // doubled quote
                                           unquote_case{"'a''''b'", "a''b"},    // two doubled
                                           unquote_case{"''''", "'"},           // only a doubled quote
                                           unquote_case{"'a\"\"b'", "a\"\"b"},  // the other quote stays
                                           unquote_case{"\"it's\"", "it's"},    // lone other quote
                                           unquote_case{"'a'b'", "a'b"},        // lone same quote kept
                                           unquote_case{"''", ""},              // empty value
                                           unquote_case{"'", ""},               // a quote alone
                                           unquote_case{"'x y  '", "x y  "},    // blanks kept
                                           unquote_case{"'abc", "ab"}));        // no closing quote: last byte dropped

TEST(unquote_text, zero_length_changes_nothing) {
    char text[] = "'abc'";
    EXPECT_EQ(unquote_text(text, 0), 0);
    EXPECT_STREQ(text, "'abc'");
}

// ------------------------------------------------------------ find_text

struct find_text_case {
    const char* title;
    const char* data;
    std::int32_t data_length;
    const char* pattern;
    std::int32_t pattern_length;
    std::int32_t expected;
};
std::ostream& operator<<(std::ostream& out, const find_text_case& c) { return out << c.title; }

class find_text_test : public ::testing::TestWithParam<find_text_case> {};

TEST_P(find_text_test, finds_the_first_exact_occurrence) {
    const find_text_case& c = GetParam();
    EXPECT_EQ(find_text(c.data, c.data_length, c.pattern, c.pattern_length), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    cases, find_text_test,
    ::testing::Values(find_text_case{"at_start", "-b batch", 8, "-b ", 3, 0},
                      find_text_case{"inside", "'-v -b x'", 9, "-b ", 3, 4},
                      find_text_case{"first_of_two", "abab", 4, "ab", 2, 0},
                      find_text_case{"at_end", "xxab", 4, "ab", 2, 2}, find_text_case{"absent", "-bx", 3, "-b ", 3, -1},
                      find_text_case{"exact_case", "PASSWORD", 8, "password", 8, -1},
                      find_text_case{"data_length_limits", "abcdef", 3, "de", 2, -1},
                      find_text_case{"pattern_longer", "ab", 2, "abc", 3, -1},
                      find_text_case{"nul_terminated_pattern", "the NO SUCH FILE here", 21, "NO SUCH", -1, 4},
                      find_text_case{"bytes_after_nul_in_data", "a\0b-b c", 7, "-b ", 3, 3},
                      find_text_case{"empty_data", "", 0, "x", 1, -1},
                      find_text_case{"empty_pattern", "abc", 3, "", 0, 0},
                      find_text_case{"null_pattern", "abc", 3, nullptr, 5, 0},
                      find_text_case{"empty_nul_terminated_pattern", "abc", 3, "", -1, 0}),
    [](const auto& info) { return std::string(info.param.title); });

// ------------------------------------------------------------ find_byte

struct find_byte_case {
    const char* title;
    const char* data;
    std::int32_t length;
    char byte;
    std::int32_t expected;
};
std::ostream& operator<<(std::ostream& out, const find_byte_case& c) { return out << c.title; }

class find_byte_test : public ::testing::TestWithParam<find_byte_case> {};

TEST_P(find_byte_test, finds_the_first_position) {
    const find_byte_case& c = GetParam();
    EXPECT_EQ(find_byte(c.data, c.length, c.byte), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    cases, find_byte_test,
    ::testing::Values(find_byte_case{"first", "a/b/c", 5, '/', 1}, find_byte_case{"at_zero", "/x", 2, '/', 0},
                      find_byte_case{"last", "abc", 3, 'c', 2}, find_byte_case{"absent", "abc", 3, 'z', -1},
                      find_byte_case{"past_length", "abc", 2, 'c', -1}, find_byte_case{"nul_byte", "ab\0c", 4, '\0', 2},
                      find_byte_case{"high_byte", "a\xff", 2, '\xff', 1},
                      find_byte_case{"zero_length", "abc", 0, 'a', -1},
                      find_byte_case{"null_data", nullptr, 5, 'a', -1}),
    [](const auto& info) { return std::string(info.param.title); });

// ------------------------------------------------------------ join_text

struct join_case {
    const char* title;
    std::int32_t capacity;
    std::int32_t separator;
    std::vector<std::string> pieces;
    std::int32_t expected_count;
    std::string expected_bytes;  // what the buffer holds afterwards, up to the first untouched byte
};
std::ostream& operator<<(std::ostream& out, const join_case& c) { return out << c.title; }

class join_test : public ::testing::TestWithParam<join_case> {};

TEST_P(join_test, joins_cuts_and_fills) {
    const join_case& c = GetParam();
    char buffer[64];
    std::memset(buffer, '#', sizeof buffer);
    std::vector<text_piece> pieces;
    for (const auto& piece : c.pieces) pieces.push_back({piece.data(), static_cast<std::int32_t>(piece.size())});
    std::int32_t count = -99;
    switch (pieces.size()) {
        case 1:
            count = join_text(buffer, c.capacity, c.separator, {pieces[0]});
            break;
        case 2:
            count = join_text(buffer, c.capacity, c.separator, {pieces[0], pieces[1]});
            break;
        case 3:
            count = join_text(buffer, c.capacity, c.separator, {pieces[0], pieces[1], pieces[2]});
            break;
        default:
            FAIL() << "table rows hold 1 to 3 pieces";
    }
    EXPECT_EQ(count, c.expected_count);
    EXPECT_EQ(std::string(buffer, c.expected_bytes.size()), c.expected_bytes);
    EXPECT_EQ(buffer[c.expected_bytes.size()], '#') << "written past the room";
}

INSTANTIATE_TEST_SUITE_P(cases, join_test,
                         ::testing::Values(
                             // capacity >= 0: that much room, the rest blank-filled, no NUL
                             join_case{"fill_with_blanks", 8, -1, {"ab", "cd"}, 4, "abcd    "},
                             join_case{"separator_between", 8, '@', {"u", "h"}, 3, "u@h     "},
                             join_case{"separator_only_between", 6, ' ', {"a", "b", "c"}, 5, "a b c "},
                             join_case{"exact_fit", 4, -1, {"ab", "cd"}, 4, "abcd"},
                             join_case{"cut_to_room", 5, -1, {"abc", "defg"}, 5, "abcde"},
                             join_case{"stops_when_full", 3, ' ', {"abc", "def"}, 3, "abc"},
                             join_case{"separator_takes_last_byte", 4, ' ', {"abc", "def"}, 4, "abc "},
                             join_case{"empty_piece_keeps_separator", 6, ',', {"a", "", "b"}, 4, "a,,b  "},
                             join_case{"zero_room", 0, ' ', {"abc"}, 0, ""},
                             // capacity < 0: |capacity| - 1 bytes of room and a NUL after the text
                             join_case{"nul_terminated", -8, ' ', {"get", "x"}, 5, std::string("get x\0", 6)},
                             join_case{"nul_terminated_cut", -4, -1, {"abcdef"}, 3, std::string("abc\0", 4)},
                             join_case{"nul_only", -1, -1, {"abc"}, 0, std::string("\0", 1)},
                             join_case{"nul_no_fill", -10, -1, {"ab"}, 2, std::string("ab\0", 3)}),
                         [](const auto& info) { return std::string(info.param.title); });

}  // namespace
