// The host's extension kernel, driven through its vector as the module drives
// it: its objects, the command-line conversion and split, and the clients it
// starts under a pseudo-terminal (the stand-in client, and the real psftp
// against a loopback sshd).
#include "host/process_kernel.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <thread>

#include "host/wide_command_line.h"
#include "tests/support/fake_client.h"
#include "tests/support/kernel_session.h"
#include "tests/support/sftp_server.h"
#include "tests/support/text_checks.h"

namespace {

using qor_host::kernel_status::bad_request;
using qor_host::kernel_status::injected_fault;
using qor_host::kernel_status::launch_failed;
using qor_host::kernel_status::no_room;
using qor_test::client_prompt;
using qor_test::contains;
using qor_test::ends_with;
using qor_test::fake_client;
using qor_test::kernel_session;

// Every LF the client printed came as CR LF, and no CR stands alone.
bool only_crlf_line_ends(const std::string& text) {
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\n' && (at == 0 || text[at - 1] != '\r')) return false;
        if (text[at] == '\r' && (at + 1 >= text.size() || text[at + 1] != '\n')) return false;
    }
    return true;
}

void write_file(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
    file.close();
    ::chmod(path.c_str(), mode);
}

// ------------------------------------------------------------ wide command line

struct conversion_case {
    const char* name;
    std::string bytes;
    std::u16string wide;
};

TEST(wide_command_line, converts_utf8_and_gives_back_every_byte) {
    const conversion_case cases[] = {
        {"ascii", "psftp.exe -b \"x\" h", u"psftp.exe -b \"x\" h"},
        {"two-byte letters", "get \xC3\xA9t\xC3\xA9", u"get \u00E9t\u00E9"},
        {"beyond the basic plane", "\xF0\x9F\x93\x81", u"\U0001F4C1"},
        {"a byte that is not UTF-8",
         "a\xFF"
         "b",
         std::u16string{u'a', char16_t(0xDCFF), u'b'}},
        {"a cut sequence", "x\xC3", std::u16string{u'x', char16_t(0xDCC3)}},
        {"an overlong form", "\xC0\xAF", std::u16string{char16_t(0xDCC0), char16_t(0xDCAF)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qor_host::widen_text(c.bytes), c.wide);
        const auto back = qor_host::narrow_text(c.wide.c_str(), c.wide.size() + 1);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, c.bytes);
    }
    const std::u16string stray{u'a', char16_t(0xD800), u'b'};
    EXPECT_FALSE(qor_host::narrow_text(stray.c_str(), stray.size()).has_value());
}

struct split_case {
    const char* line;
    std::vector<std::string> words;
};

