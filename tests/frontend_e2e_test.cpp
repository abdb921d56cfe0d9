// The `qor` front end end to end: the demo's statements and their failures
// run through the built qor, the real psftp and the real OpenSSH sftp (each
// test once with each) and a real sshd on 127.0.0.1, checked by what qor
// prints and by the files on both sides.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "tests/frontend_runner.h"
#include "tests/support/file_bytes.h"
#include "tests/support/frontend_server_fixture.h"
#include "tests/support/text_checks.h"
#include "tests/support/sftp_server.h"
#include "tests/support/slow_relay.h"
#include "tests/support/terminal_capture.h"

namespace qor_test {
namespace {

namespace fs = std::filesystem;

class frontend_e2e_test : public frontend_server_test {
protected:
    // The connection every fileref of a test uses, as a macro variable.
    std::string connection(const std::string& options) const {
        return "%let conn = " + client_path() + "host='127.0.0.1' user='" + server().user + "' options='" + options +
               "' wait_milliseconds=" + std::to_string(login_wait_milliseconds) + ";\n%let dir = " + remote + ";\n";
    }
    qor_run run(const std::string& program, const std::string& client_home = {}) const {
        return run_program(connection(server_options()) + program,
                           {"--client-env", "HOME=" + (client_home.empty() ? server().client_home : client_home)});
    }
    void arrange(const std::string& name, const std::string& bytes) const {
        write_file(remote + "/" + name, bytes);
        server().give_to_user(remote + "/" + name);
    }

};

// What host/demo/demo.qor does, checked line by line.
TEST_P(frontend_e2e_test, the_demo_statements_write_read_list_walk_and_check) {
    fs::create_directories(remote + "/sub");
    server().give_to_user(remote + "/sub");
    const auto result =
        run("filename notes sftp \"&dir/notes.txt\" &conn;\n"
            "write notes lines 'Hello from qor.' 'Second line.';\n"
            "read notes;\n"
            "filename todo sftp \"&dir/todo.txt\" &conn;\n"
            "write todo lines 'one' 'two';\n"
            "filename listing sftp \"&dir/\" ls &conn;\n"
            "read listing;\n"
            "filename both sftp ('notes.txt' 'todo.txt') mget cd=\"&dir\" &conn;\n"
            "read both;\n"
            "filename home sftp \"&dir\" dir &conn;\n"
            "members home;\n"
            "members home split;\n"
            "check home(todo.txt); check home(nothing.txt);\n"
            "read home(todo.txt);\n"
            "filename missing sftp \"&dir/no-such-file.txt\" &conn;\n"
            "exists notes; exists missing;\n");
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out,
              "Hello from qor.\nSecond line.\n"            // read notes
              "notes.txt\nsub\ntodo.txt\n"                 // read listing
              "Hello from qor.\nSecond line.\none\ntwo\n"  // read both
              "file       notes.txt  extension txt\n"      // members home
              "directory  sub\n"
              "file       todo.txt  extension txt\n"
              "file       notes  extension txt\n"  // members home split
              "directory  sub\n"
              "file       todo  extension txt\n"
              "HOME(todo.txt) can be opened.\nHOME(nothing.txt) cannot be opened.\n"
              "one\ntwo\n"  // read home(todo.txt)
              "NOTES exists: " +
                  remote +
                  "/notes.txt\n"
                  "MISSING does not exist: " +
                  remote + "/no-such-file.txt\n");
    EXPECT_EQ(read_file(remote + "/notes.txt"), "Hello from qor.\nSecond line.\n");
    EXPECT_TRUE(contains(
        result.err, "NOTE: Fileref NOTES is open for output: Filename=" + remote + "/notes.txt, RECFM=V, LRECL=32767."))
        << result.err;
    EXPECT_TRUE(contains(result.err, "NOTE: Fileref LISTING is open for input: Filename=LS generated list of files"))
        << result.err;
    EXPECT_TRUE(contains(result.err, "NOTE: 4 records (33 bytes) were read from fileref BOTH.")) << result.err;
    EXPECT_TRUE(contains(result.err, "NOTE: 3 members in fileref HOME.")) << result.err;
    EXPECT_FALSE(contains(result.err, "ERROR")) << result.err;
}

// Local files in and out in each record format; the bytes on the server
// show what went up, the local copy what came back.
TEST_P(frontend_e2e_test, local_files_go_up_and_come_back_in_each_record_format) {
    std::string binary;
    for (int round = 0; round < 3; ++round)
        for (int byte = 0; byte < 256; ++byte) binary += static_cast<char>(byte);
    write_file(local / "lines.txt", "alpha\r\nbeta\n\ngamma");
    write_file(local / "binary.bin", binary);
    const auto result =
        run("filename v sftp \"&dir/lines.txt\" &conn;\n"
            "write v from '" +
            (local / "lines.txt").string() +
            "';\n"
            "read v to '" +
            (local / "lines.out").string() +
            "';\n"
            "filename s sftp \"&dir/binary.bin\" recfm=s lrecl=100 &conn;\n"
            "write s from '" +
            (local / "binary.bin").string() +
            "';\n"
            "read s to '" +
            (local / "binary.out").string() +
            "';\n"
            "filename f sftp \"&dir/fixed.dat\" recfm=f lrecl=4 &conn;\n"
            "write f lines 'ab' 'cdef';\n"
            "read f to '" +
            (local / "fixed.out").string() + "';\n");
    // The one short F record was padded: every statement ran, with a warning.
    EXPECT_EQ(result.exit_status, 6) << result.err;
    EXPECT_TRUE(contains(result.err, "WARNING: Records shorter than LRECL=4 were padded with blanks to 4 bytes, as "
                                     "RECFM=F writes them: 1 of them (fileref F)."))
        << result.err;
    EXPECT_TRUE(contains(result.err, "NOTE: The remote lines end in CR LF; RECFM=V hands out lines without their "
                                     "ends, so " +
                                         (local / "lines.out").string() + " ends them in LF"))
        << result.err;
    // V: a record per line, the CR kept on the way up and taken as part of
    // the line end on the way back; the last line gets its LF.
    EXPECT_EQ(read_file(remote + "/lines.txt"), "alpha\r\nbeta\n\ngamma\n");
    EXPECT_EQ(read_file(local / "lines.out"), "alpha\nbeta\n\ngamma\n");
    // S: bytes as they are, both ways (the read binds NBYTE by itself).
    EXPECT_EQ(read_file(remote + "/binary.bin"), binary);
    EXPECT_EQ(read_file(local / "binary.out"), binary);
    EXPECT_TRUE(contains(result.err, "RECFM=S, LRECL=100")) << result.err;
    // F: short records padded with blanks, no line ends in the file.
    EXPECT_EQ(read_file(remote + "/fixed.dat"), "ab  cdef");
    EXPECT_EQ(read_file(local / "fixed.out"), "ab  \ncdef\n");
    // No progress line when standard error is not a terminal.
    EXPECT_FALSE(contains(result.err, "\r")) << result.err;
    // No temporary file stays behind beside the outputs.
    for (const auto& entry : fs::directory_iterator(local))
        EXPECT_FALSE(contains(entry.path().filename().string(), ".qor-")) << entry.path();
}

// A CSV of wide rows comes back whole with the host's default LRECL; a
// smaller LRECL splits its lines, and the READ says so and exits 6.
TEST_P(frontend_e2e_test, long_lines_come_back_whole_or_with_a_warning) {
    std::string csv;
    for (char c = 'a'; c < 'g'; ++c) csv += std::string(469, c) + ";\n";
    arrange("wide.csv", csv);
    auto result = run("filename wide sftp \"&dir/wide.csv\" &conn;\nread wide to '" + (local / "whole.csv").string() +
                      "';\n");
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(read_file(local / "whole.csv"), csv);
    EXPECT_FALSE(contains(result.err, "WARNING")) << result.err;

    result = run("filename wide sftp \"&dir/wide.csv\" lrecl=256 &conn;\nread wide to '" +
                 (local / "split.csv").string() + "';\n");
    EXPECT_EQ(result.exit_status, 6) << result.err;
    EXPECT_TRUE(contains(result.err, "NOTE: 12 records (2820 bytes) were read from fileref WIDE")) << result.err;
    EXPECT_TRUE(contains(result.err, "WARNING: Lines longer than LRECL=256 were split into several records: 6 of "
                                     "them, the longest 470 bytes (fileref WIDE). For an exact copy use RECFM=S, or "
                                     "LRECL=470 or more."))
        << result.err;
}

// A key that cannot be used: the client's own line about it is the first
// ERROR, the line it ended with the second, and the generic lines that only
// say the client did not come up are left out. psftp is warned about "~"
// at the assignment already.
TEST_P(frontend_e2e_test, a_login_with_a_missing_key_names_the_clients_reason_first) {
    std::string options = server_options();
    const auto key = options.find("-i ");
    ASSERT_NE(key, std::string::npos) << options;
    const auto key_end = options.find(' ', key + 3);
    options.replace(key, key_end - key, openssh() ? "-i /nonexistent/qor_key" : "-i ~/.ssh/qor.ppk");
    if (openssh()) options += " -o BatchMode=yes";
    const auto result = run_program(connection(options) + "filename f sftp \"&dir/x.txt\" &conn;\nread f;\n",
                                    {"--client-env", "HOME=" + server().client_home});
    EXPECT_NE(result.exit_status, 0) << result.err;
    const std::string reason = openssh()
                                   ? "ERROR: Warning: Identity file /nonexistent/qor_key not accessible: No such file "
                                     "or directory.\n"
                                   : "ERROR: Unable to use key file \"~/.ssh/qor.ppk\" (unable to open file)\n";
    const auto first_error = result.err.find("ERROR:");
    EXPECT_EQ(result.err.find(reason), first_error) << result.err;
    EXPECT_TRUE(contains(result.err, "ERROR: The SFTP client ended before its prompt. Its last line was: "))
        << result.err;
    EXPECT_FALSE(contains(result.err, "did not reach its first prompt")) << result.err;
    EXPECT_FALSE(contains(result.err, "could not be started or stopped answering")) << result.err;
    EXPECT_EQ(contains(result.err, "WARNING: psftp does not expand ~ in OPTIONS"), !openssh()) << result.err;
}

// A failing statement gives its error text, naming fileref, host and path,
// the exit status 1, and no local output under its final name.
TEST_P(frontend_e2e_test, failing_statements_report_and_leave_no_output) {
    arrange("present.txt", "here\n");
    const fs::path fresh_home = local / "fresh-home";
    fs::create_directories(fresh_home / ".putty");
    // psftp without -hostkey and a fresh cache; sftp with an empty
    // known_hosts file, given first (the first -o of a keyword wins).
    std::string options_without_hostkey = server().options;
    options_without_hostkey.erase(options_without_hostkey.find(" -hostkey"));
    const fs::path empty_known_hosts = fresh_home / "known_hosts";
    write_file(empty_known_hosts, "");
    if (openssh()) options_without_hostkey = "-o UserKnownHostsFile=" + empty_known_hosts.string() + " " + server_options();
    // Another key than the server's, pinned: psftp with -hostkey, sftp in a
    // known_hosts file under the name ssh gives a server on another port.
    const std::string other_key = "AAAAC3NzaC1lZDI1NTE5AAAAIN/owt7EMft4wORZ1foyygPezUZUgE7t6tsJG97ZAsVp";
    const fs::path other_known_hosts = fresh_home / "other_known_hosts";
    write_file(other_known_hosts, "[127.0.0.1]:" + std::to_string(server().port) + " ssh-ed25519 " + other_key + "\n");
    std::string options_with_other_key = server_options();
    if (openssh()) {
        options_with_other_key = "-o UserKnownHostsFile=" + other_known_hosts.string() + " " + server_options();
    } else {
        options_with_other_key.replace(options_with_other_key.find("-hostkey ") + 9, std::string::npos,
                                       "SHA256:u7y/Ua0bJa7pk8dBaVXZhaoU5tqhQ3Q3dTGYsEbaz8Q");
    }
    const std::string output = (local / "out.txt").string();
    // Advice that works as typed: the server is not on port 22.
    const std::string host_key_advice =
        openssh() ? "ssh-keyscan -p " + std::to_string(server().port) + " 127.0.0.1 >> " + empty_known_hosts.string()
                  : "ERROR: Or name the server's key in OPTIONS: -hostkey SHA256:";
    const struct {
        const char* name;
        std::string program;
        std::string client_home;
        int exit_status;
        std::vector<std::string> messages;
    } cases[] = {
        {"missing remote file",
         "filename f sftp \"&dir/nosuch.txt\" &conn; read f to '" + output + "';",
         {},
         7,
         {"ERROR: The SFTP request failed for nosuch.txt.",
          "ERROR: READ failed to open for input (fileref F, remote path " + remote +
              "/nosuch.txt on host 127.0.0.1 as user " + server().user + ", line 3).",
          "ERROR: No such remote file (fileref F, remote path " + remote + "/nosuch.txt on host"}},
        {"missing member",
         "filename d sftp \"&dir\" dir &conn; read d(nosuch.txt) to '" + output + "';",
         {},
         7,
         {"ERROR: The SFTP request failed for nosuch.txt.", "member nosuch.txt of the remote directory " + remote,
          "ERROR: No such member in the remote directory (fileref D, member nosuch.txt"}},
        {"refused host key",
         "filename f sftp \"&dir/present.txt\" " + client_path() + "host='127.0.0.1' user='" + server().user +
             "' options='" +
             options_without_hostkey + "' wait_milliseconds=" + std::to_string(login_wait_milliseconds) +
             "; read f to '" + output + "';",
         fresh_home.string(),
         8,
         {"ERROR: Host 127.0.0.1 is not known", host_key_advice, "ERROR: READ failed to open for input"}},
        {"another host key than the one pinned",
         "filename f sftp \"&dir/present.txt\" " + client_path() + "host='127.0.0.1' user='" + server().user +
             "' options='" + options_with_other_key + "' wait_milliseconds=" +
             std::to_string(login_wait_milliseconds) + "; read f to '" + output + "';",
         {},
         8,
         {openssh() ? "replace the old key in known_hosts outside QOR (ssh-keygen -R '[127.0.0.1]:" +
                          std::to_string(server().port) + "' -f " + other_known_hosts.string() + " removes it)."
                    : "ERROR: The SFTP client ended before its prompt. Its last line was: FATAL ERROR: Host key not "
                      "in manually configured list",
          "ERROR: READ failed to open for input"}},
        {"an account the server refuses",
         "filename f sftp \"&dir/present.txt\" " + client_path() + "host='127.0.0.1' user='nobody-here' options='" +
             server_options() + "' wait_milliseconds=" + std::to_string(login_wait_milliseconds) + "; read f to '" +
             output + "';",
         {},
         8,
         {"ERROR: The SFTP client ended before its prompt. Its last line was: " +
              std::string(openssh() ? "nobody-here@127.0.0.1: Permission denied (publickey"
                                    : "FATAL ERROR: No supported authentication methods available"),
          "ERROR: READ failed to open for input"}},
        {"bad open option",
         "filename f sftp \"&dir/present.txt\" &conn; read f to '" + output + "' recfm=z;",
         {},
         1,
         {"ERROR: Option value or syntax in error at Z.", "was not run: its options were refused"}},
        {"connection refused",
         "filename f sftp \"&dir/present.txt\" " + client_path() + "host='127.0.0.1' options='-P 1' wait_milliseconds=" +
             std::to_string(login_wait_milliseconds) + "; exists f;",
         {},
         9,
         {"ERROR: Nothing on host 127.0.0.1 took the connection: the server is down or out of reach. The client's "
          "last line was: ",
          "Connection refused", "ERROR: EXISTS failed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = run(c.program, c.client_home);
        EXPECT_EQ(result.exit_status, c.exit_status) << result.err;
        for (const auto& message : c.messages) EXPECT_TRUE(contains(result.err, message)) << result.err;
        // A login that failed for a reason the client gave shows no generic line after it.
        EXPECT_FALSE(contains(result.err, "did not reach its first prompt")) << result.err;
        EXPECT_FALSE(contains(result.err, "could not be started or stopped answering")) << result.err;
        EXPECT_TRUE(result.out.empty()) << result.out;
        EXPECT_FALSE(contains(result.err, "Host memory")) << result.err;
        // Nothing under the final name, nothing half-written beside it.
        for (const auto& entry : fs::directory_iterator(local)) EXPECT_TRUE(entry.path() == fresh_home) << entry.path();
    }
}

// A new remote file gets the usual mode of a new file of the user (0666
// less the umask of qor), given to the temporary file before the rename; the
// TEMP file and the temporary file are 0600 until then.
TEST_P(frontend_e2e_test, an_uploaded_file_gets_the_usual_mode) {
    const struct {
        mode_t umask;
        fs::perms remote_mode;
    } cases[] = {
        {022, fs::perms(0644)},
        {027, fs::perms(0640)},
        {077, fs::perms(0600)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.umask);
        const std::string name = "mode-" + std::to_string(c.umask) + ".txt";
        const mode_t saved = ::umask(c.umask);  // qor inherits it
        // The default wait: against the real client no shorter one.
        const auto result = run_program(
            "filename f sftp '" + remote + "/" + name + "' " + client_path() + "host='127.0.0.1' user='" +
                server().user + "' options='" + server_options() + "';\nwrite f lines 'up';",
            {"--client-env", "HOME=" + server().client_home});
        ::umask(saved);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(read_file(remote + "/" + name), "up\n");
        EXPECT_EQ(fs::status(remote + "/" + name).permissions(), c.remote_mode);
    }
}

// A client process (psftp, sftp, or the ssh that sftp runs) with `port` on
// its command line, or 0.
pid_t client_on_port(int port) {
    const std::string nul(1, '\0');
    const std::string wanted[] = {"-P" + nul + std::to_string(port) + nul, "-oPort=" + std::to_string(port) + nul,
                                  "-oPort " + std::to_string(port) + nul, "-p" + nul + std::to_string(port) + nul};
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string command = read_file(entry.path() / "cmdline");
        if (!contains(command, "sftp") && !contains(command, "ssh")) continue;
        for (const std::string& form : wanted) {
            if (contains(command, form)) return static_cast<pid_t>(std::stoi(name));
        }
    }
    return 0;
}

// Ctrl-C while the client waits for a server that never answers: the
// client is ended, the interruption reported, nothing later runs.
TEST_P(frontend_e2e_test, an_interrupt_ends_the_client_and_exits_130) {
    // A port that takes the connection and never speaks SSH.
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);

    qor_invocation invocation;
    invocation.arguments = {"--check-leaks", "--client-env", "HOME=" + server().client_home, "-e",
                            "filename f sftp '/x/y.txt' " + client_path() + "host='127.0.0.1' options='-P " +
                                std::to_string(port) + "'; read f; echo 'not reached';"};
    invocation.time_limit_seconds = 120;
    bool sent = false;
    invocation.while_running = [&](pid_t qor) {
        if (client_on_port(port) == 0) return true;
        ::kill(qor, SIGINT);
        sent = true;
        return false;
    };
    const auto result = run_qor(invocation);
    ::close(silent);
    ASSERT_TRUE(sent) << result.err;
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 130) << result.err;
    EXPECT_TRUE(contains(result.err, "ERROR: Interrupted: the SFTP client was ended")) << result.err;
    EXPECT_FALSE(contains(result.out, "not reached")) << result.out;
    EXPECT_FALSE(contains(result.err, "Host memory")) << result.err;
    EXPECT_EQ(client_on_port(port), 0) << "a client stayed behind";
}

