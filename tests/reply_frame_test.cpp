// Where a reply ends: only at the client's answer to the sync line, never at
// a line of a remote name that looks like the prompt or like the answer,
// however the output is cut into pieces.
#include "client/reply_frame.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::string_view word = "qorsync-0123456789ABCDEF0123456789ABCDEF";

struct dialect_case {
    const char* label;
    std::string_view upper_prompt;
    std::string_view lead;
    std::string prompt;  // as printed
    std::string answer;  // the client's answer to the sync line, after its prompt
    bool prompt_begins_answer;
};

std::vector<dialect_case> dialects() {
    return {
        {"psftp", "PSFTP> ", "psftp: unknown command \"", "psftp> ",
         "psftp: unknown command \"" + std::string(word) + "\"\r\npsftp> ", false},
        {"sftp", "SFTP> ", "", "sftp> ", std::string(word) + "\r\nInvalid command.\r\r\nsftp> ", true},
    };
}

// A listing whose names hold lines that look like the prompt, like the
// answer to a sync line with another word, and like the answer's lead.
std::string hostile_reply(const dialect_case& dialect) {
    std::string reply = "ls\r\nListing directory /d\r\n";
    for (int i = 0; i < 40; ++i) {
        const std::string n = std::to_string(i);
        reply += "-rw-r--r--    1 u g 5 Dec 16 08:42 n" + n + "\r\n" + dialect.prompt + "\r\n";
        reply += "-rw-r--r--    1 u g 5 Dec 16 08:42 s" + n + "\r\n" + dialect.prompt +
                 "psftp: unknown command \"qorsync-FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF\"\r\n";
        reply += "-rw-r--r--    1 u g 5 Dec 16 08:42 t" + n + "\r\n" + dialect.prompt + "qorsync-\r\n" +
                 dialect.prompt;
        reply += "Invalid command.\r\r\n";
        reply += std::string(word) + "\r\n";
    }
    reply += "-rw-r--r--    1 u g 5 Dec 16 08:42 zz_real.txt\r\n" + dialect.prompt;
    return reply;
}

struct outcome {
    std::string released;
    bool complete_early = false;  // complete before the last piece
    bool complete = false;
    bool off_prompt = false;
};

outcome run(const dialect_case& dialect, const std::string& output, const std::vector<std::size_t>& cuts) {
    qor::reply_frame frame;
    frame.begin(dialect.upper_prompt, dialect.lead, word, false, dialect.prompt_begins_answer);
    outcome result;
    std::size_t from = 0;
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        const std::size_t to = i < cuts.size() ? cuts[i] : output.size();
        if (frame.complete()) result.complete_early = true;
        const auto out = frame.feed(std::string_view(output).substr(from, to - from));
        result.released += out.held;
        result.released += out.fresh;
        from = to;
    }
    result.complete = frame.complete();
    result.off_prompt = frame.ended_off_prompt();
    return result;
}

TEST(reply_frame, the_reply_ends_only_at_the_answer_to_the_sync_line_wherever_it_is_cut) {
    for (const dialect_case& dialect : dialects()) {
        SCOPED_TRACE(dialect.label);
        const std::string reply = hostile_reply(dialect);
        const std::string output = reply + dialect.answer;
        // Every single cut point, then many random cuttings into small pieces.
        for (std::size_t cut = 0; cut <= output.size(); ++cut) {
            const outcome got = run(dialect, output, {cut});
            ASSERT_EQ(got.released, reply) << "cut at " << cut;
            ASSERT_TRUE(got.complete);
            ASSERT_FALSE(got.off_prompt);
        }
        std::mt19937 random(20261216);
        for (int round = 0; round < 300; ++round) {
            std::vector<std::size_t> cuts;
            std::size_t at = 0;
            const std::size_t longest = 1 + random() % 24;
            while (true) {
                at += 1 + random() % longest;
                if (at >= output.size()) break;
                cuts.push_back(at);
            }
            const outcome got = run(dialect, output, cuts);
            ASSERT_EQ(got.released, reply) << "round " << round;
            ASSERT_TRUE(got.complete);
            ASSERT_FALSE(got.complete_early);
        }
    }
}

