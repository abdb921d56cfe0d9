// Uploads end to end: the real psftp and the real OpenSSH sftp against a
// real OpenSSH sshd on 127.0.0.1. psftp's rename never replaces a file,
// sftp's does; a put gives a new file the rights of the local one, and a
// client ended mid-transfer leaves what it wrote so far: the old remote file
// must survive all of it, with either client.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/process_kernel.h"
#include "tests/frontend_runner.h"
#include "tests/support/process_list.h"
#include "tests/support/e2e_fixture.h"
#include "tests/support/local_files.h"

namespace qor_test {
namespace {

using qor::status_code;
namespace status = qor::status;
namespace fs = std::filesystem;

constexpr int default_wait_milliseconds = 3000;

std::string temporary_in(const std::string& directory, const std::string& name) {
    for (const auto& found : names_in(directory))
        if (found.rfind("." + name + ".qor-", 0) == 0) return found;
    return "";
}

class upload_e2e_test : public client_e2e_base {
protected:
    void SetUp() override {
        client_e2e_base::SetUp();
        if (HasFatalFailure()) return;
        make_own_test_directory();
    }

    void arrange(const std::string& path, const std::string& bytes, fs::perms rights) {
        write_local_file(path, bytes);
        server().give_to_user(path);
        fs::permissions(path, rights);
    }
    status_code write(qor::file_context* context, const std::string& record) {
        return host->slot<qor::write_record_slot>(qor::slot_write_record)(
            context, record.data(), static_cast<std::int32_t>(record.size()), 0);
    }
    // Assigns `path`, writes the records and closes: the close's status.
    status_code write_remote(const std::string& path, const std::vector<std::string>& records) {
        EXPECT_EQ(host->assign("W", path, connection(default_wait_milliseconds)), 0u);
        opened out = open("W", qor::open_output);
        EXPECT_EQ(out.status, 0u) << failure_text();
        if (out.status != 0) return out.status;
        for (const auto& record : records) EXPECT_EQ(write(out.context, record), 0u);
        const status_code closed = close(out.context);
        EXPECT_EQ(host->deassign("W"), 0u);
        return closed;
    }
};

TEST_P(upload_e2e_test, a_write_replaces_or_makes_the_remote_file_and_leaves_nothing_else) {
    struct row {
        const char* label;
        std::string name;
        bool existing;
        fs::perms rights;  // of the existing file, kept for the new content
    };
    const fs::perms read_write_group = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    const std::vector<row> rows = {
        {"a new file", "new.txt", false, fs::perms::none},
        {"an existing file keeps its rights", "old.txt", true, read_write_group},
        {"wildcards and quotes in the name", "a*b [1] \"q\".txt", true, fs::perms::owner_read | fs::perms::owner_write},
        {"a name of quotes alone", "\"\"'", true, read_write_group},
        {"a leading dash and a backslash", "-x\\y.txt", true, read_write_group},
        {"a name that reads like a refusal", "x: Permission denied", true, read_write_group},
        {"brackets and UTF-8, new", "x[1] \xc3\xbc.txt", false, fs::perms::none},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        const std::string path = directory + "/" + r.name;
        if (r.existing) arrange(path, "before\n", r.rights);
        host->clear_messages();
        EXPECT_EQ(write_remote(path, {"after"}), 0u) << failure_text();
        EXPECT_EQ(read_local_file(path), "after\n");
        if (r.existing) {
            EXPECT_EQ(fs::status(path).permissions(), r.rights);
        }
        EXPECT_EQ(temporary_in(directory, r.name), "");
    }
    EXPECT_EQ(names_in(directory).size(), rows.size());
    EXPECT_EQ(host->kernel().running_clients(), 0);
    expect_nothing_left();
    expect_no_leak();
}

TEST_P(upload_e2e_test, a_write_onto_a_directory_fails_and_leaves_the_directory_as_it_was) {
    fs::create_directories(directory + "/taken");
    server().give_to_user(directory + "/taken");
    EXPECT_EQ(write_remote(directory + "/taken", {"x"}), status::failed);
    EXPECT_TRUE(names_in(directory + "/taken").empty());
    EXPECT_EQ(names_in(directory), std::vector<std::string>{"taken"});
    expect_nothing_left();
    expect_no_leak();
}

// The account may write the file but make no other file in its directory:
// the put goes straight to the name, and a NOTE says so.
TEST_P(upload_e2e_test, without_the_right_to_make_files_beside_it_the_file_is_written_directly) {
    if (!permissions_bind()) GTEST_SKIP() << "logged in as root: permissions do not bind";
    const std::string locked = directory + "/locked";
    fs::create_directories(locked);
    arrange(locked + "/f.txt", "before\n", fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    ASSERT_EQ(::chown(locked.c_str(), 0, 0), 0);
    EXPECT_EQ(write_remote(locked + "/f.txt", {"after"}), 0u) << failure_text();
    EXPECT_EQ(read_local_file(locked + "/f.txt"), "after\n");
    EXPECT_TRUE(logged("No temporary file may be made beside \"f.txt\""));
    EXPECT_EQ(names_in(locked), std::vector<std::string>{"f.txt"});
    expect_nothing_left();
    expect_no_leak();
}

// Cases a replace cannot handle but the put straight to the name can, each
// written in place with a NOTE saying why: another user's world-writable
// file in a sticky directory (psftp may not remove it, sftp may not rename
// over it), and a name of 244 bytes or more (the temporary name would pass
// the server's 255).
TEST_P(upload_e2e_test, what_cannot_be_replaced_but_may_be_written_is_written_in_place) {
    struct row {
        const char* label;
        bool sticky;
        std::string name;
        const char* note;
    };
    const std::vector<row> rows = {
        {"another user's file in a sticky directory", true, "shared.txt", "may be written but not replaced"},
        {"a name of 244 bytes", false, std::string(244, 'n'), "leaves no room for a temporary name"},
        {"a name of 255 bytes", false, std::string(255, 'n'), "leaves no room for a temporary name"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        if (r.sticky && !permissions_bind()) continue;
        const std::string place = directory + (r.sticky ? "/sticky" : "/plain");
        fs::create_directories(place);
        const std::string path = place + "/" + r.name;
        write_local_file(path, "before\n");
        if (r.sticky) {
            // root's directory and file: the login account may write the
            // file, and neither remove nor rename it.
            fs::permissions(path, fs::perms(0666));
            fs::permissions(place, fs::perms(01777));
        } else {
            server().give_to_user(place);
        }
        host->clear_messages();
        EXPECT_EQ(write_remote(path, {"after"}), 0u) << failure_text();
        EXPECT_EQ(read_local_file(path), "after\n");
        EXPECT_TRUE(logged(r.note)) << failure_text();
        EXPECT_FALSE(logged("could not be removed"));
        EXPECT_EQ(names_in(place), std::vector<std::string>{r.name});
        expect_nothing_left();
        fs::remove(path);
    }
    expect_no_leak();
}

// The client ended while it uploads (Ctrl-C, a lost server): the old file is
// intact byte for byte; the partial copy, when one is left, is named.
TEST_P(upload_e2e_test, a_write_ended_mid_upload_keeps_the_old_file) {
    std::string old_bytes(256 * 1024, '\0');
    std::uint32_t state = 0x9E3779B9u;
    for (auto& byte : old_bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    const std::string path = directory + "/data.bin";
    arrange(path, old_bytes, fs::perms::owner_read | fs::perms::owner_write);

    constexpr std::int32_t chunk = 65536;
    ASSERT_EQ(host->assign("W", path,
                           connection(default_wait_milliseconds, "recfm=s nonbyte lrecl=" + std::to_string(chunk))),
              0u);
    opened out = open("W", qor::open_output);
    ASSERT_EQ(out.status, 0u) << failure_text();
    const std::string piece(chunk, 'n');
    for (int i = 0; i < 64 * 16; ++i) ASSERT_EQ(write(out.context, piece), 0u);  // 64 MiB

    // Ends the client as soon as the upload has begun writing (bounded).
    std::atomic<bool> ended{false};
    std::thread ender([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string temporary = temporary_in(directory, "data.bin");
            std::error_code ignored;
            if (!temporary.empty() && fs::file_size(directory + "/" + temporary, ignored) > 0) {
                host->kernel().interrupt_clients();
                ended = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const status_code closed = close(out.context);
    ender.join();
    ASSERT_TRUE(ended.load());
    EXPECT_EQ(closed, status::failed);
    EXPECT_TRUE(read_local_file(path) == old_bytes) << "the old file changed";
    const std::string temporary = temporary_in(directory, "data.bin");
    if (!temporary.empty()) {
        EXPECT_TRUE(logged("\"" + temporary + "\""));
        EXPECT_EQ(names_in(directory), (std::vector<std::string>{temporary, "data.bin"}));
        // Readable by the account alone.
        EXPECT_EQ(fs::status(directory + "/" + temporary).permissions(), fs::perms(0600));
    } else {
        EXPECT_EQ(names_in(directory), std::vector<std::string>{"data.bin"});
    }
    EXPECT_EQ(host->deassign("W"), 0u);
    if (!temporary.empty()) {
        // The next WRITE of the file names what this one left, and keeps
        // it: its writer (this process) still runs.
        host->clear_messages();
        EXPECT_EQ(write_remote(path, {"again"}), 0u) << failure_text();
        EXPECT_TRUE(logged("left \"" + temporary + "\" on the server"));
        EXPECT_EQ(names_in(directory), (std::vector<std::string>{temporary, "data.bin"}));
        fs::remove(directory + "/" + temporary);
    }
    expect_nothing_left();
    expect_no_leak();
}

// A run killed mid-upload (SIGKILL: nothing of it cleans up) leaves its
// temporary file, stamped with that run's process; the next WRITE of the
// file finds that writer gone and removes the leftover by its name.
TEST_P(upload_e2e_test, a_killed_runs_leftover_is_removed_by_the_next_write) {
    const std::string path = directory + "/data.bin";
    arrange(path, "old\n", fs::perms::owner_read | fs::perms::owner_write);
    const fs::path local = fs::temp_directory_path() / ("qor-killed-upload-" + std::to_string(::getpid()));
    fs::remove_all(local);
    fs::create_directories(local / "tmp");
    {
        std::ofstream(local / "big.bin", std::ios::binary) << "start";
        fs::resize_file(local / "big.bin", std::uintmax_t{128} << 20);
    }
    qor_invocation invocation;
    invocation.arguments = {"--client-env", "HOME=" + server().client_home, "-e",
                            "filename f sftp '" + path + "' " + connection(default_wait_milliseconds) +
                                " recfm=s lrecl=65536;\nwrite f from '" + (local / "big.bin").string() + "';\n"};
    invocation.environment = {{"TMPDIR", (local / "tmp").string()}};
    invocation.time_limit_seconds = 300;
    std::string killed_with;
    invocation.while_running = [&](pid_t qor) {
        const std::string temporary = temporary_in(directory, "data.bin");
        std::error_code ignored;
        if (temporary.empty() || fs::file_size(directory + "/" + temporary, ignored) == 0) return true;
        ::kill(qor, SIGKILL);
        killed_with = temporary;
        return false;
    };
    const qor_run run = run_qor(invocation);
    // The killed run's client (and with sftp its connection master) end with
    // the terminal qor held: none stays behind.
    for (const auto& p : processes_still_naming((local / "tmp").string())) ADD_FAILURE() << "left running: " << p.command_line;
    std::error_code ignored;
    fs::remove_all(local, ignored);
    ASSERT_FALSE(killed_with.empty()) << "the upload never began\n" << run.err;
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(read_local_file(path), "old\n");
    // Its client ends with the terminal qor held; what it wrote stays.
    const std::string temporary = temporary_in(directory, "data.bin");
    ASSERT_EQ(temporary, killed_with);

    host->clear_messages();
    EXPECT_EQ(write_remote(path, {"again"}), 0u) << failure_text();
    EXPECT_EQ(read_local_file(path), "again\n");
    EXPECT_TRUE(logged("NOTE: Removed \"" + temporary + "\"")) << failure_text();
    EXPECT_FALSE(logged("did not finish left")) << failure_text();
    EXPECT_EQ(names_in(directory), std::vector<std::string>{"data.bin"});
    expect_nothing_left();
    expect_no_leak();
}

// The server's session processes of `account` (sshd, unprivileged child
// and monitor alike): those that serve the clients.
std::vector<pid_t> session_processes_of(const std::string& account) {
    const struct passwd* entry = ::getpwnam(account.c_str());
    std::vector<pid_t> found;
    if (entry == nullptr) return found;
    for (const auto& process : fs::directory_iterator("/proc")) {
        const std::string name = process.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream status(process.path() / "status");
        std::string line;
        std::string command;
        bool owned = false;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0) command = line.substr(line.find_first_not_of(" \t", 5));
            if (line.rfind("Uid:", 0) == 0) {
                std::istringstream fields(line.substr(4));
                unsigned real = 0;
                fields >> real;
                owned = real == entry->pw_uid;
            }
        }
        if (owned && command.rfind("sshd", 0) == 0) found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return found;
}

// strace attached to the server's session processes, holding back the
// answer to the first of `calls` after the server has done it; ended (by
// its process id) when the test ends.
class held_answer {
public:
    held_answer(const std::vector<pid_t>& processes, const std::string& calls, const std::string& log) {
        std::vector<std::string> words = {"strace", "-f", "-qq", "-o", log, "-e", "trace=" + calls,
                                          "-e", "inject=" + calls + ":delay_exit=60000000:when=1"};
        for (pid_t pid : processes) {
            words.push_back("-p");
            words.push_back(std::to_string(pid));
        }
        std::vector<char*> arguments;
        for (auto& word : words) arguments.push_back(word.data());
        arguments.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            // Its complaints about processes it may not trace (the
            // privileged monitor) are not the test's output.
            const int quiet = ::open("/dev/null", O_WRONLY);
            if (quiet >= 0) ::dup2(quiet, 2);
            ::execvp("strace", arguments.data());
            ::_exit(127);
        }
        // strace is in place once its log exists and it still runs (bounded).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            if (fs::exists(log)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                attached_ = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~held_answer() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    held_answer(const held_answer&) = delete;
    held_answer& operator=(const held_answer&) = delete;
    bool attached() const { return attached_ && pid_ > 0; }

private:
    pid_t pid_ = -1;
    bool attached_ = false;
};

// The server does a step of the replace but its answer never comes (strace
// holds the system call's return): psftp's rm of the old file, whose answer
// the module waits for in vain; sftp's replacing rename, which sftp waits
// for until Ctrl-C. The module ends the session, a new one looks, and the
// message says what is there: for psftp the old file gone and the new data
// complete under the temporary name (which is not called a partial copy,
// nor advised to be removed), for sftp the new data in place.
TEST_P(upload_e2e_test, a_replace_step_whose_answer_is_lost_is_reported_as_the_server_left_it) {
    if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    const std::string path = directory + "/kept.txt";
    arrange(path, "old\n", fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(host->assign("W", path, connection(default_wait_milliseconds)), 0u);
    opened out = open("W", qor::open_output);
    ASSERT_EQ(out.status, 0u) << failure_text();
    ASSERT_EQ(write(out.context, "new"), 0u);

    const std::string calls = openssh() ? "rename,renameat,renameat2" : "unlink,unlinkat";
    held_answer held(session_processes_of(server().user), calls, directory + "/../strace-" + std::to_string(::getpid()));
    if (!held.attached()) GTEST_SKIP() << "strace could not attach to the server";
    // sftp waits for the rename as for any command at work: Ctrl-C once the
    // new data has the name (bounded).
    std::atomic<bool> closed{false};
    std::thread interrupter([&] {
        if (!openssh()) return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!closed && std::chrono::steady_clock::now() < deadline) {
            if (read_local_file(path) == "new\n") {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                host->kernel().interrupt_clients();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const status_code closed_status = close(out.context);
    closed = true;
    interrupter.join();
    std::error_code ignored;
    fs::remove(directory + "/../strace-" + std::to_string(::getpid()), ignored);

    const std::string temporary = temporary_in(directory, "kept.txt");
    EXPECT_FALSE(logged("partial")) << failure_text();
    EXPECT_FALSE(logged("remove")) << failure_text();
    if (openssh()) {
        EXPECT_EQ(closed_status, 0u) << failure_text();
        EXPECT_TRUE(logged("found the new data in place"));
        EXPECT_EQ(read_local_file(path), "new\n");
        EXPECT_EQ(names_in(directory), std::vector<std::string>{"kept.txt"});
    } else {
        EXPECT_EQ(closed_status, status::failed);
        ASSERT_FALSE(temporary.empty());
        EXPECT_TRUE(logged("found no file of that name, and the complete new data in \"" + temporary + "\""));
        EXPECT_FALSE(fs::exists(path));
        EXPECT_EQ(read_local_file(directory + "/" + temporary), "new\n");
    }
    EXPECT_EQ(host->deassign("W"), 0u);
    expect_nothing_left();
    expect_no_leak();
}

QOR_E2E_FOR_EACH_CLIENT(upload_e2e_test);

}  // namespace
}  // namespace qor_test
