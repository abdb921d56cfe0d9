// Filerefs that share one SSH connection, against the stand-in run as
// OpenSSH's sftp and a stand-in "ssh" beside it (a script that answers -G
// with the settings a case gives, and as a master prints the word of its
// LocalCommand and stays): the command line each client gets, where the
// control socket lives, when the master goes, and that a master that cannot
// start leaves each fileref to log in on its own. And clients ended
// together: every quit is written before the first exit is awaited.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "assign/shared_connection.h"
#include "tests/support/stand_in_fixture.h"

namespace qor_test {
namespace {

using qor::status_code;

// What the stand-in ssh does: its -G report, and whether a master logs in.
struct ssh_behaviour {
    std::string settings = "controlmaster false\ncontrolpersist no\n";
    bool master_logs_in = true;
};

class shared_connection_test : public client_test {
protected:
    void SetUp() override {
        client_test::SetUp();
        fake.write_remote("/home/u/a.txt", "alpha\n");
        fake.write_remote("/home/u/b.txt", "beta\n");
    }

    std::string directory() const {
        return std::filesystem::path(fake.openssh_program()).parent_path().string();
    }
    std::string ssh_log() const { return directory() + "/ssh.log"; }

    void make_ssh(const ssh_behaviour& behaviour) const {
        const std::string path = directory() + "/ssh";
        std::ofstream script(path);
        script << "#!/bin/sh\n"
               << "printf '%s\\n' \"$*\" >> '" << ssh_log() << "'\n"
               << "case \" $* \" in *\" -G \"*) printf '" << behaviour.settings << "'; exit 0;; esac\n";
        if (!behaviour.master_logs_in) script << "echo 'ssh: connect to host h port 22: Connection refused'; exit 255\n";
        script << "for a; do case \"$a\" in LocalCommand=echo\\ *) word=${a#LocalCommand=echo }; esac; done\n"
               << "echo \"$word\"\n"
               << "exec sleep 300\n";
        script.close();
        ::chmod(path.c_str(), 0755);
    }

    std::vector<std::string> ssh_calls() const {
        std::vector<std::string> lines;
        std::ifstream in(ssh_log());
        for (std::string line; std::getline(in, line) && lines.size() < 1000;) lines.push_back(line);
        return lines;
    }

    // Assigns NAME to /home/u/FILE and reads it whole.
    std::vector<std::string> read_file(const std::string& name, const std::string& file,
                                       const std::string& extra = "") {
        EXPECT_EQ(assign_with(name, "/home/u/" + file,
                              "path='" + fake.openssh_program() + "' host='h' user='u' " + extra),
                  0u);
        opened o = open(name, qor::open_input);
        if (o.status != 0) return {"<failed: " + failure_text() + ">"};
        std::vector<std::string> records = read_all(o.context);
        EXPECT_EQ(close(o.context), 0u);
        return records;
    }