TEST(reply_frame, no_end_before_the_answer_has_its_prompt) {
    for (const dialect_case& dialect : dialects()) {
        SCOPED_TRACE(dialect.label);
        const std::string output = hostile_reply(dialect) + dialect.answer;
        // Every proper beginning of the output is unfinished.
        for (std::size_t length = 0; length < output.size(); ++length) {
            ASSERT_FALSE(run(dialect, output.substr(0, length), {}).complete) << "after " << length << " bytes";
        }
    }
}

TEST(reply_frame, an_answer_naming_another_word_or_in_other_case_is_judged_by_the_word) {
    const dialect_case psftp = dialects()[0];
    // Another word: part of the reply.
    const std::string other = "psftp> psftp: unknown command \"qorsync-0123456789ABCDEF0123456789ABCDEE\"\r\npsftp> ";
    EXPECT_FALSE(run(psftp, other, {}).complete);
    // The word without the prompt right before it, as a terminal echoes a
    // line typed while the client still runs: part of the reply.
    const dialect_case sftp = dialects()[1];
    const std::string echoed = "ls -la\r\n" + std::string(word) + "\r\n-rw-r--r-- ? u g 1 Dec 16 08:42 a\r\nsftp> ";
    const outcome typed_ahead = run(sftp, echoed + sftp.answer, {});
    EXPECT_TRUE(typed_ahead.complete);
    EXPECT_EQ(typed_ahead.released, echoed);
    EXPECT_FALSE(run(sftp, echoed, {}).complete);
    // The word is compared without regard to letter case (the record keeps an
    // upper-cased twin of every reply).
    std::string lower = "x\r\npsftp> " + psftp.answer;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(run(psftp, lower, {}).complete);
}

TEST(reply_frame, a_reply_that_does_not_end_with_the_prompt_is_told) {
    for (const dialect_case& dialect : dialects()) {
        SCOPED_TRACE(dialect.label);
        const outcome got = run(dialect, "half a line" + dialect.prompt + dialect.answer, {});
        EXPECT_TRUE(got.complete);
        EXPECT_TRUE(got.off_prompt);
        EXPECT_EQ(got.released, "half a line" + dialect.prompt);
    }
}

// The login: what looked like the first prompt was read before the sync
// line went out. The answer then continues that prompt's line, or, when the
// prompt was part of a remote text, comes after more of the login.
TEST(reply_frame, after_a_prompt_read_before_it_began_the_answer_may_continue_that_prompt) {
    const dialect_case psftp = dialects()[0];
    const std::string answer_line = psftp.answer;  // the line the prompt began
    for (std::size_t cut = 0; cut <= answer_line.size(); ++cut) {
        qor::reply_frame frame;
        frame.begin(psftp.upper_prompt, psftp.lead, word, true, psftp.prompt_begins_answer);
        std::string released;
        for (const std::string& piece : {answer_line.substr(0, cut), answer_line.substr(cut)}) {
            const auto out = frame.feed(piece);
            released += std::string(out.held) + std::string(out.fresh);
        }
        EXPECT_EQ(released, "") << cut;
        EXPECT_TRUE(frame.complete());
        EXPECT_FALSE(frame.ended_off_prompt());
        EXPECT_EQ(frame.released_count(), 0u);
    }
    const std::string more = "\r\nRemote working directory is /x\r\n" + psftp.prompt;
    for (std::size_t cut = 0; cut <= more.size(); ++cut) {
        qor::reply_frame frame;
        frame.begin(psftp.upper_prompt, psftp.lead, word, true, psftp.prompt_begins_answer);
        const std::string output = more + answer_line;
        std::string released;
        for (const std::string& piece : {output.substr(0, cut), output.substr(cut)}) {
            const auto out = frame.feed(piece);
            released += std::string(out.held) + std::string(out.fresh);
        }
        EXPECT_EQ(released, more) << cut;
        EXPECT_TRUE(frame.complete());
        EXPECT_EQ(frame.released_count(), more.size());
    }
}

}  // namespace
