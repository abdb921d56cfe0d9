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
using qor::unquote_text;

// ------------------------------------------------------------ unquote_text

struct unquote_case {
    std::string input;
    std::string expected;
};

// Lets googletest print a failing case as its input text instead of a raw byte dump of the struct.
std::ostream& operator<<(std::ostream& out, const unquote_case& c) { return out << c.input; }

class unquote_test : public ::testing::TestWithParam<unquote_case> {};

// Runs unquote_text in place on a copy of the input followed by one spare '#' byte, then checks
// the returned length, the unquoted bytes, a NUL written at that length, and the untouched '#'.
// For "'a''b'", 6 bytes are passed; 3 come back as "a'b", buffer[3] is NUL, and buffer[6] is still
// '#'.
TEST_P(unquote_test, strips_the_quotes_and_undoubles_inner_ones) {
    const unquote_case& c = GetParam();
    std::string buffer = c.input + "#";  // a byte past the value that must stay
    // The length passed stops before the '#', so any write at or past index input.size() would be
    // outside what the helper was given.
    const auto length = unquote_text(buffer.data(), static_cast<std::int32_t>(c.input.size()));
    EXPECT_EQ(length, static_cast<std::int32_t>(c.expected.size()));
    EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(length)), c.expected);
    EXPECT_EQ(buffer[static_cast<std::size_t>(length)], '\0') << "NUL-terminated";
    // Proves the helper writes nothing past the length it was given, even though it shortens the
    // text and writes a NUL inside it.
    EXPECT_EQ(buffer.back(), '#');
}

// One quote character opens the value, and only that same character doubled collapses to one. The
// final byte is dropped as the closer whatever it is, so "'abc" loses its 'c', and "'" alone gives
// an empty value rather than a negative length.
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

// With length zero the helper returns 0 and does not even write a NUL at text[0]; the whole
// original string still reads back.
TEST(unquote_text, zero_length_changes_nothing) {
    char text[] = "'abc'";
    EXPECT_EQ(unquote_text(text, 0), 0);
    EXPECT_STREQ(text, "'abc'");
}

// ------------------------------------------------------------ find_text

struct find_text_case {
    // Becomes the test's name through the lambda at the end of the instantiation, so each title
    // must be unique and use only letters, digits and underscores.
    const char* title;
    const char* data;
    // Bounds the search: bytes past it are never matched, as "data_length_limits" shows, and a NUL
    // inside it is searched like any byte.
    std::int32_t data_length;
    const char* pattern;
    // A value of -1 means the pattern is read up to its NUL. A null or empty pattern matches at 0
    // whatever the length, as the case passing nullptr with length 5 shows.
    std::int32_t pattern_length;
    // The index of the first match, or -1 when there is none.
    std::int32_t expected;
};
std::ostream& operator<<(std::ostream& out, const find_text_case& c) { return out << c.title; }

class find_text_test : public ::testing::TestWithParam<find_text_case> {};

TEST_P(find_text_test, finds_the_first_exact_occurrence) {
    const find_text_case& c = GetParam();
    EXPECT_EQ(find_text(c.data, c.data_length, c.pattern, c.pattern_length), c.expected);
}

// Matching is byte for byte, so "PASSWORD" does not match "password". With "abab" the earlier of
// two matches wins, giving 0.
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
    // The search covers only this many bytes: "abc" with 2 misses the 'c', and a length of 0
    // always gives -1.
    std::int32_t length;
    // Compared as a byte, so both NUL and the high byte '\xff' are found.
    char byte;
    std::int32_t expected;
};
std::ostream& operator<<(std::ostream& out, const find_byte_case& c) { return out << c.title; }

class find_byte_test : public ::testing::TestWithParam<find_byte_case> {};

TEST_P(find_byte_test, finds_the_first_position) {
    const find_byte_case& c = GetParam();
    EXPECT_EQ(find_byte(c.data, c.length, c.byte), c.expected);
}

// A null data pointer yields -1 even with a length of 5.
INSTANTIATE_TEST_SUITE_P(
    cases, find_byte_test,
    ::testing::Values(find_byte_case{"first", "a/b/c", 5, '/', 1}, find_byte_case{"at_zero", "/x", 2, '/', 0},
                      find_byte_case{"last", "abc", 3, 'c', 2}, find_byte_case{"absent", "abc", 3, 'z', -1},
                      find_byte_case{"past_length", "abc", 2, 'c', -1}, find_byte_case{"nul_byte", "ab\0c", 4, '\0', 2},
                      find_byte_case{"high_byte", "a\xff", 2, '\xff', 1},
                      find_byte_case{"zero_length", "abc", 0, 'a', -1},
                      find_byte_case{"null_data", nullptr, 5, 'a', -1}),
    [](const auto& info) { return std::string(info.param.title); });

}  // namespace
