// Talking to the client: how a reply is read (whatever the pieces the
// client's output arrives in), how it is classified (the client's refusals,
// read as the client prints them), the cd made after a launch with NEW's
// mkdir, batch runs, and the login failures. Against the stand-in client.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/stand_in_fixture.h"

namespace qor_test {
namespace {

using qor::status_code;
namespace status = qor::status;

constexpr int wait = short_wait_milliseconds;  // for the tests of waiting itself

class conversation_test : public client_test {
protected:
    void SetUp() override {
        client_test::SetUp();
        fake.write_remote("/home/u/data.txt", "first\nsecond\n");
    }

    // Opens `path` for input, reads it whole and closes it.
    std::vector<std::string> download(const std::string& path, const std::string& options = "") {
        EXPECT_EQ(assign("F", path, options), 0u);
        opened o = open("F", qor::open_input);
        EXPECT_EQ(o.status, 0u) << hex_status(o.status) << " " << everything_reported();
        if (o.status != 0) return {"<open failed>"};
        std::vector<std::string> records = read_all(o.context);
        close_and_deassign(o, "F");
        return records;
    }
};

// ---------------------------------------------------------------- reading

struct shape_case {
    const char* label;
    std::function<void(fake_client&)> arrange;
};

// However the output is cut, the reply ends at the prompt and no earlier:
// the downloaded file is whole, and the next command's reply is its own.
TEST_F(conversation_test, a_reply_ends_at_the_prompt_however_the_output_is_cut) {
    const std::vector<shape_case> cases = {
        {"whole replies", [](fake_client&) {}},
        {"five bytes a write: partial lines, then the prompt", [](fake_client& f) { f.cut_output({5}, 20); }},
        // The login prints 56 bytes of text and the 7-byte prompt, here as
        // "...p", "sft" and "p> ", each after a silence longer than a wait.
        {"the prompt split across reads",
         [](fake_client& f) {
             f.cut_output({57, 3}, 3 * wait);
         }},
        {"a transfer's start line long before its prompt", [](fake_client& f) { f.delay_transfer(6 * wait); }},
        {"each command echoed, as a terminal with echo on", [](fake_client& f) { f.echo_commands(); }},
    };
    fake.write_remote("/home/u/other.txt", "third\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        c.arrange(fake);
        // A short wait, so that the silences above outlast it.
        ASSERT_EQ(assign_with("F", "/home/u/data.txt", client_options("", wait)), 0u);
        opened first = open("F", qor::open_input);
        ASSERT_EQ(first.status, 0u) << hex_status(first.status) << " " << everything_reported();
        EXPECT_EQ(read_all(first.context), (std::vector<std::string>{"first", "second"}));
        EXPECT_EQ(close(first.context), 0u);
        // The same client serves the next open.
        EXPECT_EQ(assign_with("G", "/home/u/other.txt", client_options("", wait)), 0u);
        opened second = open("G", qor::open_input);
        ASSERT_EQ(second.status, 0u) << everything_reported();
        EXPECT_EQ(read_all(second.context), (std::vector<std::string>{"third"}));
        close_and_deassign(second, "G");
        EXPECT_EQ(host->deassign("F"), 0u);
        fake.unset("FAKE_PSFTP_CHUNKS");
        fake.unset("FAKE_PSFTP_CHUNK_DELAY_MS");
        fake.unset("FAKE_PSFTP_TRANSFER_DELAY_MS");
        fake.unset("FAKE_PSFTP_ECHO");
        host->clear_messages();
    }
    EXPECT_EQ(host->kernel().running_clients(), 0);
    expect_no_leak();
}

// A client that ends in the middle of a command (its session lost) fails the
// reply with its last line, in words that do not read as a refused login.
TEST_F(conversation_test, a_client_that_dies_in_a_reply_fails_it_with_its_last_line) {
    fake.die_in_reply("cd", 25);  // "Remote directory is now /", then the client exits
    ASSERT_EQ(assign("F", "/home/u/data.txt"), 0u);
    opened o = open("F", qor::open_input);
    EXPECT_EQ(o.status, status::failed);
    EXPECT_EQ(failure_text(), catalog_text(139, {"/home/u/data.txt"}));
    EXPECT_TRUE(logged("ERROR: The SFTP client ended while a command ran. Its last line was: Remote directory is now /"))
        << everything_reported();
    EXPECT_FALSE(logged("before its prompt")) << everything_reported();
    EXPECT_EQ(host->deassign("F"), 0u);
    expect_no_leak();
}

TEST_F(conversation_test, with_debug_every_piece_of_output_is_echoed_as_received) {
    ASSERT_EQ(assign("F", "/home/u/data.txt", "debug"), 0u);
    opened o = open("F", qor::open_input);
    ASSERT_EQ(o.status, 0u) << everything_reported();
    const std::string echoed = everything_reported();
    EXPECT_NE(echoed.find("Remote working directory is /home/u"), std::string::npos) << echoed;
    EXPECT_NE(echoed.find("Remote directory is now /home/u"), std::string::npos) << echoed;
    EXPECT_NE(echoed.find("remote:/home/u/data.txt => local:"), std::string::npos) << echoed;
    close_and_deassign(o, "F");
    expect_no_leak();
}

// ---------------------------------------------------------------- in step

enum class unfinished { late, wait_fails, read_fails, stops, ends };

// A reply that does not come to its end leaves the client out of step: the
// session is ended at once, and the next use of the fileref starts a new
// client in the right directory. The retry reads the file's bytes, never
// the old command's late reply.
TEST_F(conversation_test, a_reply_that_does_not_finish_ends_the_session_and_the_retry_starts_anew) {
    const struct {
        const char* label;
        unfinished how;
        int failure_text;
    } cases[] = {
        {"the get is answered late", unfinished::late, 146},
        {"the wait fails", unfinished::wait_fails, 139},
        {"the read fails", unfinished::read_fails, 139},
        {"the client stops in the middle of the reply", unfinished::stops, 139},
        {"the client ends in the middle of the reply", unfinished::ends, 139},
    };
    const std::string begun = "remote:/home/u/data.txt => local:/somewhere\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fake_client own;
        start_in_home(own);
        own.write_remote("/home/u/data.txt", "first\nsecond\n");
        if (c.how == unfinished::late) own.set("FAKE_PSFTP_SILENT", "get:" + std::to_string(15 * wait));
        if (c.how == unfinished::stops) own.canned("get", begun, 1);  // and then nothing, no prompt
        if (c.how == unfinished::ends) own.canned("get", begun.substr(0, begun.size() - 9), 1, true);
        // A client that prints nothing and moves no data for a second is taken for stopped.
        host->settings().stall_milliseconds = c.how == unfinished::stops ? 1000 : 300000;
        own.apply(host->kernel());
        ASSERT_EQ(host->assign("F", "/home/u/data.txt", client_options("", wait)), 0u);
        opened started = open_neither("F");  // the launch and the cd
        ASSERT_EQ(started.status, 0u) << everything_reported();
        EXPECT_EQ(close(started.context), 0u);

        if (c.how == unfinished::wait_fails) host->kernel().faults().wait_broken = true;
        if (c.how == unfinished::read_fails) host->kernel().faults().read_fails = true;
        opened failed = open("F", qor::open_input);
        EXPECT_EQ(failed.status, status::failed);
        if (c.failure_text == 146) {
            EXPECT_EQ(failure_text(), catalog_text(146));
        } else {
            EXPECT_EQ(failure_text(), catalog_text(139, {"data.txt"}));
        }
        EXPECT_EQ(host->kernel().running_clients(), 0) << "the session ends with the unfinished reply";

        host->kernel().faults() = {};
        own.unset("FAKE_PSFTP_SILENT");
        own.unset("FAKE_PSFTP_DIE");
        own.unset("FAKE_PSFTP_CANNED");
        own.apply(host->kernel());
        opened retry = open("F", qor::open_input);
        ASSERT_EQ(retry.status, 0u) << everything_reported();
        EXPECT_EQ(read_all(retry.context), (std::vector<std::string>{"first", "second"}));
        close_and_deassign(retry, "F");
        EXPECT_EQ(own.launch_log().size(), 2u);
        // The new client entered the fileref's directory before the get
        // (and was asked to quit at the deassign).
        const std::vector<std::string> log = own.command_log();
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(log[log.size() - 3], "cd \"/home/u\"\r\n");
        EXPECT_EQ(log.back(), "quit\r\n");
        host->clear_messages();
    }
    EXPECT_EQ(host->kernel().running_clients(), 0);
    expect_no_leak();
}

// Whether the process has ended (a zombie or gone), bounded: a client that
// exits right after its reply does so within moments.
bool ends_within_seconds(pid_t pid, int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        if (!std::getline(stat, text)) return true;
        const std::size_t close = text.rfind(')');
        if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// A server that closes an idle connection ends the client between two
// opens: the next open starts a client anew, says so, and reads the file.
TEST_F(conversation_test, a_client_that_ended_while_idle_is_started_anew_at_the_next_open) {
    fake_client own;
    start_in_home(own);
    own.write_remote("/home/u/data.txt", "first\nsecond\n");
    own.canned("get", "remote:/home/u/data.txt => local:/somewhere\r\npsftp> ", 1, true);
    own.apply(host->kernel());
    ASSERT_EQ(host->assign("F", "/home/u/data.txt", client_options()), 0u);
    opened first = open("F", qor::open_input);
    ASSERT_EQ(first.status, 0u) << everything_reported();
    EXPECT_EQ(close(first.context), 0u);
    ASSERT_TRUE(ends_within_seconds(host->kernel().last_pid(), 30));
    own.unset("FAKE_PSFTP_CANNED");
    own.apply(host->kernel());

    opened again = open("F", qor::open_input);
    ASSERT_EQ(again.status, 0u) << everything_reported();
    EXPECT_EQ(read_all(again.context), (std::vector<std::string>{"first", "second"}));
    close_and_deassign(again, "F");
    EXPECT_EQ(own.launch_log().size(), 2u);
    EXPECT_NE(everything_reported().find("NOTE: The SFTP session of fileref F had ended while it was idle"),
              std::string::npos)
        << everything_reported();
    const std::vector<std::string> log = own.command_log();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[log.size() - 3], "cd \"/home/u\"\r\n");
    EXPECT_EQ(log.back(), "quit\r\n");
    EXPECT_EQ(host->kernel().running_clients(), 0);
    expect_no_leak();
}

// Whether the process has taken a signal sent to it (it is no longer
// pending), bounded; then a moment for its handler to finish.
bool signal_taken(pid_t pid, int signal_number) {
    const unsigned long long bit = 1ull << (signal_number - 1);
    for (int i = 0; i < 200; ++i) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        bool pending = false;
        bool read_any = false;
        while (std::getline(status, line)) {
            if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
                read_any = true;
                pending = pending || (std::stoull(line.substr(7), nullptr, 16) & bit) != 0;
            }
        }
        if (!read_any || !pending) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A connection that closes while the client waits for its next command (a
// server that closes idle sessions, or restarts): psftp says so and ends,
// OpenSSH's sftp says so and stays at its prompt. Either way the next open
// starts a new client with the NOTE and reads the file as it is now. A
// command sent into a connection that is gone without a word yet fails
// clearly, and the open after it starts anew.
TEST_F(conversation_test, a_lost_connection_ends_the_session_and_an_open_starts_anew) {
    const struct {
        const char* label;
        bool openssh;
        int signal_number;      // SIGUSR1: said at once; SIGUSR2: not yet said
        const char* last_line;  // of the failed open, when the loss was not yet said
    } cases[] = {
        {"psftp, said at once", false, SIGUSR1, ""},
        {"sftp, said at once", true, SIGUSR1, ""},
        {"psftp, found by the next command", false, SIGUSR2,
         "Its last line was: FATAL ERROR: Remote side unexpectedly closed network connection"},
        {"sftp, found by the next command", true, SIGUSR2, "Its last line was: Couldn't send packet: Broken pipe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fake_client own;
        start_in_home(own);
        own.write_remote("/home/u/data.txt", "first\nsecond\n");
        own.apply(host->kernel());
        host->clear_messages();
        const std::string program = c.openssh ? own.openssh_program() : fake_client::program();
        ASSERT_EQ(host->assign("F", "/home/u/data.txt", "path='" + program + "' host='h' user='u'"), 0u);
        opened first = open("F", qor::open_input);
        ASSERT_EQ(first.status, 0u) << everything_reported();
        EXPECT_EQ(read_all(first.context), (std::vector<std::string>{"first", "second"}));
        EXPECT_EQ(close(first.context), 0u);

        const pid_t client = host->kernel().last_pid();
        ASSERT_EQ(::kill(client, c.signal_number), 0);
        ASSERT_TRUE(signal_taken(client, c.signal_number));
        own.write_remote("/home/u/data.txt", "third\n");
        const std::string note =
            "NOTE: The SFTP session of fileref F had ended while it was idle; a new one is started.";
        if (c.signal_number == SIGUSR2) {
            opened failed = open("F", qor::open_input);
            EXPECT_EQ(failed.status, status::failed) << everything_reported();
            EXPECT_EQ(failure_text(), catalog_text(139, {"data.txt"}));
            EXPECT_TRUE(logged(c.last_line)) << everything_reported();
            EXPECT_EQ(host->kernel().running_clients(), 0);
        }
        opened again = open("F", qor::open_input);
        ASSERT_EQ(again.status, 0u) << everything_reported();
        EXPECT_EQ(read_all(again.context), (std::vector<std::string>{"third"}));
        close_and_deassign(again, "F");
        EXPECT_EQ(own.launch_log().size(), 2u);
        EXPECT_EQ(logged(note), c.signal_number == SIGUSR1) << everything_reported();
        const std::vector<std::string> log = own.command_log();
        EXPECT_EQ(
            std::count_if(log.begin(), log.end(), [](const std::string& line) { return line.rfind("cd ", 0) == 0; }), 2)
            << "each client enters the directory";
    }
    EXPECT_EQ(host->kernel().running_clients(), 0);
    expect_no_leak();
}

// A deassign asks a client at its prompt to quit before it ends its input:
// a client that stays after the end of its input (as sftp at times does)
// goes at once, without the host's signal after its time to quit. A second
// fileref's end is the same.
TEST_F(conversation_test, a_deassign_asks_the_client_to_quit_and_needs_no_signal) {
    for (const bool openssh : {false, true}) {
        SCOPED_TRACE(openssh ? "sftp" : "psftp");
        fake_client own;
        start_in_home(own);
        own.write_remote("/home/u/data.txt", "first\n");
        own.set("FAKE_PSFTP_STAY_AT_END", "1");
        own.apply(host->kernel());
        const std::string program = openssh ? own.openssh_program() : fake_client::program();
        const int signalled = host->kernel().clients_ended_by_signal();
        for (const char* name : {"F", "G"}) {
            ASSERT_EQ(host->assign(name, "/home/u/data.txt", "path='" + program + "' host='h' user='u'"), 0u);
            opened o = open(name, qor::open_input);
            ASSERT_EQ(o.status, 0u) << everything_reported();
            EXPECT_EQ(read_all(o.context), std::vector<std::string>{"first"});
            EXPECT_EQ(close(o.context), 0u);
        }
        ASSERT_EQ(host->kernel().running_clients(), 2);
        EXPECT_EQ(host->deassign("F"), 0u);
        EXPECT_EQ(host->deassign("G"), 0u);
        EXPECT_EQ(host->kernel().running_clients(), 0);
        const std::vector<std::string> log = own.command_log();
        EXPECT_EQ(std::count(log.begin(), log.end(), openssh ? "quit\n" : "quit\r\n"), 2)
            << ::testing::PrintToString(log);
        EXPECT_EQ(host->kernel().clients_ended_by_signal(), signalled);
    }
    expect_no_leak();
}

// Anything else a client prints while it waits for a command puts it out of
// step: the session is ended with a NOTE that shows the line, and a new
// one serves the open; the line is never read as a command's answer.
TEST_F(conversation_test, output_printed_while_idle_ends_the_session_and_an_open_starts_anew) {
    fake_client own;
    start_in_home(own);
    own.write_remote("/home/u/data.txt", "first\n");
    own.set("FAKE_PSFTP_IDLE_WORDS", "Directory /home/u: no such file or directory\n");
    own.apply(host->kernel());
    ASSERT_EQ(host->assign("F", "/home/u/data.txt", client_options()), 0u);
    opened started = open_neither("F");
    ASSERT_EQ(started.status, 0u) << everything_reported();
    EXPECT_EQ(close(started.context), 0u);
    const pid_t client = host->kernel().last_pid();
    ASSERT_EQ(::kill(client, SIGUSR1), 0);
    ASSERT_TRUE(signal_taken(client, SIGUSR1));

    opened o = open("F", qor::open_input);
    ASSERT_EQ(o.status, 0u) << everything_reported();
    EXPECT_EQ(read_all(o.context), std::vector<std::string>{"first"});
    close_and_deassign(o, "F");
    EXPECT_TRUE(
        logged("NOTE: The SFTP session of fileref F is ended: its client printed \"Directory /home/u: no "
               "such file or directory\" while it waited for a command. A new one is started."))
        << everything_reported();
    EXPECT_EQ(own.launch_log().size(), 2u);
    EXPECT_EQ(host->kernel().running_clients(), 0);
    expect_no_leak();
}

// A login that says nothing for many waits while its client works (ssh's
// key exchange on a busy machine) is waited out, with either client; one
// that says nothing and does nothing still fails at its first silent wait
// cycle ("nothing within the wait" in login_failures_are_named...).
TEST_F(conversation_test, a_silent_login_whose_client_works_is_waited_out) {
    for (const bool openssh : {false, true}) {
        SCOPED_TRACE(openssh ? "sftp" : "psftp");
        fake_client own;
        start_in_home(own);
        own.write_remote("/home/u/data.txt", "first\n");
        own.set("FAKE_PSFTP_BUSY_START_MS", std::to_string(15 * wait));
        own.apply(host->kernel());
        const std::string program = openssh ? own.openssh_program() : fake_client::program();
        ASSERT_EQ(host->assign("F", "/home/u/data.txt",
                               "path='" + program + "' host='h' user='u' wait_milliseconds=" + std::to_string(wait)),
                  0u);
        opened o = open("F", qor::open_input);
        ASSERT_EQ(o.status, 0u) << everything_reported();
        EXPECT_EQ(read_all(o.context), std::vector<std::string>{"first"});
        close_and_deassign(o, "F");
    }
    expect_no_leak();
}

// The same for a command whose client works before it answers (sftp
// collecting a large listing says nothing until it has every name): it is
// waited for, where a client asleep fails with 146 (any_command_not_...).
TEST_F(conversation_test, a_command_whose_client_works_silently_is_waited_for) {
    fake_client own;
    start_in_home(own);
    own.write_remote("/home/u/data.txt", "first\n");
    own.set("FAKE_PSFTP_BUSY", "get:" + std::to_string(15 * wait));
    own.apply(host->kernel());
    ASSERT_EQ(host->assign("F", "/home/u/data.txt", client_options("", wait)), 0u);
    opened o = open("F", qor::open_input);
    ASSERT_EQ(o.status, 0u) << everything_reported();
    EXPECT_EQ(read_all(o.context), std::vector<std::string>{"first"});
    close_and_deassign(o, "F");
    EXPECT_EQ(own.launch_log().size(), 1u);
    expect_no_leak();
}

// Waits of 1 ms do not make the reading loop spin: once the client is known
// to be busy, a turn of the loop (its sleep and its wait) lasts at least
// 40 ms, so a transfer silent for a second costs few turns of the loop.
TEST_F(conversation_test, a_tiny_wait_does_not_make_the_reading_loop_spin) {
    fake.delay_transfer(1000);
    ASSERT_EQ(assign("F", "/home/u/data.txt"), 0u);
    bool measured = false;
    for (int attempt = 0; attempt < 10 && !measured; ++attempt) {
        opened started = open_neither("F");  // the launch, at the default wait
        ASSERT_EQ(started.status, 0u) << everything_reported();
        EXPECT_EQ(close(started.context), 0u);
        const int turns_before = host->kernel().waits();
        const auto began = std::chrono::steady_clock::now();
        opened o = open("F", qor::open_input, "wait_milliseconds=1");
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
        const int turns = host->kernel().waits() - turns_before;
        // On a busy machine the reply may not begin within 2 ms: that open
        // fails, and the next attempt starts a new session.
        if (o.status != 0) continue;
        measured = true;
        EXPECT_EQ(read_all(o.context), (std::vector<std::string>{"first", "second"}));
        EXPECT_EQ(close(o.context), 0u);
        EXPECT_LE(turns, elapsed / 20 + 20) << turns << " turns of the reading loop in " << elapsed << " ms";
    }
    EXPECT_TRUE(measured) << everything_reported();
    EXPECT_EQ(host->deassign("F"), 0u);
    expect_no_leak();
}

// Every command the module sends gives catalog text 146 when its reply does
// not begin within the wait, and the session ends with it.
TEST_F(conversation_test, any_command_not_answered_in_time_fails_with_146) {
    enum class action { read, write };
    const struct {
        const char* label;
        const char* silent;  // the command prefix the stand-in is slow to answer
        std::string path;
        const char* options;
        action what;
    } cases[] = {
        {"the cd after the login", "cd", "/home/u/data.txt", "", action::read},
        {"the mkdir of NEW", "mkdir", "/home/u/fresh/x.txt", "new", action::write},
        {"a get", "get", "/home/u/data.txt", "", action::read},
        {"a get of an MGET list", "get", "('data.txt' 'other.txt')", "mget cd='/home/u'", action::read},
        {"an ls", "ls", "/home/u/x", "lsa", action::read},
        {"the put at close", "put", "/home/u/out.txt", "", action::write},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fake_client own;
        start_in_home(own);
        own.write_remote("/home/u/data.txt", "first\n");
        own.write_remote("/home/u/other.txt", "second\n");
        own.set("FAKE_PSFTP_SILENT", std::string(c.silent) + ":" + std::to_string(15 * wait));
        own.apply(host->kernel());
        host->clear_messages();
        ASSERT_EQ(host->assign("F", c.path, client_options(c.options, wait)), 0u);
        status_code result = 0;
        if (c.what == action::read) {
            result = open("F", qor::open_input).status;
        } else {
            opened o = open("F", qor::open_output);
            result = o.status;
            if (o.status == 0) {
                EXPECT_EQ(write(o.context, "a record"), 0u);
                result = close(o.context);
            }
        }
        EXPECT_EQ(result, status::failed);
        EXPECT_EQ(failure_text(), catalog_text(146)) << everything_reported();
        EXPECT_EQ(host->kernel().running_clients(), 0);
        EXPECT_EQ(host->deassign("F"), 0u);
    }
    expect_no_leak();
}

// A command that cannot be written to the client is named with message 16
// and fails with catalog text 139 naming what it was about.
TEST_F(conversation_test, a_command_that_cannot_be_written_is_shown_with_message_16) {
    ASSERT_EQ(assign("F", "/home/u/data.txt"), 0u);
    opened started = open_neither("F");
    ASSERT_EQ(started.status, 0u) << everything_reported();
    EXPECT_EQ(close(started.context), 0u);
    host->clear_messages();
    host->kernel().faults().write_fails = true;
    opened o = open("F", qor::open_input);
    host->kernel().faults().write_fails = false;
    EXPECT_EQ(o.status, status::failed);
    EXPECT_EQ(failure_text(), catalog_text(139, {"data.txt"}));
    const std::vector<std::string> shown = catalog_args(16);
    ASSERT_EQ(shown.size(), 1u) << everything_reported();
    EXPECT_EQ(shown[0].rfind("get \"data.txt\" \"", 0), 0u) << shown[0];
    EXPECT_EQ(host->deassign("F"), 0u);
    expect_no_leak();
}

// ---------------------------------------------------------------- refusals

struct refusal_case {
    const char* label;
    const char* path;
    std::function<void(fake_client&)> arrange;
    const char* client_words = "";  // the client's line, shown in a NOTE without DEBUG
};

TEST_F(conversation_test, every_refusal_of_a_download_fails_the_open_in_any_letter_case) {
    const std::string error_line = "/home/u/missing.txt: open for read: no such file or directory\n";
    const std::vector<refusal_case> cases = {
        {"missing, in odd case", "/home/u/data.txt",
         [](fake_client& f) {
             f.canned("get", "/home/u/data.txt: OPEN FOR READ: No Such File Or Directory\r\npsftp> ", 1);
         }},
        {"permission denied, in capitals", "/home/u/data.txt",
         [](fake_client& f) { f.canned("get", "/home/u/data.txt: open for read: PERMISSION DENIED\r\npsftp> ", 1); }},
        {"error while reading after the start line", "/home/u/data.txt",
         [](fake_client& f) {
             f.canned("get", "remote:/home/u/data.txt => local:/x\r\neRrOr wHiLe ReAdInG: failure\r\npsftp> ", 1);
         }},
        {"local file cannot be opened", "/home/u/data.txt",
         [](fake_client& f) { f.canned("get", "Local: Unable To Open /x\r\npsftp> ", 1); }},
        {"cannot download", "/home/u/data.txt",
         [](fake_client& f) { f.canned("get", "CANNOT DOWNLOAD data.txt\r\npsftp> ", 1); }},
        {"the error line and the prompt in separate reads", "/home/u/missing.txt",
         // From "/" the login and the cd's reply are shorter than the error
         // line, so only the download's reply is cut: its line, then its prompt.
         [&](fake_client& f) {
             f.set_start_directory("/");
             f.cut_output({static_cast<int>(error_line.size())}, 3 * wait);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fake_client own;
        own.set_start_directory("/home/u");
        own.write_remote("/home/u/data.txt", "first\nsecond\n");
        c.arrange(own);
        own.apply(host->kernel());
        ASSERT_EQ(host->assign("F", c.path, client_options()), 0u);
        opened o = open("F", qor::open_input);
        EXPECT_EQ(o.status, status::failed) << everything_reported();
        const std::string name = std::string(c.path).substr(std::string(c.path).rfind('/') + 1);
        EXPECT_EQ(failure_text(), catalog_text(139, {name}));
        EXPECT_EQ(host->deassign("F"), 0u);
    }
    expect_no_leak();
}

TEST_F(conversation_test, names_holding_the_words_of_refusals_or_prompts_are_downloaded) {
    for (const std::string name : {"passwords.csv", "failures.txt", "no such file or directory.txt", "x: failure",
                                   "permission denied", "psftp> ", "Password: "}) {
        SCOPED_TRACE(name);
        fake.write_remote("/home/u/" + name, "content of " + name + "\n");
        EXPECT_EQ(download("/home/u/" + name), (std::vector<std::string>{"content of " + name}));
    }
    expect_no_leak();
}

// ---------------------------------------------------------------- the cd

TEST_F(conversation_test, a_refused_cd_fails_the_open_before_anything_else_is_sent) {
    const std::vector<refusal_case> cases = {
        {"missing directory", "/home/u/nodir/data.txt", [](fake_client&) {},
         "Directory /home/u/nodir: no such file or directory"},
        {"a file, not a directory", "/home/u/data.txt/x.txt", [](fake_client&) {},
         "Directory /home/u/data.txt: no such file or directory"},
        {"permission denied", "/home/u/closed/data.txt",
         [](fake_client& f) {
             f.write_remote("/home/u/closed/data.txt", "hidden\n");
             f.deny_remote("/home/u/closed");
         },
         "Directory /home/u/closed: permission denied"},
        {"failure, in odd case", "/home/u/odd/data.txt",
         [](fake_client& f) {
             f.write_remote("/home/u/odd/data.txt", "x\n");
             f.canned("cd", "Directory /home/u/odd: FaIlUrE\r\npsftp> ", 1);
         },
         "Directory /home/u/odd: FaIlUrE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        c.arrange(fake);
        fake.clear_log();
        host->clear_messages();
        ASSERT_EQ(assign("F", c.path), 0u);
        opened o = open("F", qor::open_input);
        EXPECT_EQ(o.status, status::failed);
        EXPECT_EQ(failure_text(), catalog_text(139, {c.path}));
        const std::string directory = std::string(c.path).substr(0, std::string(c.path).rfind('/'));
        EXPECT_EQ(fake.command_log(), (std::vector<std::string>{"cd \"" + directory + "\"\r\n"}));
        EXPECT_EQ(log_lines(), std::vector<std::string>{std::string("NOTE: The SFTP client answered: ") +
                                                        c.client_words});
        EXPECT_EQ(host->deassign("F"), 0u);
    }
    expect_no_leak();
}

TEST_F(conversation_test, directories_named_like_refusals_are_entered_and_remembered) {
    for (const std::string directory : {"/home/u/x: failure", "/home/u/say \"hi\"", "/home/u/-dash"}) {
        SCOPED_TRACE(directory);
        fake.write_remote(directory + "/data.txt", "inside\n");
        fake.clear_log();
        ASSERT_EQ(assign("F", directory + "/data.txt"), 0u);
        opened o = open("F", qor::open_input);
        ASSERT_EQ(o.status, 0u) << everything_reported();
        EXPECT_EQ(read_all(o.context), std::vector<std::string>{"inside"});
        std::string quoted;
        for (char c : directory) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        ASSERT_FALSE(fake.command_log().empty());
        EXPECT_EQ(fake.command_log().front(), "cd \"" + quoted + "\"\r\n");
        const qor::fileref_record* record = record_of("F");
        ASSERT_NE(record->client_directory, nullptr);
        EXPECT_EQ(std::string(record->client_directory, record->client_directory_length), directory);
        close_and_deassign(o, "F");
    }
    expect_no_leak();
}

TEST_F(conversation_test, a_path_without_a_directory_sends_no_cd_and_remembers_the_working_directory) {
    ASSERT_EQ(assign("F", "data.txt"), 0u);
    opened o = open("F", qor::open_input);
    ASSERT_EQ(o.status, 0u) << everything_reported();
    EXPECT_EQ(read_all(o.context), (std::vector<std::string>{"first", "second"}));
    ASSERT_FALSE(fake.command_log().empty());
    EXPECT_EQ(fake.command_log().front().rfind("get ", 0), 0u);
    const qor::fileref_record* record = record_of("F");
    EXPECT_EQ(std::string(record->client_directory, record->client_directory_length), "/home/u");
    close_and_deassign(o, "F");
    expect_no_leak();
}

struct new_case {
    const char* label;
    const char* path;
    const char* options;
    std::function<void(fake_client&)> arrange;
    status_code result;
    std::vector<std::string> commands;  // before any transfer
};

TEST_F(conversation_test, new_creates_the_directory_the_cd_aimed_at_once) {
    const std::vector<new_case> cases = {
        {"the directory part of the path",
         "/home/u/made/out.txt",
         "new",
         [](fake_client&) {},
         0,
         {"cd \"/home/u/made\"\r\n", "mkdir \"/home/u/made\"\r\n", "cd \"/home/u/made\"\r\n"}},
        {"the CD directory",
         "/home/u/elsewhere/out.txt",
         "new cd='/home/u/viacd'",
         [](fake_client&) {},
         0,
         {"cd \"/home/u/viacd\"\r\n", "mkdir \"/home/u/viacd\"\r\n", "cd \"/home/u/viacd\"\r\n"}},
        {"a missing parent: one mkdir, then the failure",
         "/home/u/no/such/out.txt",
         "new",
         [](fake_client&) {},
         status::failed,
         {"cd \"/home/u/no/such\"\r\n", "mkdir \"/home/u/no/such\"\r\n"}},
        {"a file of that name: mkdir answers failure",
         "/home/u/plain/out.txt",
         "new",
         [](fake_client& f) { f.write_remote("/home/u/plain", "x\n"); },
         status::mkdir_refused,
         {"cd \"/home/u/plain\"\r\n", "mkdir \"/home/u/plain\"\r\n"}},
        {"a directory whose name holds the word: only a line ending in it says the name was taken",
         "/home/u/failures/out.txt",
         "new",
         [](fake_client&) {},
         0,
         {"cd \"/home/u/failures\"\r\n", "mkdir \"/home/u/failures\"\r\n", "cd \"/home/u/failures\"\r\n"}},
        {"a cd that keeps failing after mkdir",
         "/home/u/stubborn/out.txt",
         "new",
         [](fake_client& f) { f.canned("cd", "Directory /home/u/stubborn: permission denied\r\npsftp> "); },
         status::failed,
         {"cd \"/home/u/stubborn\"\r\n", "mkdir \"/home/u/stubborn\"\r\n", "cd \"/home/u/stubborn\"\r\n"}},
        {"without NEW nothing is made",
         "/home/u/absent/out.txt",
         "",
         [](fake_client&) {},
         status::failed,
         {"cd \"/home/u/absent\"\r\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fake_client own;
        prepare(own, c.arrange);
        ASSERT_EQ(host->assign("F", c.path, client_options(c.options)), 0u);
        opened o = open("F", qor::open_output);
        EXPECT_EQ(o.status, c.result) << hex_status(o.status) << " " << everything_reported();
        EXPECT_EQ(own.command_log(), c.commands);
        if (c.result == 0) {
            const std::string directory = std::string(c.path).substr(0, std::string(c.path).rfind('/'));
            const std::string made =
                std::string(c.options).find("cd=") != std::string::npos ? "/home/u/viacd" : directory;
            EXPECT_TRUE(std::filesystem::is_directory(own.local(made)));
            close_and_deassign(o, "F");
        } else {
            if (c.result == status::failed) {
                EXPECT_NE(failure_text().find("The SFTP request failed"), std::string::npos) << failure_text();
            }
            EXPECT_EQ(host->deassign("F"), 0u);
        }
    }
    expect_no_leak();
}

// ---------------------------------------------------------------- batch runs

struct batch_case {
    const char* label;
    std::string batch_lines;  // written to the batch file; empty name: no file
    bool batch_option;        // BATCHFILE=, else "-b" inside OPTIONS
    bool file_exists;
    status_code result;
    int message;  // 187, 198 or 0 for none
};

TEST_F(conversation_test, a_batch_run_is_judged_by_its_texts_and_its_exit_status) {
    fake.write_remote("/home/u/secret.txt", "s\n");
    fake.write_remote("/home/u/x: no such file or directory", "x\n");
    fake.deny_remote("/home/u/secret.txt");
    const std::string batch_file = fake.scratch() + "/cmds.txt";
    const std::string local = fake.scratch() + "/got.txt";
    const std::vector<batch_case> cases = {
        {"a batch that runs through", "get data.txt " + local + "\n", true, true, 0, 0},
        {"a listing naming a file like a refusal", "ls\n", true, true, 0, 0},
        {"a missing remote file: its text", "get missing.txt " + local + "\n", true, true, status::failed, 198},
        {"permission denied: only the exit status says so", "get secret.txt " + local + "\n", true, true,
         status::failed, 198},
        {"a missing batch file: FATAL naming it", "", true, false, status::failed, 187},
        {"-b in OPTIONS, running through", "get data.txt " + local + "\n", false, true, 0, 0},
        {"-b in OPTIONS, failing: no batch message", "get secret.txt " + local + "\n", false, true, status::failed, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove(batch_file);
        if (c.file_exists) std::ofstream(batch_file) << c.batch_lines;
        fake.clear_log();
        host->clear_messages();
        const std::string options =
            c.batch_option ? "batchfile='" + batch_file + "'" : "options='-b " + batch_file + "'";
        ASSERT_EQ(assign("F", "/home/u/data.txt", options), 0u);
        opened o = open("F", qor::open_input);
        EXPECT_EQ(o.status, c.result) << hex_status(o.status) << " " << everything_reported();
        const std::vector<int> numbers = catalog_numbers();
        const auto has = [&](int n) { return std::find(numbers.begin(), numbers.end(), n) != numbers.end(); };
        EXPECT_EQ(has(187), c.message == 187);
        EXPECT_EQ(has(198), c.message == 198);
        if (c.message == 187) {
            EXPECT_EQ(catalog_args(187), std::vector<std::string>{batch_file});
        }
        // Nothing is sent once the batch has run: no cd, no get.
        EXPECT_TRUE(fake.command_log().empty());
        if (o.status == 0) {
            close_and_deassign(o, "F");
        } else {
            EXPECT_EQ(host->deassign("F"), 0u);
        }
        EXPECT_EQ(host->kernel().running_clients(), 0);
    }
    expect_no_leak();
}

// ---------------------------------------------------------------- login

struct login_case {
    const char* label;
    std::function<void(fake_client&)> arrange;
    const char* options;
    std::vector<int> messages;  // written at once, in order
    int failure_text;           // the catalog text the failure carries
    const char* log_part;       // a log line holding this, or ""
};

// A line is the client's prompt only when the prompt text begins it: a
// refusal whose path holds "sftp>" is a refusal, however the output is cut.
TEST_F(conversation_test, refusals_naming_prompt_like_directories_are_refusals) {
    enum class action { read, write, make_directory };
    const struct {
        const char* label;
        action what;
        const char* path;
        const char* options;
        int failure_text;
        const char* argument;
    } cases[] = {
        {"a missing file under /sftp>", action::read, "/sftp>/missing.txt", "", 139, "missing.txt"},
        {"a missing file under /ab/sftp>", action::read, "/ab/sftp>/x", "", 139, "x"},
        {"an upload onto a directory under /sftp>", action::write, "/sftp>/taken", "", 139, "taken"},
        {"NEW under a missing parent below /sftp>", action::make_directory, "/sftp>/missing/sub", "dir new", 139,
         "/sftp>/missing/sub"},
    };
    for (const bool cut : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.label) + (cut ? ", output cut into 5-byte reads" : ""));
            fake_client own;
            start_in_home(own);
            own.make_remote_directory("/sftp>/taken");
            own.make_remote_directory("/ab/sftp>");
            if (cut) own.cut_output({5}, 1);
            own.apply(host->kernel());
            host->clear_messages();
            ASSERT_EQ(host->assign("F", c.path, client_options(c.options)), 0u);
            status_code result = 0;
            if (c.what == action::read) {
                result = open("F", qor::open_input).status;
            } else if (c.what == action::make_directory) {
                result = open_neither("F").status;
            } else {
                opened o = open("F", qor::open_output);
                ASSERT_EQ(o.status, 0u) << everything_reported();
                EXPECT_EQ(write(o.context, "a record"), 0u);
                result = close(o.context);
            }
            EXPECT_EQ(result, status::failed) << everything_reported();
            EXPECT_EQ(failure_text(), catalog_text(c.failure_text, {c.argument})) << everything_reported();
            if (c.what == action::make_directory) {
                // The refused mkdir ends it: no second cd into a directory that was never made.
                const std::vector<std::string> log = own.command_log();
                EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                        [](const std::string& line) { return line.rfind("cd ", 0) == 0; }),
                          1)
                    << own.raw_log();
            }
            EXPECT_EQ(host->deassign("F"), 0u);
        }
    }
    expect_no_leak();
}

TEST_F(conversation_test, login_failures_are_named_and_leave_no_client_behind) {
    const std::vector<login_case> cases = {
        {"a password prompt", [](fake_client& f) { f.ask_password(); }, "", {144, 168}, 150, ""},
        {"a host key not cached",
         [](fake_client& f) { f.refuse_host_key(); },
         "",
         {168},
         150,
         "ERROR: Host h is not known and must be validated to be added to the cache."},
        {"a host key not cached, -batch",
         [](fake_client& f) { f.refuse_host_key(); },
         "options='-batch'",
         {168},
         150,
         "ERROR: Use PuTTY outside QOR to add the host to the cache and try again."},
        {"an unknown host", [](fake_client& f) { f.unknown_host(); }, "", {123, 168}, 150, ""},
        {"nothing within the wait", [](fake_client& f) { f.delay_start(5 * wait); }, "", {168}, 146, ""},
        {"a question only a person can answer",
         [](fake_client&) {},
         "user=''",
         {168},
         150,
         "waits for an answer that QOR cannot give: login as:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fake_client own;
        prepare(own, c.arrange);
        host->clear_messages();
        ASSERT_EQ(host->assign("F", "/home/u/data.txt",
                               "path='" + fake_client::program() + "' host='h' " +
                                   (std::string(c.options).find("user=") == std::string::npos ? "user='u' " : "") +
                                   "wait_milliseconds=" + std::to_string(wait) + " " + c.options),
                  0u);
        opened o = open("F", qor::open_input);
        EXPECT_EQ(o.status, status::failed);
        EXPECT_EQ(catalog_numbers(), c.messages) << everything_reported();
        EXPECT_EQ(failure_text(), catalog_text(c.failure_text));
        if (std::find(c.messages.begin(), c.messages.end(), 123) != c.messages.end()) {
            EXPECT_EQ(catalog_args(123), std::vector<std::string>{"h"});
        }
        if (*c.log_part != '\0') {
            EXPECT_TRUE(logged(c.log_part)) << everything_reported();
        }
        EXPECT_EQ(host->kernel().running_clients(), 0);
        EXPECT_EQ(host->deassign("F"), 0u);
    }
    expect_no_leak();
}

}  // namespace
}  // namespace qor_test