// A second Ctrl-C while the first is still being handled ends qor at once,
// and still nothing half made stays: no hidden output beside the local
// target, no TEMP directory with a partial download.
TEST_P(frontend_e2e_test, a_second_interrupt_ends_at_once_and_leaves_no_partial_file) {
    {
        std::ofstream(remote + "/big.bin", std::ios::binary) << "start";
        fs::resize_file(remote + "/big.bin", std::uintmax_t{1} << 30);  // sparse, and slow enough to stop midway
        server().give_to_user(remote + "/big.bin");
    }
    const fs::path temp_root = local / "tmp";
    fs::create_directories(temp_root);
    const fs::path target = local / "out.bin";
    const auto partial_download = [&] {
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(temp_root, ignored)) {
            if (entry.is_regular_file(ignored) && entry.file_size(ignored) > 0) return true;
        }
        return false;
    };
    qor_invocation invocation;
    invocation.arguments = {"--client-env", "HOME=" + server().client_home, "-e",
                            connection(server_options()) + "filename f sftp \"&dir/big.bin\" &conn recfm=s;\n" +
                                "read f to '" + target.string() + "';\necho 'not reached';"};
    invocation.environment = {{"TMPDIR", temp_root.string()}};
    invocation.time_limit_seconds = 120;
    bool sent = false;
    invocation.while_running = [&](pid_t qor) {
        if (!partial_download()) return true;
        // Two signals of different kinds are both delivered (two of one kind
        // may merge): the second arrives while the first is being handled.
        ::kill(qor, SIGINT);
        ::kill(qor, SIGTERM);
        sent = true;
        return false;
    };
    const auto result = run_qor(invocation);
    ASSERT_TRUE(sent) << "the download never began\n" << result.err;
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 130) << result.err;
    EXPECT_FALSE(contains(result.out, "not reached")) << result.out << "\n" << result.err;
    std::vector<std::string> left;
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(local, ignored)) {
        if (entry.path() != temp_root) left.push_back(entry.path().string());
    }
    EXPECT_TRUE(left.empty()) << left.front();
}

