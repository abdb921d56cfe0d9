// A step of the replace (chmod, rm, mv / rename) whose answer never comes:
// the client dies right after the server did it, or says nothing past the
// wait before doing it. The session ends either way; a new one looks at
// both names, and the messages say what it found, never advising to remove
// the only copy of the data. Both dialects, against the stand-in.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/local_files.h"
#include "tests/support/stand_in_fixture.h"

namespace qor_test {
namespace {

using qor::status_code;
namespace status = qor::status;

// Long enough for a busy machine to start the new session; the stand-in's
// silence is far longer.
constexpr int step_wait_milliseconds = 1500;

enum class how { dies_after_doing_it, silent_past_the_wait, interrupted_while_pending };

struct lost_case {
    const char* label;
    bool sftp;
    const char* step;  // the command prefix whose answer is lost
    how lost;
    bool first_mv_canned;     // psftp: the first mv answered "failure" (target exists) by a canned reply
    status_code expected;
    const char* remote_after;  // x.txt's bytes ("" when missing)
    bool temporary_holds_new;  // the temporary file stays with the complete new data
    const char* logged_words;
};

class replace_lost_reply_test : public stand_in_test {};

std::string temporary_in(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        if (name.rfind(".x.txt.qor-", 0) == 0) return name;
    }
    return "";
}

TEST_F(replace_lost_reply_test, a_lost_answer_is_followed_by_a_look_and_a_true_report) {
    const std::string unchanged = "found that file unchanged, and the complete new data in";
    const std::string gone = "found no file of that name, and the complete new data in";
    const std::string in_place = "found the new data in place";
    const std::vector<lost_case> cases = {
        {"psftp chmod, done", false, "chmod", how::dies_after_doing_it, false, status::failed, "old\n", true,
         unchanged.c_str()},
        {"psftp chmod, late", false, "chmod", how::silent_past_the_wait, false, status::failed, "old\n", true,
         unchanged.c_str()},
        {"psftp rm, done", false, "rm", how::dies_after_doing_it, false, status::failed, "", true, gone.c_str()},
        {"psftp rm, late", false, "rm", how::silent_past_the_wait, false, status::failed, "old\n", true,
         unchanged.c_str()},
        {"psftp first mv, refused", false, "mv", how::dies_after_doing_it, false, status::failed, "old\n", true,
         unchanged.c_str()},
        {"psftp last mv, done", false, "mv", how::dies_after_doing_it, true, 0, "new\n", false, in_place.c_str()},
        {"sftp chmod, done", true, "chmod", how::dies_after_doing_it, false, status::failed, "old\n", true,
         unchanged.c_str()},
        {"sftp rename, done", true, "rename", how::dies_after_doing_it, false, 0, "new\n", false,
         in_place.c_str()},
        // sftp echoes each command, so a late answer is a command at work: it
        // is waited for, and only Ctrl-C ends it.
        {"sftp rename, Ctrl-C", true, "rename", how::interrupted_while_pending, false, status::failed, "old\n",
         true, unchanged.c_str()},
        {"psftp rm, Ctrl-C", false, "rm", how::interrupted_while_pending, false, status::failed, "old\n", true,
         unchanged.c_str()},
    };
    for (const lost_case& c : cases) {
        SCOPED_TRACE(c.label);
        fake_client own;
        start_own_client(own);
        own.write_remote("/home/u/x.txt", "old\n");
        if (c.first_mv_canned) {
            // The first mv meets the old file; psftp's answer names the
            // paths as sent (the stand-in's canned reply cannot know the
            // temporary name, so it names none).
            own.canned("mv", "mv /home/u/x.txt: failure\r\npsftp> ", 1);
        }
        if (c.lost == how::dies_after_doing_it) {
            own.die_in_reply(c.step, 0);
        } else {
            own.set("FAKE_PSFTP_SILENT", std::string(c.step) + ":60000");
        }
        // Ctrl-C once the step's command has reached the client (bounded).
        std::atomic<bool> closed{false};
        std::thread interrupter([&] {
            if (c.lost != how::interrupted_while_pending) return;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!closed && std::chrono::steady_clock::now() < deadline) {
                for (const std::string& line : own.command_log()) {
                    if (line.rfind(c.step, 0) == 0) {
                        host->kernel().interrupt_clients();
                        return;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        own.apply(host->kernel());
        host->clear_messages();
        const std::string program = c.sftp ? own.openssh_program() : "";
        const std::string options =
            (c.sftp ? "path='" + program + "' host='h' user='u' wait_milliseconds=" +
                          std::to_string(step_wait_milliseconds)
                    : client_options("", step_wait_milliseconds));
        ASSERT_EQ(host->assign("OUT", "/home/u/x.txt", options), 0u);
        opened o = open("OUT", qor::open_output);
        ASSERT_EQ(o.status, 0u) << everything_reported();
        ASSERT_EQ(write(o.context, "new"), 0u);
        EXPECT_EQ(close(o.context), c.expected) << everything_reported();
        closed = true;
        interrupter.join();
        EXPECT_TRUE(logged(c.logged_words)) << everything_reported();
        EXPECT_FALSE(logged("remove")) << everything_reported();
        EXPECT_FALSE(logged("partial")) << everything_reported();
        EXPECT_EQ(own.read_remote("/home/u/x.txt"), c.remote_after);
        const std::string temporary = temporary_in(names_in(own.local("/home/u")));
        if (c.temporary_holds_new) {
            ASSERT_FALSE(temporary.empty());
            EXPECT_EQ(own.read_remote("/home/u/" + temporary), "new\n");
            EXPECT_TRUE(logged("\"" + temporary + "\"")) << everything_reported();
        } else {
            EXPECT_EQ(temporary, "");
        }
        EXPECT_EQ(open_count("OUT"), 0);
        expect_nothing_left_open();
        EXPECT_EQ(host->deassign("OUT"), 0u);
    }
    expect_no_leak();
}

}  // namespace
}  // namespace qor_test
