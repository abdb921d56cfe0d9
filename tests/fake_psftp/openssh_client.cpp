// The stand-in as OpenSSH's sftp: its command line, its login texts, its
// prompt and its line editor's echo.
#include "tests/fake_psftp/openssh_client.h"

#include <algorithm>
#include <fstream>
#include <string>

#include "tests/fake_psftp/canned_replies.h"
#include "tests/fake_psftp/connection_loss.h"
#include "tests/fake_psftp/input_lines.h"
#include "tests/fake_psftp/openssh_session.h"
#include "tests/fake_psftp/prompt_loop.h"
#include "tests/fake_psftp/remote_tree.h"
#include "tests/fake_psftp/terminal_output.h"

namespace fake_psftp {

namespace {

constexpr const char* prompt = "sftp> ";
// Exit status for every failed login, refused client or unopenable batch file, and the status
// given when the connection is lost.
constexpr int failed_login = 255;
// Shown in both the unknown-key and the changed-key texts.
constexpr const char* fake_fingerprint = "SHA256:c3RhbmQtaW4gaG9zdCBrZXkgZm9yIHRoZSB0ZXN0cw";

// Filled only from -o options and -b, and read only by logged_in.
struct ssh_settings {
    bool strict = false;      // StrictHostKeyChecking=yes
    bool batch_mode = false;  // BatchMode=yes: never a question
};

// Compares the last path component: "/usr/bin/sftp" matches "sftp", "sftp2" does not; a null path
// counts as "".
bool base_name_is(const char* path, const std::string& wanted) {
    const std::string text = path != nullptr ? path : "";
    const std::size_t slash = text.rfind('/');
    return (slash == std::string::npos ? text : text.substr(slash + 1)) == wanted;
}

// "-o Keyword=value": the first setting of a keyword wins, as in ssh.
void take_ssh_option(const std::string& option, ssh_settings& ssh, std::vector<std::string>& seen) {
    const std::size_t equals = option.find('=');
    if (equals == std::string::npos) return;
    std::string keyword = option.substr(0, equals);
    // Only the keyword is lowercased, so "BatchMode" and "batchmode" are one keyword, but a value
    // of "Yes" does not count as yes.
    std::transform(keyword.begin(), keyword.end(), keyword.begin(), [](unsigned char c) { return std::tolower(c); });
    // A repeated keyword is ignored: "-o BatchMode=no -o BatchMode=yes" leaves batch_mode false.
    if (std::find(seen.begin(), seen.end(), keyword) != seen.end()) return;
    seen.push_back(keyword);
    const std::string value = option.substr(equals + 1);
    if (keyword == "stricthostkeychecking") ssh.strict = value == "yes";
    if (keyword == "batchmode") ssh.batch_mode = value == "yes";
}

// sftp's options; false (after its message) for one it does not know.
bool read_arguments(int argc, char** argv, settings& options, ssh_settings& ssh) {
    std::vector<std::string> seen;
    bool options_ended = false;  // after "--" every word is the destination
    // Only the first destination counts. rfind splits "a@b@h" into user "a@b" and host "h", and a
    // word with no '@' sets the user to "".
    const auto take_destination = [&options](const std::string& word) {
        if (!options.host.empty()) return;
        const std::size_t at_sign = word.rfind('@');
        options.user = at_sign == std::string::npos ? "" : word.substr(0, at_sign);
        options.host = at_sign == std::string::npos ? word : word.substr(at_sign + 1);
    };
    for (int at = 1; at < argc; ++at) {
        const std::string word = argv[at];
        // An option that needs a value but comes last fails this test and falls to the
        // unknown-option branch, so a trailing "-P" prints "unknown option -- P".
        const bool has_value = at + 1 < argc;
        if (options_ended) {
            take_destination(word);
        } else if (word == "--") {
            options_ended = true;
        } else if (word == "-P" && has_value) {
            options.port = argv[++at];
        } else if (word == "-o" && has_value) {
            take_ssh_option(argv[++at], ssh, seen);
        } else if (word == "-b" && has_value) {
            options.batch_file = argv[++at];
        } else if ((word == "-i" || word == "-F" || word == "-B" || word == "-R" || word == "-l" || word == "-J") &&
                   has_value) {
            // These options' values are skipped; -l is among them, so the user comes only from the
            // destination.
            ++at;
        } else if (word == "-q" || word == "-v" || word == "-C" || word == "-4" || word == "-6" || word == "-p") {
        } else if (!word.empty() && word[0] == '-') {
            // Names the option without its leading dash.
            std::printf("unknown option -- %s\nusage: sftp [-46AaCfNpqrv] [-B buffer_size] [-b batchfile] ...\n",
                        word.substr(1).c_str());
            return false;
        } else {
            take_destination(word);
        }
    }
    // -b runs without questions, as BatchMode=yes.
    if (!options.batch_file.empty()) ssh.batch_mode = true;
    return true;
}

void closed(terminal_output& out) {
    // Written with an explicit CR LF, as are most of the login texts.
    out.print("Connection closed\r\n");
    out.flush();
}

// "[host]:port" as ssh names a server on another port.
std::string known_name(const settings& options) {
    // The port is compared as text: host "h" with port "2222" gives "[h]:2222", and "22" gives
    // plain "h".
    return options.port == "22" ? options.host : "[" + options.host + "]:" + options.port;
}

// The login up to "Connected to"; false when it cannot go on.
bool logged_in(const settings& options, const ssh_settings& ssh, terminal_output& out, line_reader& input) {
    if (options.unknown_host) {
        out.print("ssh: Could not resolve hostname " + options.host + ": Name or service not known\r\n");
        closed(out);
        return false;
    }
    if (options.changed_host_key) {
        out.print(
            "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\r\n"
            "@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\r\n"
            "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\r\n"
            "IT IS POSSIBLE THAT SOMEONE IS DOING SOMETHING NASTY!\r\n"
            "The fingerprint for the ED25519 key sent by the remote host is\n" +
            std::string(fake_fingerprint) + ".\r\nHost key for " + known_name(options) +
            " has changed and you have requested strict checking.\r\nHost key verification failed.\r\n");
        closed(out);
        return false;
    }
    if (options.refuse_host_key) {
        // Strict checking or batch mode refuses an uncached key without asking.
        if (ssh.strict || ssh.batch_mode) {
            out.print("No ED25519 host key is known for " + known_name(options) +
                      " and you have requested strict checking.\r\nHost key verification failed.\r\n");
            closed(out);
            return false;
        }
        out.print("\rThe authenticity of host '" + known_name(options) + "' can't be established.\n"
                  "ED25519 key fingerprint is " + fake_fingerprint +
                  ".\nAre you sure you want to continue connecting (yes/no/[fingerprint])? ");
        out.flush();
        std::string answer;
        // Only the exact word "yes" goes on; "y", any other answer or the end of input fails.
        if (!input.next(&answer) || answer != "yes") {
            out.print("Host key verification failed.\r\n");
            closed(out);
            return false;
        }
    }
    if (options.ask_password) {
        const std::string who = options.user + "@" + options.host;
        bool accepted = false;
        // At most three prompts. In batch mode the loop never runs, so the login fails without a
        // prompt. With no accepted password set, no answer is accepted, and the end of input stops
        // the loop early.
        for (int attempt = 0; attempt < 3 && !ssh.batch_mode && !accepted; ++attempt) {
            out.print("\r" + who + "'s password: ");
            out.flush();
            std::string answer;
            if (!input.next(&answer)) break;
            out.print("\n");
            accepted = !options.accepted_password.empty() && answer == options.accepted_password;
            if (!accepted) out.print("Permission denied, please try again.\r\n");
        }
        if (!accepted) {
            out.print(who + ": Permission denied (password).\r\n");
            closed(out);
            return false;
        }
    }
    // Plain LF here, unlike the CR LF texts before it.
    out.print("Connected to " + options.host + ".\n");
    return true;
}

// Every batch line is echoed after the prompt, then run. A quit or the end of the file gives 0 and
// the first failing command gives 1; a CR at a line's end is kept, as getline leaves it.
int run_batch(const settings& options, terminal_output& out, openssh_session& session) {
    std::ifstream batch(options.batch_file, std::ios::binary);
    if (!batch) {
        out.print("No such file or directory (" + options.batch_file + ").\r\n");
        out.flush();
        return failed_login;
    }
    std::string line;
    while (std::getline(batch, line)) {
        out.print(std::string(prompt) + line + "\n");
        const bool ok = session.run(line);
        out.flush();
        if (session.quit_requested()) return 0;
        if (!ok) return 1;
    }
    return 0;
}

}  // namespace

bool speaks_openssh(const char* program) { return base_name_is(program, "sftp"); }

int run_openssh(int argc, char** argv, settings& options) {
    terminal_output out(options);
    // The line editor ends a line at CR as at LF.
    line_reader input(options, true);
    // The delays come before the arguments are read, so even a usage error is late.
    pause_ms(options.start_delay_ms);
    busy_ms(options.busy_start_ms);
    ssh_settings ssh;
    // May set the port, host and user over those already in `options`.
    if (!read_arguments(argc, argv, options, ssh)) return 1;
    if (options.root.empty()) {
        out.print("FAKE_PSFTP_ROOT is not set\n");
        out.flush();
        return 1;
    }
    if (options.host.empty()) {
        out.print("usage: sftp [-46AaCfNpqrv] [-B buffer_size] [-b batchfile] ... destination\n");
        out.flush();
        return 1;
    }
    // A client beyond the limit exits before any login text.
    if (options.refused_as_too_many) {
        out.print("Connection closed\r\n");
        out.flush();
        return failed_login;
    }
    if (!logged_in(options, ssh, out, input)) return failed_login;
    remote_tree tree(options);
    openssh_session session(options, out, tree);
    // A batch run uses no canned replies and sets no watch for connection loss.
    if (!options.batch_file.empty()) return run_batch(options, out, session);

    canned_replies canned(options.canned_file);
    // ssh ends with its connection; sftp says so from its SIGCHLD handler and
    // stays at its prompt, and a command finds the pipe to ssh broken.
    static const connection_loss_words loss{
        "Connection to " + options.host + " closed by remote host.\r\n\rConnection closed.  \n", false,
        "Couldn't send packet: Broken pipe\r\n", failed_login};
    // The words are built from the host the first time this line runs; being static, they last for
    // the rest of the process.
    watch_for_connection_loss(loss);
    // The line editor echoes what it reads and shows the end of input, and
    // sftp quits.
    return answer_at_prompt(options, out, input, canned, session, {prompt, "^D\n", true, 1});
}

}  // namespace fake_psftp