// A WRITE that fails part-way (a record US-ASCII cannot hold) sends the
// server nothing: the remote file keeps its bytes and nothing is left
// beside it.
// The size of the first file in `directory` whose name holds `part`; -1 when none.
long long size_of_file_with(const fs::path& directory, const std::string& part) {
    std::error_code error;
    for (fs::directory_iterator entry(directory, error), end; !error && entry != end; entry.increment(error)) {
        if (entry->path().filename().string().find(part) == std::string::npos) continue;
        const auto size = fs::file_size(entry->path(), error);
        return error ? -1 : static_cast<long long>(size);
    }
    return -1;
}

// Ctrl-C in the middle of an upload and of a download, the server's answers
// slowed by a relay so that the transfer is under way: one Interrupted line,
// and for the upload only the line that names its partial copy; nothing
// that reads as a login failure or a failed request.
TEST_P(frontend_e2e_test, an_interrupt_during_a_transfer_says_so_in_one_line) {
    write_file(local / "up.bin", std::string(32 * 1024 * 1024, 'u'));
    arrange("down.bin", std::string(8 * 1024 * 1024, 'd'));
    slow_relay relay(server().port, 1024, std::chrono::milliseconds(50));
    ASSERT_NE(relay.port(), 0);
    std::string options = server_options();
    const std::string server_port = "-P " + std::to_string(server().port);
    options.replace(options.find(server_port), server_port.size(), "-P " + std::to_string(relay.port()));
    if (openssh()) options += " -o HostKeyAlias=[127.0.0.1]:" + std::to_string(server().port);
    const fs::path temp_root = local / "tmp";
    fs::create_directories(temp_root);

    const struct {
        const char* title;
        std::string statement;
        bool upload;
    } cases[] = {
        {"upload", "filename f sftp \"&dir/up.bin\" recfm=s &conn;\nwrite f from '" + (local / "up.bin").string() + "';",
         true},
        {"download", "filename f sftp \"&dir/down.bin\" recfm=s &conn;\nread f to '" + (local / "down.out").string() + "';",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        qor_invocation invocation;
        invocation.arguments = {"--client-env", "HOME=" + server().client_home, "-e",
                                connection(options) + c.statement + "\necho 'not reached';"};
        invocation.environment = {{"TMPDIR", temp_root.string()}};
        invocation.time_limit_seconds = 240;
        bool sent = false;
        invocation.while_running = [&](pid_t qor) {
            // Under way: the remote temporary name, or the TEMP file, holds bytes.
            long long moved = -1;
            if (c.upload) {
                moved = size_of_file_with(remote, ".qor-");
            } else {
                std::error_code error;
                for (fs::directory_iterator entry(temp_root, error), end; !error && entry != end;
                     entry.increment(error))
                    moved = std::max(moved, size_of_file_with(entry->path(), "temp"));
            }
            if (moved <= 0) return true;
            ::kill(qor, SIGINT);
            sent = true;
            return false;
        };
        const auto result = run_qor(invocation);
        ASSERT_TRUE(sent) << result.err;
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_status, 130) << result.err;
        EXPECT_FALSE(contains(result.out, "not reached")) << result.out;
        auto count_of = [&](const std::string& part) {
            std::size_t count = 0;
            for (auto at = result.err.find(part); at != std::string::npos; at = result.err.find(part, at + 1)) ++count;
            return count;
        };
        EXPECT_EQ(count_of("ERROR:"), 1u) << result.err;
        EXPECT_EQ(count_of("The upload did not finish"), c.upload ? 1u : 0u) << result.err;
        EXPECT_TRUE(contains(result.err, "\nERROR: Interrupted: the SFTP client was ended and the statement that "
                                         "was running did not finish.\n"))
            << result.err;
        EXPECT_EQ(contains(result.err, "WARNING: The upload did not finish; a partial copy may remain on the server as "
                                       "\".up.bin.qor-"),
                  c.upload)
            << result.err;
        EXPECT_FALSE(contains(result.err, "ended before its prompt")) << result.err;
        EXPECT_FALSE(contains(result.err, "failed")) << result.err;
    }
}

