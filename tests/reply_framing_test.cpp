// The end of every reply is the client's answer to the sync line sent after
// the command: names that hold the client's prompt on a line of their own,
// however the client's output is cut, never end a listing early or shift a
// later reply; a terminal's echo of the sync line is no part of any answer.
// Against the stand-in, in both dialects.
#include <random>
#include <string>
#include <vector>

#include "tests/support/stand_in_fixture.h"

namespace qor_test {
namespace {

struct dialect_case {
    const char* label;
    bool openssh;
};
const dialect_case both_dialects[] = {{"psftp", false}, {"sftp", true}};

class reply_framing_test : public client_test {
protected:
    std::string options_for(const dialect_case& dialect, const std::string& extra = "") const {
        if (!dialect.openssh) return client_options(extra);
        return "path='" + fake.openssh_program() + "' host='h' user='u' " + extra;
    }

    // A directory whose names put lines in every listing that look like
    // either client's prompt, alone or followed by text, and like the
    // answer to a sync line.
    void fill_hostile_directory() {
        for (int i = 0; i < 30; ++i) {
            const std::string n = std::to_string(100 + i);
            fake.write_remote("/home/u/d/n" + n + "\npsftp> ", "x");
            fake.write_remote("/home/u/d/s" + n + "\nsftp> ", "x");
            fake.write_remote("/home/u/d/p" + n + "\npsftp> psftp: unknown command \"qorsync-" + n + "\"", "x");
            fake.write_remote("/home/u/d/q" + n + "\nsftp> qorsync-" + n + "\nInvalid command.", "x");
        }
        fake.write_remote("/home/u/d/a.txt", "a\n");
        fake.write_remote("/home/u/d/zz_real.txt", "real 1\nreal 2\n");
    }