TEST(wide_command_line, splits_at_blanks_and_groups_in_double_quotes) {
    const split_case cases[] = {
        {"psftp.exe  -b \"cmds.txt\" q9", {"psftp.exe", "-b", "cmds.txt", "q9"}},
        {"psftp.exe   q9", {"psftp.exe", "q9"}},
        {"  p \t -P 22\t", {"p", "-P", "22"}},
        {"p -i \"/keys/my key.ppk\" u@h", {"p", "-i", "/keys/my key.ppk", "u@h"}},
        {"p -pw \"\" h", {"p", "-pw", "", "h"}},
        {"p \"a\"\"b\" c", {"p", "a\"b", "c"}},
        {"p x\"y z\"w", {"p", "xy zw"}},
        {"p C:\\dir\\f.txt", {"p", "C:\\dir\\f.txt"}},
        {"p \"open", {"p", "open"}},
        {"p ';rm -rf x' $(y) |z", {"p", "';rm", "-rf", "x'", "$(y)", "|z"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(qor_host::split_command_line(c.line), c.words);
    }
}

// ------------------------------------------------------------ kernel objects

class kernel_objects : public ::testing::Test {
protected:
    qor_host::process_kernel kernel;
    qor::extension_kernel* v = kernel.vector();
};

TEST_F(kernel_objects, load_only_the_launcher_extension) {
    struct {
        const char16_t* name;
        std::int32_t length;
        bool loads;
    } cases[] = {
        {u"zuprx", 5, true},  {u"zuprx", 4, false}, {u"zuprx", 6, false},
        {u"ZUPRX", 5, false}, {u"zupry", 5, false}, {nullptr, 5, false},
    };
    qor::journal* journal = v->create_journal(v, nullptr, 0, "journal");
    ASSERT_NE(journal, nullptr);
    for (const auto& c : cases) {
        qor::launcher* launcher = v->load_extension(v, c.name, c.length, journal);
        EXPECT_EQ(launcher != nullptr, c.loads) << c.length;
        if (launcher != nullptr) v->launcher_release(launcher);
    }
    EXPECT_EQ(v->get_converter(v->conversion, 61, 0, journal), nullptr);
    qor::converter* converter = v->get_converter(v->conversion, 62, 0, journal);
    EXPECT_NE(converter, nullptr);
    v->converter_release(converter);
    v->journal_release(journal);
    EXPECT_EQ(kernel.live_objects(), 0);
}

TEST_F(kernel_objects, converter_respects_the_target_and_stops_at_the_nul) {
    qor::converter* converter = v->get_converter(v->conversion, 62, 0, nullptr);
    ASSERT_NE(converter, nullptr);
    // The module passes twice the length as source length: bytes after the
    // NUL are not part of the command line.
    const char source[] = "psftp.exe  h\0garbage";
    char16_t target[32];
    std::memset(target, 0xAB, sizeof target);
    std::int64_t produced = -1;
    ASSERT_EQ(v->converter_convert(converter, source, 26, target, 26, &produced, 0), 0u);
    EXPECT_EQ(std::u16string(target), u"psftp.exe  h");
    EXPECT_EQ(produced, 26);  // 12 characters and the NUL

    std::memset(target, 0xAB, sizeof target);
    EXPECT_EQ(v->converter_convert(converter, source, 26, target, 24, &produced, 0), no_room);
    EXPECT_EQ(target[0], u'\0') << "a command line that does not fit must not be left cut";
    EXPECT_EQ(reinterpret_cast<unsigned char*>(target)[2], 0xAB) << "nothing beyond the target size is touched";
    v->converter_release(converter);
}

TEST_F(kernel_objects, released_and_foreign_handles_are_refused) {
    qor::kernel_pool* pool = v->create_pool(v, nullptr, 0, "poolName");
    ASSERT_NE(pool, nullptr);
    EXPECT_NE(v->pool_alloc(pool, 58, 0x80000000u), nullptr);
    EXPECT_EQ(kernel.live_objects(), 1);
    v->pool_release(pool);
    EXPECT_EQ(kernel.live_objects(), 0);
    EXPECT_EQ(v->pool_alloc(pool, 58, 0x80000000u), nullptr);
    v->pool_release(pool);  // a second release is harmless

    int not_a_process = 0;
    auto* foreign = reinterpret_cast<qor::client_process*>(&not_a_process);
    std::int64_t count = 0;
    char buffer[8];
    EXPECT_EQ(v->process_wait(foreign, 0, nullptr), bad_request);
    EXPECT_EQ(v->process_read(foreign, 0, buffer, sizeof buffer, &count, nullptr), bad_request);
    EXPECT_EQ(v->process_write(foreign, "x", 1, nullptr), bad_request);
    EXPECT_EQ(v->process_close(foreign, nullptr), bad_request);
    v->process_release(foreign, nullptr);
}

TEST_F(kernel_objects, every_step_can_be_made_to_fail) {
    struct {
        const char* name;
        bool qor_host::kernel_faults::*fault;
    } cases[] = {
        {"pool", &qor_host::kernel_faults::no_pool},
        {"journal", &qor_host::kernel_faults::no_journal},
        {"launcher", &qor_host::kernel_faults::no_launcher},
        {"converter", &qor_host::kernel_faults::no_converter},
        {"pool memory", &qor_host::kernel_faults::no_pool_memory},
        {"conversion", &qor_host::kernel_faults::convert_fails},
        {"exec", &qor_host::kernel_faults::exec_fails},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kernel.faults() = {};
        kernel.faults().*c.fault = true;
        kernel_session client(kernel);
        EXPECT_NE(client.launch(fake_client::program() + " u@h"), 0u);
        EXPECT_EQ(client.process(), nullptr);
        EXPECT_EQ(kernel.running_clients(), 0);
    }
    kernel.faults() = {};
    EXPECT_EQ(kernel.launches(), 0);
    EXPECT_EQ(kernel.live_objects(), 0);
}

// ------------------------------------------------------------ clients

class kernel_clients : public ::testing::Test {
protected:
    void SetUp() override {
        descriptors_before = qor_test::open_descriptors();
        fake.apply(kernel);
    }
    void TearDown() override {
        // Each test has released its clients: nothing of them is left open.
        EXPECT_EQ(kernel.running_clients(), 0);
        EXPECT_EQ(qor_test::open_descriptors(), descriptors_before);
    }

    // Starts the stand-in in each session and reads its login up to the prompt.
    void log_in(std::initializer_list<kernel_session*> clients) {
        for (kernel_session* client : clients) {
            ASSERT_EQ(client->launch(fake.program() + " u@h"), 0u);
            ASSERT_TRUE(ends_with(client->read_reply(), client_prompt));
        }
    }

    int descriptors_before = 0;
    fake_client fake;
    qor_host::process_kernel kernel;
};

TEST_F(kernel_clients, client_runs_on_a_terminal_set_for_the_conversation) {
    fake.set("FAKE_PSFTP_REPORT_TERMINAL", "1");
    fake.apply(kernel);
    kernel.set_client_environment("LC_ALL", "");  // as if the host had none
    kernel_session client(kernel);
    ASSERT_EQ(client.launch(fake.program() + " u@h"), 0u);
    const std::string banner = client.read_reply();
    EXPECT_EQ(banner,
              "terminal: tty=1 controlling=1 echo=0 icanon=1 isig=0 icrnl=0 opost=1 onlcr=1 kill=off erase=off "
              "lang=C.UTF-8 lc_all=\r\n"
              "Using username \"u\".\r\nRemote working directory is /\r\npsftp> ");
    client.close();
    EXPECT_EQ(client.exit_status(), 0);
}

TEST_F(kernel_clients, command_reaches_the_client_byte_for_byte_and_is_answered_once) {
    kernel_session client(kernel);
    ASSERT_EQ(client.launch(fake.program() + " u@h"), 0u);
    ASSERT_TRUE(ends_with(client.read_reply(), client_prompt));

    const std::string probe = "cd \"/home/u/data\"\r\n";
    ASSERT_EQ(client.send(probe), 0u);
    const std::string reply = client.read_reply();
    EXPECT_EQ(reply, "Directory /home/u/data: no such file or directory\r\npsftp> ");
    EXPECT_TRUE(only_crlf_line_ends(reply));
    // The CR before the LF is no second command: no second prompt follows.
    EXPECT_EQ(client.vector()->process_wait(client.process(), 300, client.journal()), qor::process_no_output);
    EXPECT_EQ(fake.command_log(), std::vector<std::string>{probe});

    // Bytes with a meaning on a terminal (erase, kill, interrupt, end of
    // input, literal next) pass as plain bytes.
    const std::string special = std::string(
        "cd a\x7f\x15\x03\x04\x16"
        "b\r\n");
    ASSERT_EQ(client.send(special), 0u);
    EXPECT_TRUE(ends_with(client.read_reply(), client_prompt));
    EXPECT_EQ(fake.command_log().back(), special);
    EXPECT_TRUE(client.running());
    client.close();
}

TEST_F(kernel_clients, many_commands_in_one_write_all_arrive) {
    kernel_session client(kernel);
    ASSERT_EQ(client.launch(fake.program() + " u@h"), 0u);
    client.read_reply();
    std::string commands;
    for (int i = 0; i < 300; ++i) commands += "cd /\r\n";
    ASSERT_EQ(client.send(commands), 0u);
    std::string replies;
    for (int round = 0; round < 300 && fake.command_log().size() < 300; ++round) {
        replies += client.read_reply("now /\r\npsftp> ", 2000);
    }
    EXPECT_EQ(fake.raw_log(), commands);
    client.close();
}

TEST_F(kernel_clients, longest_command_arrives_whole_and_a_longer_one_is_refused) {
    // The module's command buffer holds 4096 bytes, CR LF included; the
    // terminal's line editing keeps 4095 bytes before the LF and would cut
    // anything longer without a word.
    kernel_session client(kernel);
    ASSERT_EQ(client.launch(fake.program() + " u@h"), 0u);
    client.read_reply();
    const std::string longest = "cd /" + std::string(4096 - 6, 'x') + "\r\n";
    ASSERT_EQ(client.send(longest), 0u);
    EXPECT_TRUE(ends_with(client.read_reply(), ": no such file or directory\r\npsftp> "));
    EXPECT_EQ(fake.raw_log(), longest);

    const std::string too_long = "cd /" + std::string(4097 - 6, 'x') + "\r\n";
    EXPECT_EQ(client.send("pwd\r\n" + too_long), qor_host::kernel_status::line_too_long);
    // Nor may a line be made too long piece by piece.
    EXPECT_EQ(client.send(std::string(4000, 'y')), 0u);
    EXPECT_EQ(client.send(std::string(96, 'y')), qor_host::kernel_status::line_too_long);
    EXPECT_EQ(client.send(std::string(95, 'y') + "\n"), 0u);
    client.read_reply();
    EXPECT_EQ(fake.command_log().size(), 2u);
    EXPECT_EQ(fake.command_log().back(), std::string(4095, 'y') + "\n");
    client.close();
}

TEST_F(kernel_clients, close_at_the_prompt_ends_the_client_cleanly) {
    const int descriptors = qor_test::open_descriptors();
    kernel_session client(kernel);
    ASSERT_EQ(client.launch(fake.program() + " u@h"), 0u);
    const pid_t pid = kernel.last_pid();
    client.read_reply();
    EXPECT_EQ(kernel.running_clients(), 1);
    EXPECT_EQ(kernel.live_objects(), 3);  // journal, launcher, process

    EXPECT_EQ(client.close(), 0u);
    EXPECT_FALSE(client.running());
    EXPECT_EQ(client.exit_status(), 0) << "the end of input at the prompt quits the client";
    client.release();
    EXPECT_TRUE(qor_test::process_gone(pid));
    EXPECT_EQ(kernel.live_objects(), 2);
    EXPECT_EQ(qor_test::open_descriptors(), descriptors);
}

TEST_F(kernel_clients, release_without_close_still_ends_and_reaps_the_client) {
    kernel_session client(kernel);
    ASSERT_EQ(client.launch(fake.program() + " u@h"), 0u);
    const pid_t pid = kernel.last_pid();
    client.read_reply();
    client.release();
    EXPECT_TRUE(qor_test::process_gone(pid));
}

TEST_F(kernel_clients, failing_batch_ends_the_output_with_exit_status_2) {
    const std::string batch = fake.scratch() + "/batch.txt";
    write_file(batch, "pwd\ncd /nosuch\npwd\n");
    const std::string missing = fake.scratch() + "/no-batch.txt";
    struct {
        const char* name;
        std::string command_line;
        std::string last_line;
        int status;
    } cases[] = {
        {"a command fails", fake.program() + " -b \"" + batch + "\" u@h",
         "Directory /nosuch: no such file or directory\r\n", 2},
        {"the batch file is missing", fake.program() + " -b " + missing + " u@h",
         "Fatal: unable to open " + missing + "\r\n", 1},
        {"the batch carries on past errors", fake.program() + " -be -b " + batch + " u@h", "Remote directory is /\r\n",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kernel_session client(kernel);
        ASSERT_EQ(client.launch(c.command_line), 0u);
        const std::string output = client.read_to_end();
        EXPECT_TRUE(client.output_ended());
        EXPECT_TRUE(ends_with(output, c.last_line)) << output;
        EXPECT_FALSE(contains(output, client_prompt));
        // Once the output has ended, reads keep saying so and the status is known.
        char buffer[16];
        std::int64_t count = 7;
        EXPECT_EQ(client.vector()->process_read(client.process(), 0, buffer, sizeof buffer, &count, nullptr),
                  qor::process_ended);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(client.vector()->process_wait(client.process(), 1000, nullptr), 0u);
        EXPECT_FALSE(client.running());
        EXPECT_EQ(client.exit_status(), c.status);
        EXPECT_NE(client.send("pwd\r\n"), 0u) << "writing to a client that has gone fails";
    }
}

TEST_F(kernel_clients, waits_report_silence_and_a_negative_wait_only_looks) {
    fake.delay_start(3000);
    fake.apply(kernel);
    kernel_session client(kernel);
    ASSERT_EQ(client.launch(fake.program() + " u@h"), 0u);
    auto* v = client.vector();
    EXPECT_EQ(v->process_wait(client.process(), -1, nullptr), qor::process_no_output);
    EXPECT_EQ(v->process_wait(client.process(), 50, nullptr), qor::process_no_output);
    char buffer[16];
    std::int64_t count = 7;
    EXPECT_EQ(v->process_read(client.process(), 0, buffer, sizeof buffer, &count, nullptr), 0u);
    EXPECT_EQ(count, 0) << "a read with nothing ready returns at once with nothing";
    EXPECT_EQ(v->process_state(client.process(), nullptr, nullptr, nullptr), 0u);
    EXPECT_TRUE(client.running());
    EXPECT_EQ(client.exit_status(), -1);
    client.release();
}

TEST_F(kernel_clients, exe_ending_falls_back_to_the_program_without_it) {
    kernel_session client(kernel);
    ASSERT_EQ(client.launch(fake.program() + ".exe u@h"), 0u);
    EXPECT_TRUE(ends_with(client.read_reply(), client_prompt));
    EXPECT_EQ(kernel.last_arguments(), (std::vector<std::string>{fake.program(), "u@h"}));
    client.close();

    // Found through the search path as well.
    const std::string program_directory = std::filesystem::path(fake.program()).parent_path();
    kernel.set_client_environment("PATH", program_directory + ":/usr/bin:/bin");
    kernel_session by_name(kernel);
    ASSERT_EQ(by_name.launch("fake_psftp.exe -P 22 \"u@h\""), 0u);
    EXPECT_TRUE(ends_with(by_name.read_reply(), client_prompt));
    EXPECT_EQ(kernel.last_arguments(), (std::vector<std::string>{"fake_psftp", "-P", "22", "u@h"}));
    EXPECT_EQ(fake.launch_log().back(), "fake_psftp -P 22 u@h");
    by_name.close();
}

TEST_F(kernel_clients, program_that_cannot_run_fails_the_exec) {
    const std::string not_a_program = fake.scratch() + "/not-a-program";
    write_file(not_a_program, "\x01\x02 no program here\n", 0755);
    const std::string not_executable = fake.scratch() + "/not-executable";
    write_file(not_executable, "#!/bin/sh\n", 0644);
    // Each failure says why: nothing of that name, or something that cannot run.
    const struct {
        std::string line;
        qor::status_code expected;
    } cases[] = {
        {"/nonexistent/psftp.exe u@h", qor::launch_not_found},
        {"no-such-program-qorxbams u@h", qor::launch_not_found},
        {"\"\"", qor::launch_not_found},
        {"   ", launch_failed},
        {not_a_program + " u@h", qor::launch_not_executable},
        {not_executable + " u@h", qor::launch_not_executable},
        {fake.scratch() + " u@h", qor::launch_not_executable},  // a directory
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        kernel_session client(kernel);
        EXPECT_EQ(client.launch(c.line), c.expected);
        EXPECT_EQ(client.process(), nullptr);
    }
    EXPECT_EQ(kernel.launches(), 0);
    // The child of the failed exec was reaped.
    siginfo_t info{};
    EXPECT_NE(::waitid(P_ALL, 0, &info, WEXITED | WNOHANG), 0);
}

TEST_F(kernel_clients, client_gets_the_environment_and_never_a_shell) {
    // Shell syntax in the command line reaches the client as words.
    kernel_session client(kernel);
    ASSERT_EQ(client.launch(fake.program() + " -P 22 \"u@h\" $(touch " + fake.scratch() + "/x);touch " +
                            fake.scratch() + "/y"),
              0u);
    EXPECT_TRUE(ends_with(client.read_reply(), client_prompt));
    EXPECT_FALSE(std::filesystem::exists(fake.scratch() + "/x"));
    EXPECT_FALSE(std::filesystem::exists(fake.scratch() + "/y"));
    EXPECT_EQ(kernel.last_arguments(), (std::vector<std::string>{fake.program(), "-P", "22", "u@h", "$(touch",
                                                                 fake.scratch() + "/x);touch", fake.scratch() + "/y"}));
    client.close();
}

TEST_F(kernel_clients, injected_channel_faults) {
    kernel_session client(kernel);
    ASSERT_EQ(client.launch(fake.program() + " u@h"), 0u);
    client.read_reply();
    auto* v = client.vector();
    char buffer[16];
    std::int64_t count = 0;
    kernel.faults().wait_broken = true;
    EXPECT_EQ(v->process_wait(client.process(), 0, nullptr), qor::process_broken);
    kernel.faults() = {};
    kernel.faults().read_fails = true;
    EXPECT_EQ(v->process_read(client.process(), 0, buffer, sizeof buffer, &count, nullptr), injected_fault);
    kernel.faults() = {};
    kernel.faults().write_fails = true;
    EXPECT_EQ(client.send("pwd\r\n"), injected_fault);
    kernel.faults() = {};
    EXPECT_EQ(fake.command_log().size(), 0u);
    client.close();
}

TEST_F(kernel_clients, interrupt_ends_every_client) {
    kernel_session first(kernel);
    kernel_session second(kernel);
    ASSERT_NO_FATAL_FAILURE(log_in({&first, &second}));
    kernel.interrupt_clients();
    for (kernel_session* client : {&first, &second}) {
        client->read_to_end(5000);
        EXPECT_TRUE(client->output_ended());
        EXPECT_FALSE(client->running());
        EXPECT_EQ(client->exit_status(), 128 + SIGKILL);
    }
}

// What a second interrupt does before the TEMP directory is emptied: it
// awaits the clients it ended, so that none makes a file after the
// emptying. Clients not signalled keep it waiting until its time is up.
TEST_F(kernel_clients, an_interrupt_can_await_the_clients_it_ended) {
    kernel_session first(kernel);
    kernel_session second(kernel);
    ASSERT_NO_FATAL_FAILURE(log_in({&first, &second}));
    const std::vector<pid_t> pids = kernel.client_pids();
    ASSERT_EQ(pids.size(), 2u);
    // A short wait: the time-out itself is what is tested.
    EXPECT_FALSE(kernel.await_interrupted_clients(50));
    kernel.interrupt_clients();
    EXPECT_TRUE(kernel.await_interrupted_clients(30000));
    for (const pid_t pid : pids) EXPECT_TRUE(qor_test::process_gone(pid)) << pid;
    // Their channels find them reaped.
    for (kernel_session* client : {&first, &second}) {
        client->read_to_end(5000);
        EXPECT_FALSE(client->running());
    }
}

TEST_F(kernel_clients, client_that_ignores_its_end_is_killed_with_what_it_started) {
    // A program that ignores the end of its input and SIGTERM, and has a child.
    kernel_session client(kernel);
    ASSERT_EQ(client.launch("/bin/bash -c \"trap '' TERM; sleep 60 & echo child=$!; wait\""), 0u);
    const std::string said = client.read_reply("\r\n", 5000);
    ASSERT_TRUE(contains(said, "child=")) << said;
    const int child = std::atoi(said.substr(said.find("child=") + 6).c_str());
    const pid_t pid = kernel.last_pid();
    EXPECT_EQ(client.close(), 0u);
    EXPECT_FALSE(client.running());
    EXPECT_EQ(client.exit_status(), 128 + SIGKILL);
    client.release();
    EXPECT_TRUE(qor_test::process_gone(pid));
    // The grandchild was in the client's process group: it went too (perhaps
    // still a zombie of its new parent for a moment).
    bool child_ended = false;
    for (int round = 0; round < 100 && !child_ended; ++round) {
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string pid_text, name, state;
        child_ended = !(stat >> pid_text >> name >> state) || state == "Z";
        if (!child_ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(child_ended);
}

// ------------------------------------------------------------ waking and stalls

// The module's sleep while it waits for a client ends when that client has
// something to say (or has ended, or the host is interrupted); otherwise it
// lasts its time. The kernel counts sleeps that ended early.
TEST_F(kernel_clients, a_sleep_for_the_client_ends_when_the_client_answers) {
    fake.set("FAKE_PSFTP_SILENT", "pwd:300");
    fake.apply(kernel);
    kernel_session client(kernel);
    ASSERT_EQ(client.launch(fake.program() + " u@h"), 0u);
    // The client just started is the one slept for: its login banner ends the sleep.
    kernel.sleep_for_client(600000);
    EXPECT_EQ(kernel.early_wakes(), 1);
    client.read_reply();
    // Nothing more to read: the sleep lasts its time.
    kernel.sleep_for_client(50);
    EXPECT_EQ(kernel.early_wakes(), 1);
    // A command, then a long sleep that its late answer ends.
    ASSERT_EQ(client.send("pwd\r\n"), 0u);
    kernel.sleep_for_client(600000);
    EXPECT_EQ(kernel.early_wakes(), 2);
    EXPECT_TRUE(contains(client.read_reply(), "Remote directory is")) << "the answer is still there to read";
    // A client whose output has ended wakes every sleep at once.
    ASSERT_EQ(client.send("quit\r\n"), 0u);
    client.read_to_end();
    kernel.sleep_for_client(600000);
    EXPECT_EQ(kernel.early_wakes(), 3);
    client.close();
}

// Beside several clients the module may await a reply on one it did not
// deal with last: that reply ends the sleep too. A client whose end of
// output has been read wakes no sleep but its own.
TEST_F(kernel_clients, a_reply_on_another_client_ends_the_sleep) {
    // Long enough that a sleep that ran out would fail the count below.
    constexpr int long_sleep_ms = 30000;
    fake.set("FAKE_PSFTP_SILENT", "pwd:300");
    fake.apply(kernel);
    kernel_session awaited(kernel);
    kernel_session other(kernel);
    ASSERT_NO_FATAL_FAILURE(log_in({&awaited, &other}));
    ASSERT_EQ(awaited.send("pwd\r\n"), 0u);
    // The other client is dealt with last, and has nothing more to say.
    ASSERT_EQ(other.send("cd /\r\n"), 0u);
    ASSERT_TRUE(ends_with(other.read_reply(), client_prompt));
    const int woken = kernel.early_wakes();
    kernel.sleep_for_client(long_sleep_ms);
    EXPECT_EQ(kernel.early_wakes(), woken + 1);
    EXPECT_TRUE(contains(awaited.read_reply(), "Remote directory is")) << "the answer is still there to read";

    // The other client ends; once its end is read it no longer wakes the
    // sleep for the one dealt with last, which is quiet.
    ASSERT_EQ(other.send("quit\r\n"), 0u);
    other.read_to_end();
    ASSERT_TRUE(other.output_ended());
    ASSERT_EQ(awaited.send("cd /\r\n"), 0u);
    ASSERT_TRUE(ends_with(awaited.read_reply(), client_prompt));
    kernel.sleep_for_client(50);
    EXPECT_EQ(kernel.early_wakes(), woken + 1);
    other.close();
    awaited.close();
}

TEST_F(kernel_clients, an_interrupt_ends_every_sleep) {
    kernel_session client(kernel);
    ASSERT_EQ(client.launch(fake.program() + " u@h"), 0u);
    client.read_reply();
    std::thread sleeper([&] { kernel.sleep_for_client(600000); });
    std::thread other([&] { kernel.sleep_plain(600000); });
    kernel.interrupt_clients();
    sleeper.join();
    other.join();
    EXPECT_EQ(kernel.early_wakes(), 2);
    client.read_to_end(5000);
    EXPECT_FALSE(client.running());
}

// A client in the middle of a reply that shows no sign of life (no output,
// no input or output of its own, no CPU time) for the stall limit fails the
// wait, also when the module sleeps through the limit; one that keeps
// moving bytes, or only computes, is never cut however long it is silent,
// and its silent waits say it works.
TEST_F(kernel_clients, a_wait_fails_only_for_a_client_that_stopped_moving) {
    const std::string scratch = fake.scratch();
    kernel.set_stall_limit(1000);
    {
        SCOPED_TRACE("stopped: the wait says so at the limit");
        kernel_session stopped(kernel);
        ASSERT_EQ(stopped.launch("/bin/sh -c \"read x; sleep 60\""), 0u);
        ASSERT_EQ(stopped.send("go\n"), 0u);
        qor::status_code waited = 0;
        for (int round = 0; round < 30 && waited != qor::process_stalled; ++round) {
            waited = stopped.vector()->process_wait(stopped.process(), 1000, stopped.journal());
            if (waited != qor::process_stalled) {
                EXPECT_EQ(waited, qor::process_no_output);
            }
        }
        EXPECT_EQ(waited, qor::process_stalled);
        stopped.close();
    }
    {
        SCOPED_TRACE("stopped: a long sleep ends at the limit and the wait after it says so");
        kernel_session stopped(kernel);
        ASSERT_EQ(stopped.launch("/bin/sh -c \"read x; sleep 60\""), 0u);
        ASSERT_EQ(stopped.send("go\n"), 0u);
        const int woken = kernel.early_wakes();
        kernel.sleep_for_client(600000);
        EXPECT_EQ(kernel.early_wakes(), woken + 1);
        EXPECT_EQ(stopped.vector()->process_wait(stopped.process(), 600000, stopped.journal()), qor::process_stalled);
        stopped.close();
    }
    const struct {
        const char* label;
        std::string script;
    } moving[] = {
        {"writes its file",
         "i=0; while [ ! -e " + scratch + "/stop ]; do echo data >>" + scratch + "/out; sleep 0.05; i=$((i+1)); done"},
        // Only CPU time moves: the test of the stop file reads nothing.
        {"only computes", "i=0; while [ ! -e " + scratch + "/stop ]; do i=$((i+1)); done"},
    };
    for (const auto& c : moving) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove(scratch + "/stop");
        kernel_session working(kernel);
        ASSERT_EQ(working.launch("/bin/sh -c \"read x; " + c.script + "; echo finished; read y\""), 0u);
        ASSERT_EQ(working.send("go\n"), 0u);
        // Silent for three stall limits.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        int working_waits = 0;
        for (int round = 0; round < 60 && std::chrono::steady_clock::now() < until; ++round) {
            const qor::status_code waited = working.vector()->process_wait(working.process(), 500, working.journal());
            if (waited == qor::process_working) ++working_waits;
            ASSERT_NE(waited, qor::process_stalled) << "a client that moves is never taken for stalled";
            ASSERT_NE(waited, 0u) << "it printed nothing yet";
        }
        EXPECT_GT(working_waits, 0);
        std::ofstream(scratch + "/stop") << "";
        EXPECT_TRUE(contains(working.read_reply("finished\r\n", 15000), "finished"));
        working.close();
    }
}

TEST_F(kernel_clients, kernel_end_reaps_clients_left_running) {
    const int descriptors = qor_test::open_descriptors();
    pid_t pid = 0;
    {
        qor_host::process_kernel short_lived;
        fake.apply(short_lived);
        kernel_session client(short_lived);
        ASSERT_EQ(client.launch(fake.program() + " u@h"), 0u);
        pid = short_lived.last_pid();
        client.read_reply();
        // Left behind, as a module that forgot its client would.
        client.forget();
    }
    EXPECT_TRUE(qor_test::process_gone(pid));
    EXPECT_EQ(qor_test::open_descriptors(), descriptors);
}

// ------------------------------------------------------------ real psftp

class kernel_with_psftp : public qor_test::sftp_server_test {
protected:
    void SetUp() override {
        sftp_server_test::SetUp();
        server().apply(kernel);
    }
    std::string login_line(const std::string& program = "psftp") const {
        return program + " " + server().options + " " + server().user + "@127.0.0.1";
    }
    qor_host::process_kernel kernel;
};

TEST_F(kernel_with_psftp, logs_in_and_converses_with_crlf_and_one_prompt_per_command) {
    kernel_session client(kernel);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(client.launch(login_line("psftp.exe")), 0u);
    const std::string banner = client.read_reply();
    const auto login =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::cout << "[ measured ] psftp login to first prompt: " << login.count() << " ms\n";
    EXPECT_EQ(kernel.last_arguments().front(), "psftp");
    EXPECT_TRUE(contains(banner, "Remote working directory is /")) << banner;
    EXPECT_TRUE(ends_with(banner, client_prompt)) << banner;
    EXPECT_TRUE(only_crlf_line_ends(banner));

    ASSERT_EQ(client.send("cd x\r\n"), 0u);
    const std::string reply = client.read_reply();
    EXPECT_TRUE(ends_with(reply, ": no such file or directory\r\npsftp> ")) << reply;
    EXPECT_FALSE(contains(reply, "cd x")) << "no echo";
    EXPECT_EQ(client.vector()->process_wait(client.process(), 500, nullptr), qor::process_no_output)
        << "no second prompt";

    // Names keep their UTF-8 bytes only in a UTF-8 locale.
    const std::string name = "\xC3\xA9t\xC3\xA9 r\xC3\xA9sum\xC3\xA9.txt";
    write_file(server().remote_dir + "/" + name, "x\n");
    ASSERT_EQ(client.send("cd \"" + server().remote_dir + "\"\r\n"), 0u);
    EXPECT_EQ(client.read_reply(), "Remote directory is now " + server().remote_dir + "\r\npsftp> ");
    ASSERT_EQ(client.send("ls\r\n"), 0u);
    const std::string listing = client.read_reply();
    EXPECT_TRUE(ends_with(listing, " " + name + "\r\npsftp> ")) << listing;
    EXPECT_TRUE(only_crlf_line_ends(listing));
    std::filesystem::remove(server().remote_dir + "/" + name);

    EXPECT_EQ(client.close(), 0u);
    EXPECT_EQ(client.exit_status(), 0);
}

TEST_F(kernel_with_psftp, failing_batch_exits_2_after_its_error_line) {
    const std::string batch = server().client_home + "/batch.txt";
    write_file(batch, "cd " + server().remote_dir + "\nget nosuch.txt\npwd\n");
    kernel_session client(kernel);
    ASSERT_EQ(client.launch("psftp " + server().options + " -b \"" + batch + "\" " + server().user + "@127.0.0.1"), 0u);
    const std::string output = client.read_to_end();
    EXPECT_TRUE(client.output_ended());
    EXPECT_TRUE(ends_with(output, "/nosuch.txt: open for read: no such file or directory\r\n")) << output;
    EXPECT_EQ(client.exit_status(), 2);
}

TEST_F(kernel_with_psftp, password_prompt_comes_through_the_terminal) {
    kernel_session client(kernel);
    ASSERT_EQ(client.launch("psftp -P " + std::to_string(server().password_port) + " -hostkey " + server().hostkey +
                            " " + server().user + "@127.0.0.1"),
              0u);
    const std::string prompt = server().user + "@127.0.0.1's password: ";
    const std::string said = client.read_reply(prompt);
    EXPECT_TRUE(ends_with(said, prompt)) << said;
    client.close();
    EXPECT_FALSE(client.running());
}

TEST_F(kernel_with_psftp, unknown_host_key_is_asked_about_and_close_abandons_it) {
    kernel_session client(kernel);
    ASSERT_EQ(client.launch("psftp -P " + std::to_string(server().port) + " -i " + server().key_ppk + " " +
                            server().user + "@127.0.0.1"),
              0u);
    const std::string said = client.read_reply("for more info) ");
    EXPECT_TRUE(contains(said, "The host key is not cached for this server:\r\n")) << said;
    EXPECT_TRUE(contains(said, server().hostkey)) << said;
    client.close();
    EXPECT_EQ(client.exit_status(), 1);
}

}  // namespace

namespace qor_test {
namespace {

// A download's size for the progress line: the module may ask only while
// the host wants it, and each new download starts unknown.
TEST(kernel_download_size, told_only_while_wanted_and_forgotten_for_the_next) {
    qor_host::process_kernel kernel;
    qor::extension_kernel* v = kernel.vector();
    ASSERT_NE(v->download_size_wanted, nullptr);
    ASSERT_NE(v->download_size, nullptr);
    EXPECT_EQ(v->download_size_wanted(v), 0);
    EXPECT_EQ(kernel.download_size(), -1);
    const struct {
        bool wanted;
        std::int64_t told;
        std::int64_t kept;
    } cases[] = {{true, 1500000, 1500000}, {true, 0, 0}, {true, -7, -1}, {false, 42, 42}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.told);
        v->download_size(v, 99);
        kernel.set_download_size_wanted(c.wanted);
        EXPECT_EQ(kernel.download_size(), -1);  // the last download's size is gone
        EXPECT_EQ(v->download_size_wanted(v), c.wanted ? 1 : 0);
        v->download_size(v, c.told);
        EXPECT_EQ(kernel.download_size(), c.kept);
    }
    qor::extension_kernel stranger = *v;  // a vector the kernel did not hand out
    kernel.set_download_size_wanted(true);
    EXPECT_EQ(stranger.download_size_wanted(&stranger), 0);
}

}  // namespace
}  // namespace qor_test