TEST_P(frontend_e2e_test, a_write_that_fails_part_way_leaves_the_remote_file_unchanged) {
    arrange("kept.txt", "old\n");
    const fs::path lines = local / "lines.txt";
    write_file(lines, "new1\nnew2\ncaf\xc3\xa9\nnew4\n");
    const auto result = run("filename f sftp \"&dir/kept.txt\" &conn encoding='us-ascii';\nwrite f from '" +
                            lines.string() + "';");
    EXPECT_EQ(result.exit_status, 1) << result.err;
    EXPECT_TRUE(contains(result.err, "nothing was uploaded and the remote file \"kept.txt\" is unchanged"))
        << result.err;
    std::ifstream remote_file(remote + "/kept.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(remote_file), {}), "old\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(remote), {}), 1);
}

// With the disk of the TEMP files full (a tiny tmpfs, so as root only), a
// file of an MGET input that the server delivers but the client cannot
// store fails the READ: no file of the input is skipped for a local fault,
// and no local output is left.
TEST_P(frontend_e2e_test, an_mget_file_that_the_full_temp_disk_cannot_hold_fails_the_read) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    arrange("small.txt", "s1\n");
    std::string lines;
    for (int i = 0; i < 16384; ++i) lines += "a line of sixty-four bytes that fills the disk of TEMP files.\n";
    arrange("big.txt", lines);  // 1 MiB
    const fs::path temp_root = local / "tmp";
    fs::create_directories(temp_root);
    if (::mount("tmpfs", temp_root.c_str(), "tmpfs", 0, "size=256k,mode=1777") != 0)
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    struct unmount_at_end {
        fs::path where;
        ~unmount_at_end() { ::umount2(where.c_str(), MNT_DETACH); }
    } unmount{temp_root};

    qor_invocation invocation;
    invocation.arguments = {"--client-env", "HOME=" + server().client_home, "-e",
                            connection(server_options()) +
                                "filename m sftp ('small.txt' 'big.txt') mget cd=\"&dir\" &conn;\n"
                                "read m to '" + (local / "out.txt").string() + "';"};
    invocation.environment = {{"TMPDIR", temp_root.string()}};
    const auto result = run_qor(invocation);
    EXPECT_EQ(result.exit_status, 1) << result.err;
    EXPECT_TRUE(contains(result.err, "\"big.txt\" could not be stored in the TEMP file")) << result.err;
    EXPECT_FALSE(contains(result.err, "is skipped")) << result.err;
    EXPECT_FALSE(fs::exists(local / "out.txt"));
}