    std::vector<std::string> listed_names(qor::file_context* context, qor::status_code* end) {
        return read_all(context, end);
    }
};

// The experiment that showed the fault, as a test: many listings of such a
// directory, the client's output cut at random points, each followed by a
// download through the same client. Every listing holds exactly the true
// plain names, and every download its file's bytes.
TEST_F(reply_framing_test, forged_prompts_in_names_never_end_a_reply_or_shift_the_next) {
    fill_hostile_directory();
    std::mt19937 random(1216);
    for (const dialect_case& dialect : both_dialects) {
        SCOPED_TRACE(dialect.label);
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            std::vector<int> sizes;
            for (int i = 0; i < 12; ++i) sizes.push_back(1 + static_cast<int>(random() % 40));
            fake.cut_output(sizes, 0);
            fake.apply(host->kernel());
            ASSERT_EQ(host->assign("L", "/home/u/d/x", options_for(dialect, "ls")), 0u);
            ASSERT_EQ(host->assign("F", "/home/u/d/zz_real.txt", options_for(dialect)), 0u);
            for (int again = 0; again < 3; ++again) {
                opened listing = open("L", qor::open_input);
                ASSERT_EQ(listing.status, 0u) << everything_reported();
                qor::status_code end = 0;
                EXPECT_EQ(listed_names(listing.context, &end), (std::vector<std::string>{"a.txt", "zz_real.txt"}));
                EXPECT_EQ(close(listing.context), 0u);
                opened file = open("F", qor::open_input);
                ASSERT_EQ(file.status, 0u) << everything_reported();
                EXPECT_EQ(read_all(file.context), (std::vector<std::string>{"real 1", "real 2"}));
                EXPECT_EQ(close(file.context), 0u);
            }
            EXPECT_EQ(host->deassign("L"), 0u);
            EXPECT_EQ(host->deassign("F"), 0u);
            host->clear_messages();
        }
        fake.unset("FAKE_PSFTP_CHUNKS");
    }
    EXPECT_EQ(host->kernel().running_clients(), 0);
}

// Every command is followed by a sync line of its own, with a word never
// used before.
TEST_F(reply_framing_test, each_command_is_followed_by_a_fresh_sync_line) {
    fake.write_remote("/home/u/data.txt", "one\n");
    fake.apply(host->kernel());
    for (const dialect_case& dialect : both_dialects) {
        SCOPED_TRACE(dialect.label);
        fake.clear_log();
        ASSERT_EQ(host->assign("F", "/home/u/data.txt", options_for(dialect)), 0u);
        opened file = open("F", qor::open_input);
        ASSERT_EQ(file.status, 0u) << everything_reported();
        EXPECT_EQ(read_all(file.context), (std::vector<std::string>{"one"}));
        close_and_deassign(file, "F");
        const std::vector<std::string> lines = fake.full_log();
        std::vector<std::string> words;
        bool last_was_command = false;
        for (const std::string& line : lines) {
            const bool sync = line.rfind(sync_word_prefix, 0) == 0;
            if (sync) {
                words.push_back(line);
                for (std::size_t i = 0; i + 1 < words.size(); ++i) EXPECT_NE(words[i], line);
                EXPECT_EQ(line.size(), sync_word_prefix.size() + 32 + (dialect.openssh ? 1 : 2)) << line;
            } else {
                // No two commands without a sync line between them.
                EXPECT_FALSE(last_was_command) << line;
            }
            last_was_command = !sync;
        }
        // One after each command but the last, the quit that ends the
        // session (nothing answers it) and, for psftp, one at the login's
        // first prompt (sftp's terminal would echo a line typed ahead on its
        // own).
        const std::vector<std::string> commands = fake.command_log();
        ASSERT_FALSE(commands.empty());
        EXPECT_EQ(commands.back(), dialect.openssh ? "quit\n" : "quit\r\n");
        EXPECT_EQ(words.size(), commands.size() - 1 + (dialect.openssh ? 0 : 1));
    }
}

// sftp's line editor leaves the terminal's echo on in the moment after it
// prints its prompt: a command written then comes back, with its sync line,
// ahead of the reply. Those echoes are no part of any answer: downloads,
// listings and uploads go on as if they were not there. (psftp never lets
// its terminal echo.)
TEST_F(reply_framing_test, a_terminal_echo_of_what_was_typed_is_no_part_of_a_reply) {
    for (const dialect_case& dialect : {both_dialects[1]}) {
        SCOPED_TRACE(dialect.label);
        fake_client own;
        prepare(own, [&](fake_client& f) {
            f.write_remote("/home/u/d/data.txt", "one\ntwo\n");
            f.write_remote("/home/u/d/old.txt", "old\n");
            f.set("FAKE_PSFTP_ECHO_TYPED", "1");
        });
        const std::string program = dialect.openssh ? own.openssh_program() : own.program();
        const std::string connection = "path='" + program + "' host='h' user='u'";
        ASSERT_EQ(host->assign("F", "/home/u/d/data.txt", connection), 0u);
        opened file = open("F", qor::open_input);
        ASSERT_EQ(file.status, 0u) << everything_reported();
        EXPECT_EQ(read_all(file.context), (std::vector<std::string>{"one", "two"}));
        close_and_deassign(file, "F");

        ASSERT_EQ(host->assign("L", "/home/u/d/x", connection + " ls"), 0u);
        opened listing = open("L", qor::open_input);
        ASSERT_EQ(listing.status, 0u) << everything_reported();
        EXPECT_EQ(read_all(listing.context), (std::vector<std::string>{"data.txt", "old.txt"}));
        close_and_deassign(listing, "L");

        ASSERT_EQ(host->assign("W", "/home/u/d/old.txt", connection), 0u);
        opened out = open("W", qor::open_output);
        ASSERT_EQ(out.status, 0u) << everything_reported();
        EXPECT_EQ(write(out.context, "new"), 0u);
        EXPECT_EQ(close(out.context), 0u) << everything_reported();
        EXPECT_EQ(host->deassign("W"), 0u);
        EXPECT_EQ(own.read_remote("/home/u/d/old.txt"), "new\n");
        EXPECT_EQ(everything_reported().find("ERROR"), std::string::npos) << everything_reported();
        host->clear_messages();
    }
    EXPECT_EQ(host->kernel().running_clients(), 0);
}

}  // namespace
}  // namespace qor_test