    // Each process has ended (a zombie not yet reaped, or gone).
    static bool all_ended(const std::vector<pid_t>& pids) {
        for (pid_t pid : pids) {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string text;
            std::getline(stat, text);
            const std::size_t paren = text.rfind(')');
            if (paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z') return false;
        }
        return true;
    }

    static bool leads_through_socket(const std::string& launch, const std::string& socket) {
        return launch.find("-o ControlPath=" + socket + " -o ControlMaster=no ") != std::string::npos;
    }
};

// The first fileref starts the master and logs in on its own beside it;
// the next ones run through the master.
TEST_F(shared_connection_test, filerefs_on_one_server_run_through_one_master_in_the_private_directory) {
    make_ssh({});
    EXPECT_EQ(read_file("A", "a.txt"), std::vector<std::string>{"alpha"});
    EXPECT_EQ(read_file("B", "b.txt"), std::vector<std::string>{"beta"});
    EXPECT_EQ(read_file("C", "a.txt"), std::vector<std::string>{"alpha"});

    const qor::shared_connection* shared = record_of("A")->shared;
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(record_of("B")->shared, shared);
    EXPECT_EQ(record_of("C")->shared, shared);
    EXPECT_EQ(shared->users, 3);
    const std::string socket = shared->control_socket;
    EXPECT_EQ(std::filesystem::path(socket).parent_path().string(), host->temps().directory());
    struct stat info {};
    ASSERT_EQ(::stat(host->temps().directory().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // One look at the settings, one master, and both clients led through it.
    const std::vector<std::string> calls = ssh_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(calls[0].find("-G"), std::string::npos) << calls[0];
    EXPECT_NE(calls[1].find("-M -N -S " + socket + " -o ControlPersist=no"), std::string::npos) << calls[1];
    EXPECT_NE(calls[1].find("-o StrictHostKeyChecking=yes -o BatchMode=yes"), std::string::npos) << calls[1];
    EXPECT_NE(calls[1].find("-- u@h"), std::string::npos) << calls[1];
    const std::vector<std::string> launches = fake.launch_log();
    ASSERT_EQ(launches.size(), 3u);
    EXPECT_EQ(launches[0].find("ControlPath"), std::string::npos) << launches[0];
    for (std::size_t i = 1; i < launches.size(); ++i)
        EXPECT_TRUE(leads_through_socket(launches[i], socket)) << launches[i];

    // The master outlives the first deassigns and goes with the last.
    const int running = host->kernel().running_clients();
    EXPECT_EQ(host->deassign("A"), 0u);
    EXPECT_EQ(host->deassign("B"), 0u);
    EXPECT_EQ(host->kernel().running_clients(), running - 2);
    EXPECT_EQ(host->deassign("C"), 0u);
    EXPECT_EQ(host->kernel().running_clients(), 0);
    EXPECT_EQ(host->kernel().live_objects(), 0);
}

// Where the connection is not the access method's to share, or its master
// cannot log in, every fileref logs in on its own and nothing fails.
struct own_login_case {
    const char* name;
    ssh_behaviour ssh;
    std::string extra;  // options of the assignments
    int ssh_calls;      // -G and master starts
};

class own_login_test : public shared_connection_test, public ::testing::WithParamInterface<own_login_case> {};

TEST_P(own_login_test, each_fileref_logs_in_on_its_own) {
    make_ssh(GetParam().ssh);
    EXPECT_EQ(read_file("A", "a.txt", GetParam().extra), std::vector<std::string>{"alpha"});
    EXPECT_EQ(read_file("B", "b.txt", GetParam().extra), std::vector<std::string>{"beta"});
    EXPECT_EQ(read_file("C", "a.txt", GetParam().extra), std::vector<std::string>{"alpha"});
    for (const std::string& launch : fake.launch_log())
        EXPECT_EQ(launch.find(host->temps().directory() + "/ssh-"), std::string::npos) << launch;
    // Tried once for both filerefs, never again.
    EXPECT_EQ(static_cast<int>(ssh_calls().size()), GetParam().ssh_calls);
    EXPECT_EQ(host->deassign("A"), 0u);
    EXPECT_EQ(host->deassign("B"), 0u);
    EXPECT_EQ(host->deassign("C"), 0u);
    EXPECT_EQ(host->kernel().running_clients(), 0);
    EXPECT_EQ(host->kernel().live_objects(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    cases, own_login_test,
    ::testing::Values(
        own_login_case{"master_fails", {.master_logs_in = false}, "", 2},
        own_login_case{"config_has_controlmaster",
                       {.settings = "controlmaster auto\ncontrolpath /home/u/.ssh/cm-%C\ncontrolpersist no\n"}, "", 1},
        own_login_case{"config_has_controlpersist", {.settings = "controlmaster false\ncontrolpersist 600\n"}, "", 1},
        own_login_case{"settings_unreadable", {.settings = "no such report\n"}, "", 1},
        own_login_case{"options_say_controlmaster_no", {}, "options='-o ControlMaster=no'", 0},
        own_login_case{"options_name_a_controlpath", {}, "options='-o ControlPath=/x/%C'", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A master that has gone (killed) is never reached again through its old
// socket: the next launch starts a new one under a new name.
TEST_F(shared_connection_test, a_master_that_died_is_replaced_under_a_new_socket_name) {
    make_ssh({});
    EXPECT_EQ(read_file("A", "a.txt"), std::vector<std::string>{"alpha"});
    EXPECT_EQ(read_file("B", "b.txt"), std::vector<std::string>{"beta"});
    const std::string first = record_of("B")->shared->control_socket;
    // Every client and the master killed, and gone before the next launch.
    const std::vector<pid_t> pids = host->kernel().client_pids();
    host->kernel().interrupt_clients();
    for (int look = 0; look < 400 && !all_ended(pids); ++look)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(all_ended(pids));
    EXPECT_EQ(read_file("C", "a.txt"), std::vector<std::string>{"alpha"});
    EXPECT_EQ(read_file("D", "b.txt"), std::vector<std::string>{"beta"});
    const std::string second = record_of("D")->shared->control_socket;
    EXPECT_NE(first, second);
    EXPECT_TRUE(leads_through_socket(fake.launch_log().back(), second)) << fake.launch_log().back();
    for (const char* name : {"A", "B", "C", "D"}) EXPECT_EQ(host->deassign(name), 0u);
    EXPECT_EQ(host->kernel().running_clients(), 0);
}

// A client lost through the master ends the master (its connection is
// suspect). Another fileref's session through it is then gone, even before
// its sftp has noticed: its next statement says so and starts a new one
// through a new master, never failing on the old session.
TEST_F(shared_connection_test, a_session_through_an_ended_master_starts_anew_at_its_next_statement) {
    make_ssh({});
    fake.write_remote("/home/u/c.txt", "gamma\n");
    EXPECT_EQ(read_file("A", "a.txt"), std::vector<std::string>{"alpha"});
    EXPECT_EQ(read_file("B", "b.txt"), std::vector<std::string>{"beta"});
    const std::string first = record_of("B")->shared->control_socket;
    fake.set("FAKE_PSFTP_DIE", "get \"c.txt\":0");
    fake.set("FAKE_PSFTP_DIE_FIRST", fake.scratch() + "/died");
    EXPECT_NE(read_file("C", "c.txt"), std::vector<std::string>{"gamma"});
    fake.unset("FAKE_PSFTP_DIE");
    fake.unset("FAKE_PSFTP_DIE_FIRST");
    host->clear_messages();
    // The stand-in's client does not end with the master, as sftp does a
    // moment later: only the master's end tells.
    const std::size_t launches = fake.launch_log().size();
    opened again = open("B", qor::open_input);
    ASSERT_EQ(again.status, 0u) << failure_text();
    EXPECT_EQ(read_all(again.context), std::vector<std::string>{"beta"});
    EXPECT_EQ(close(again.context), 0u);
    EXPECT_TRUE(logged("NOTE: The SFTP session of fileref B had ended while it was idle")) << everything_reported();
    // A new master, and B's new client (its own login beside it).
    EXPECT_EQ(fake.launch_log().size(), launches + 1);
    EXPECT_NE(std::string(record_of("B")->shared->control_socket), first);
    for (const char* name : {"A", "B", "C"}) EXPECT_EQ(host->deassign(name), 0u);
    EXPECT_EQ(host->kernel().running_clients(), 0);
}

// An MGET's extra sessions run through the shared master too; one that dies
// ends alone: the master the fileref's own session uses stays, no new one
// is started, and every file still comes.
TEST_F(shared_connection_test, an_extra_mget_session_that_dies_leaves_the_master_running) {
    make_ssh({});
    for (int i = 1; i <= 6; ++i)
        fake.write_remote("/home/u/m/f" + std::to_string(i) + ".txt", "file " + std::to_string(i) + "\n");
    EXPECT_EQ(read_file("A", "a.txt"), std::vector<std::string>{"alpha"});
    const std::string socket = record_of("A")->shared->control_socket;
    const std::string died = fake.scratch() + "/died";
    fake.set("FAKE_PSFTP_DIE", "get \"f4.txt\":0");
    fake.set("FAKE_PSFTP_DIE_FIRST", died);
    EXPECT_EQ(assign_with("M", "/home/u/m/f*.txt",
                          "path='" + fake.openssh_program() + "' host='h' user='u' mget parallel=3"),
              0u);
    opened o = open("M", qor::open_input);
    ASSERT_EQ(o.status, 0u) << failure_text();
    EXPECT_EQ(read_all(o.context), (std::vector<std::string>{"file 1", "file 2", "file 3", "file 4", "file 5",
                                                             "file 6"}));
    EXPECT_EQ(close(o.context), 0u);
    fake.unset("FAKE_PSFTP_DIE");
    fake.unset("FAKE_PSFTP_DIE_FIRST");
    EXPECT_TRUE(std::filesystem::exists(died)) << "no extra session died";
    const qor::shared_connection* shared = record_of("M")->shared;
    ASSERT_NE(shared, nullptr);
    EXPECT_NE(shared->process, nullptr);
    EXPECT_EQ(std::string(shared->control_socket), socket);
    EXPECT_EQ(ssh_calls().size(), 2u);  // -G and the one master
    EXPECT_EQ(host->deassign("A"), 0u);
    EXPECT_EQ(host->deassign("M"), 0u);
    EXPECT_EQ(host->kernel().running_clients(), 0);
}

// ---------------------------------------------------------------- ending together

// Three filerefs with a client each (psftp's stand-in: no sharing), ended
// one deassign after another, or together: ended together, every quit is
// written before the kernel awaits the first exit.
class ending_together_test : public client_test, public ::testing::WithParamInterface<bool> {};

TEST_P(ending_together_test, quits_before_the_first_exit_is_awaited) {
    const bool together = GetParam();
    const std::vector<std::string> names = {"A", "B", "C"};
    for (const std::string& name : names) {
        fake.write_remote("/home/u/" + name + ".txt", name + "\n");
        ASSERT_EQ(assign(name, "/home/u/" + name + ".txt"), 0u);
        opened o = open(name, qor::open_input);
        ASSERT_EQ(o.status, 0u) << failure_text();
        read_all(o.context);
        ASSERT_EQ(close(o.context), 0u);
    }
    qor_host::process_kernel& kernel = host->kernel();
    std::vector<int> waits_at_quit;
    kernel.set_observer([&](bool started, std::string_view text) {
        if (!started && text.substr(0, 4) == "quit") waits_at_quit.push_back(kernel.exit_waits());
    });
    const int waits_before = kernel.exit_waits();
    if (together) kernel.begin_ending_together();
    for (const std::string& name : names) EXPECT_EQ(host->deassign(name), 0u);
    if (together) kernel.finish_ending_together();
    kernel.set_observer(nullptr);

    ASSERT_EQ(waits_at_quit.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(waits_at_quit[i] - waits_before, together ? 0 : static_cast<int>(i)) << i;
    EXPECT_EQ(kernel.exit_waits() - waits_before, 3);
    EXPECT_EQ(kernel.clients_ended_by_signal(), 0);
    EXPECT_EQ(kernel.running_clients(), 0);
    EXPECT_EQ(kernel.live_objects(), 0);
}

INSTANTIATE_TEST_SUITE_P(ways, ending_together_test, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "together" : "one_after_another"; });

}  // namespace
}  // namespace qor_test