// READ TO DIRECTORY with a member the server will not give out: the others
// are written, the refused one leaves nothing, and the count names it.
TEST_P(frontend_e2e_test, to_directory_counts_a_member_the_server_refuses) {
    if (server().user == "root") GTEST_SKIP() << "logged in as root: permissions do not bind";
    arrange("a.txt", "alpha\n");
    arrange("closed.txt", "secret\n");
    arrange("z.txt", "zed\n");
    fs::permissions(remote + "/closed.txt", fs::perms::none);
    const fs::path out = local / "out";
    const auto result = run("filename d sftp \"&dir\" dir &conn;\nread d to directory '" + out.string() + "' recfm=s;");
    EXPECT_EQ(result.exit_status, 1) << result.err;
    EXPECT_TRUE(contains(result.err, "NOTE: 2 files were read from fileref D into " + out.string() +
                                         "; 1 member failed (closed.txt).\n"))
        << result.err;
    EXPECT_EQ(read_file(out / "a.txt"), "alpha\n");
    EXPECT_EQ(read_file(out / "z.txt"), "zed\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(out), {}), 2);
}

// A download on a terminal, through a slow link: the progress line shows
// the remote file's size.
TEST_P(frontend_e2e_test, a_download_on_a_terminal_shows_its_total) {
    arrange("down.bin", std::string(320'000, 'd'));
    slow_relay relay(server().port, 4096, std::chrono::milliseconds(50));
    ASSERT_NE(relay.port(), 0);
    std::string options = server_options();
    const std::string server_port = "-P " + std::to_string(server().port);
    options.replace(options.find(server_port), server_port.size(), "-P " + std::to_string(relay.port()));
    if (openssh()) options += " -o HostKeyAlias=[127.0.0.1]:" + std::to_string(server().port);
    terminal_capture terminal;
    ASSERT_TRUE(terminal.ready());
    qor_invocation invocation;
    invocation.arguments = {"--client-env", "HOME=" + server().client_home, "-e",
                            connection(options) + "filename f sftp \"&dir/down.bin\" recfm=s &conn;\nread f to '" +
                                (local / "down.bin").string() + "';"};
    invocation.descriptors = {{2, terminal.follower()}};
    invocation.time_limit_seconds = 240;
    invocation.while_running = [&terminal](pid_t) {
        terminal.drain();
        return true;
    };
    const auto result = run_qor(invocation);
    terminal.drain();
    EXPECT_EQ(result.exit_status, 0) << terminal.text();
    EXPECT_TRUE(contains(terminal.text(), "\r\033[KF: downloading: ")) << terminal.text();
    EXPECT_TRUE(contains(terminal.text(), " of 320.0 KB (")) << terminal.text();
    EXPECT_EQ(read_file(local / "down.bin"), std::string(320'000, 'd'));
}

// -q leaves warnings and errors, -v adds each client started and each
// command sent to it (with psftp a password masked), --log keeps every line
// with its time stamp whatever the screen shows: with the real client.
TEST_P(frontend_e2e_test, quiet_verbose_and_logged_runs_show_what_they_promise) {
    arrange("a.txt", "hello\n");
    // psftp logs in with its key; the password is only there to be hidden.
    const std::string options = server_options() + (openssh() ? "" : " -pw S3CR3T");
    const std::string program = connection(options) +
                                "filename f sftp \"&dir/a.txt\" &conn;\nread f;\n"
                                "filename g sftp \"&dir/missing.txt\" &conn;\nread g;\n";
    const std::string log = (local / "qor.log").string();
    const struct {
        const char* flag;
        bool notes;
        bool commands;
    } cases[] = {{"-q", false, false}, {"-v", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flag);
        std::filesystem::remove(log);
        const auto result =
            run_program(program, {c.flag, "--log", log, "--client-env", "HOME=" + server().client_home});
        EXPECT_EQ(result.exit_status, 7) << result.err;
        EXPECT_EQ(result.out, "hello\n");
        EXPECT_TRUE(contains(result.err, "ERROR: READ failed to open for input (fileref G")) << result.err;
        EXPECT_EQ(contains(result.err, "NOTE:"), c.notes) << result.err;
        // The program that ran, not the name the command line gives it (psftp.exe).
        EXPECT_EQ(contains(result.err, std::string("\nSTARTED: /usr/bin/") + (openssh() ? "sftp " : "psftp ")),
                  c.commands)
            << result.err;
        EXPECT_EQ(contains(result.err, "\nSENT: get \"a.txt\" "), c.commands) << result.err;
        const std::string logged = read_file(log);
        EXPECT_TRUE(contains(logged, " NOTE: Fileref F was assigned")) << logged;
        EXPECT_TRUE(contains(logged, " ERROR: READ failed to open for input (fileref G")) << logged;
        EXPECT_EQ(contains(logged, " SENT: get \"a.txt\" "), c.commands) << logged;
        for (const std::string& text : {result.err, logged}) EXPECT_FALSE(contains(text, "S3CR3T")) << text;
    }
}

// The program --help shows for this test's client, its lines joined; empty
// when the help has none.
std::string help_example(const std::string& help, bool openssh) {
    const std::string heading = openssh ? "A program with OpenSSH's sftp" : "A program with PuTTY's psftp";
    auto at = help.find(heading);
    if (at == std::string::npos) return {};
    at = help.find('\n', at);
    std::string program;
    // Its lines are indented; a line that is not ends it.
    for (int lines = 0; at != std::string::npos && lines < 50 && help.compare(at + 1, 2, "  ") == 0; ++lines) {
        const auto end = help.find('\n', at + 1);
        program += help.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1) + "\n";
        at = end;
    }
    return program;
}

// The help's program for each client, run as it is written with only the
// server, account, options and directories of this test put in: it works.
TEST_P(frontend_e2e_test, the_help_s_example_program_works_as_written) {
    const auto help = run_qor({{"--help"}, {}, "", 60, {}});
    ASSERT_EQ(help.exit_status, 0);
    std::string program = help_example(help.out, openssh());
    ASSERT_TRUE(contains(program, "read sales to 'sales.csv';")) << help.out;
    const auto replace_all = [&program](const std::string& from, const std::string& to) {
        for (auto at = program.find(from); at != std::string::npos; at = program.find(from, at + to.size()))
            program.replace(at, from.size(), to);
    };
    replace_all("sftp.example.com", "127.0.0.1");
    replace_all("user='ann'", "user='" + server().user + "'");
    replace_all("'/data/", "'" + remote + "/");
    replace_all("to '", "to '" + local.string() + "/");
    replace_all("from '", "from '" + local.string() + "/");
    program = std::regex_replace(program, std::regex("options='[^']*'"), "options='" + server_options() + "'");

    // Wide CSV lines with CR LF ends: only a byte copy brings them back as they are.
    std::string sales;
    for (int row = 0; row < 20; ++row) sales += std::string(500, static_cast<char>('a' + row)) + ";1\r\n";
    arrange("sales.csv", sales);
    write_file(local / "report.txt", "total;42\nrows;20\n");
    const auto result = run_program(program, {"--client-env", "HOME=" + server().client_home});
    EXPECT_EQ(result.exit_status, 0) << program << result.err;
    EXPECT_FALSE(contains(result.err, "WARNING")) << result.err;
    EXPECT_EQ(read_file(local / "sales.csv"), sales);
    // The sftp program also sends a report back.
    if (openssh()) {
        EXPECT_EQ(read_file(remote + "/report.txt"), "total;42\nrows;20\n");
    }
}

INSTANTIATE_TEST_SUITE_P(clients, frontend_e2e_test, ::testing::Values(client_kind::psftp, client_kind::openssh),
                         client_param_name);

}  // namespace
}  // namespace qor_test
