// fake_psftp: a stand-in for PuTTY's psftp 0.78 that the tests drive. It
// serves a local directory as the remote side and prints what psftp prints
// against an OpenSSH server (prompt "psftp> ", "Remote directory is now /x",
// the long listing, the transfer lines and the error texts), so that every
// reply shape can be produced exactly and deterministically.
//
// Command line, as psftp's: [-P port] [-l user] [-i key] [-hostkey fp]
// [-pw password] [-pwfile file] [-b file] [-bc] [-be] [-batch] [-v] [user@]host.
// Commands: cd, pwd, ls/dir [path or pattern], get [-r] [--] R [L],
// put [-r] [--] L [R], mkdir D..., rm/del NAME..., mv/ren SOURCE... TARGET,
// chmod OCTAL NAME..., quit/bye/exit. Words are read with
// psftp's quoting ("" stands for one quote, inside quotes or out).
//
// Switches (environment variables):
//   FAKE_PSFTP_ROOT              local directory that stands for the remote "/" (required)
//   FAKE_PSFTP_START_DIR         remote working directory at login (default "/")
//   FAKE_PSFTP_LOG               file to which every line read is appended, byte for byte
//   FAKE_PSFTP_LAUNCH_LOG        file to which each run's arguments are appended, one line per run
//   FAKE_PSFTP_CHUNKS            "5,7,...": write each reply in pieces of these sizes (the last
//                                repeats; sizes count bytes before the terminal's LF -> CR LF)
//   FAKE_PSFTP_CHUNK_DELAY_MS    sleep between those pieces
//   FAKE_PSFTP_START_DELAY_MS    sleep before printing anything
//   FAKE_PSFTP_BUSY_START_MS     use the CPU before printing anything (a login that works silently)
//   FAKE_PSFTP_TRANSFER_DELAY_MS sleep between a transfer's start line (written at once) and its end
//   FAKE_PSFTP_GET_DELAYS        "NAME:MS,NAME:MS,...": a get of a remote file whose last name is NAME
//                                takes MS milliseconds more, after its start line (files fetched at once
//                                then end in another order than they began)
//   FAKE_PSFTP_LOCAL_FULL        NAME: a get of a remote file whose last name is NAME finds the local
//                                disk full once it has begun (the client's own words for it)
//   FAKE_PSFTP_ASK_PASSWORD      "1": ask "user@host's password: " before logging in
//   FAKE_PSFTP_PASSWORD          the password that is accepted (none when unset)
//   FAKE_PSFTP_REFUSE_HOST_KEY   "1": the host key is not cached (with -batch: fatal, exit 1;
//                                else "Store key in cache? ..." and wait for y/n)
//   FAKE_PSFTP_UNKNOWN_HOST      "1": "ssh_init: Name or service not known", exit 1
//   FAKE_PSFTP_CHANGED_HOST_KEY  "1": (as sftp only) the server's key differs from the known one
//   FAKE_PSFTP_SILENT            "PREFIX:MS": before answering a command beginning with PREFIX,
//                                say nothing for MS milliseconds (a reply that is late to begin)
//   FAKE_PSFTP_BUSY              "PREFIX:MS": the same, using the CPU all the while (a server
//                                slow to answer while the client works); wins over SILENT
//   FAKE_PSFTP_DIE               "PREFIX:N[:STATUS]": on the first command beginning with PREFIX, write
//                                the first N bytes of its reply (prompt included) and exit with
//                                STATUS (default 1)
//   FAKE_PSFTP_DIE_ONCE          FILE: FAKE_PSFTP_DIE holds only for a client started while FILE does
//                                not exist; that client makes FILE (the clients started after it live)
//   FAKE_PSFTP_DIE_FIRST         FILE: FAKE_PSFTP_DIE holds only for the first client to reach its command
//                                (it makes FILE then); every other client answers that command as usual
//   FAKE_PSFTP_CLIENT_LIMIT      "DIR:N": each client takes a number (a file it makes in DIR); those after
//                                the first N are refused before their prompt as a server refuses logins
//                                beyond its limit ("Server unexpectedly closed network connection", exit 1)
//   FAKE_PSFTP_ECHO_TYPED        "1": echo every piece of input at once as it is read, as a terminal
//                                echoes what is typed while its echo is on (sftp's line editor leaves
//                                it on in the moment after its prompt); lines are answered as usual
//   FAKE_PSFTP_CANNED            file of replies given byte for byte (see canned_replies.h)
//   FAKE_PSFTP_ECHO              "1": echo each command line after the prompt, as a terminal with
//                                echo on would
//   FAKE_PSFTP_REPORT_TERMINAL   "1": first print one line describing the terminal it runs on
//   FAKE_PSFTP_OTHER_DEVICE      a remote directory that stands for another file system: a rename
//                                into or out of it fails ("failure"), as across devices
//   FAKE_PSFTP_USER, FAKE_PSFTP_GROUP  owner and group shown in listings (default user, group)
//   FAKE_PSFTP_SORT_LIMIT        a listing of more names is printed unsorted after psftp's notice
//                                "Directory is too large to sort; ..." (default 50000)
//   FAKE_PSFTP_IDLE_WORDS        what SIGUSR1 makes the client print instead (and it stays)
//   FAKE_PSFTP_STAY_AT_END       "1": the end of its input does not end the client, as OpenSSH's sftp
//                                at times does not quit on it: only "quit" (or a signal) does
// Signals (connection_loss.h): SIGUSR1, the connection closes and the client says so at
// once; SIGUSR2, it is gone and the next command finds out.
// Everything is written with "\n": under a pseudo-terminal the terminal makes
// it CR LF, as with the real client. Canned replies go out raw.
//
// Run under the name "sftp" (a link), the stand-in speaks as OpenSSH's sftp
// instead (openssh_client.h).
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "tests/fake_psftp/canned_replies.h"
#include "tests/fake_psftp/commands.h"
#include "tests/fake_psftp/connection_loss.h"
#include "tests/fake_psftp/fake_settings.h"
#include "tests/fake_psftp/input_lines.h"
#include "tests/fake_psftp/openssh_client.h"
#include "tests/fake_psftp/prompt_loop.h"
#include "tests/fake_psftp/remote_tree.h"
#include "tests/fake_psftp/terminal_output.h"

namespace fake_psftp {
namespace {

constexpr const char* prompt = "psftp> ";
constexpr const char* fake_fingerprint = "ssh-ed25519 255 SHA256:c3RhbmQtaW4gaG9zdCBrZXkgZm9yIHRoZSB0ZXN0cw";

// An empty switch counts as unset (the tests' helper clears switches so).
std::string variable(const char* name, const char* otherwise = "") {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : otherwise;
}

long number(const char* name) { return std::strtol(variable(name, "0").c_str(), nullptr, 10); }

bool flag(const char* name) { return variable(name) == "1"; }

void read_environment(settings& options) {
    options.root = variable("FAKE_PSFTP_ROOT");
    options.start_directory = variable("FAKE_PSFTP_START_DIR", "/");
    options.command_log = variable("FAKE_PSFTP_LOG");
    options.launch_log = variable("FAKE_PSFTP_LAUNCH_LOG");
    const std::string chunks = variable("FAKE_PSFTP_CHUNKS");
    for (std::size_t at = 0; at < chunks.size();) {
        std::size_t comma = chunks.find(',', at);
        if (comma == std::string::npos) comma = chunks.size();
        const long size = std::strtol(chunks.substr(at, comma - at).c_str(), nullptr, 10);
        if (size > 0) options.chunk_sizes.push_back(size);
        at = comma + 1;
    }
    options.chunk_delay_ms = number("FAKE_PSFTP_CHUNK_DELAY_MS");
    options.start_delay_ms = number("FAKE_PSFTP_START_DELAY_MS");
    options.busy_start_ms = number("FAKE_PSFTP_BUSY_START_MS");
    options.idle_words = variable("FAKE_PSFTP_IDLE_WORDS");
    options.stays_at_end_of_input = variable("FAKE_PSFTP_STAY_AT_END") == "1";
    options.transfer_delay_ms = number("FAKE_PSFTP_TRANSFER_DELAY_MS");
    options.local_full_name = variable("FAKE_PSFTP_LOCAL_FULL");
    const std::string delays = variable("FAKE_PSFTP_GET_DELAYS");
    for (std::size_t at = 0; at < delays.size();) {
        std::size_t comma = delays.find(',', at);
        if (comma == std::string::npos) comma = delays.size();
        const std::string item = delays.substr(at, comma - at);
        if (const std::size_t colon = item.rfind(':'); colon != std::string::npos) {
            options.get_delays.emplace_back(item.substr(0, colon),
                                            std::strtol(item.substr(colon + 1).c_str(), nullptr, 10));
        }
        at = comma + 1;
    }
    options.die_first = variable("FAKE_PSFTP_DIE_FIRST");
    if (const std::string limit = variable("FAKE_PSFTP_CLIENT_LIMIT"); !limit.empty()) {
        const std::size_t colon = limit.rfind(':');
        const long most = std::strtol(limit.substr(colon + 1).c_str(), nullptr, 10);
        const std::string directory = limit.substr(0, colon);
        // The first number whose file this client makes is its own (bounded).
        long number = 1;
        for (; number <= 1000; ++number) {
            const std::string name = directory + "/client-" + std::to_string(number);
            const int made = ::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
            if (made >= 0) {
                ::close(made);
                break;
            }
        }
        options.refused_as_too_many = number > most;
    }
    options.ask_password = flag("FAKE_PSFTP_ASK_PASSWORD");
    options.accepted_password = variable("FAKE_PSFTP_PASSWORD");
    options.refuse_host_key = flag("FAKE_PSFTP_REFUSE_HOST_KEY");
    options.unknown_host = flag("FAKE_PSFTP_UNKNOWN_HOST");
    options.changed_host_key = flag("FAKE_PSFTP_CHANGED_HOST_KEY");
    std::string die = variable("FAKE_PSFTP_DIE");
    // "PREFIX:N" or "PREFIX:N:STATUS"; the prefix may hold colons itself.
    const std::size_t last = die.rfind(':');
    if (last != std::string::npos && last > 0) {
        const std::size_t before = die.rfind(':', last - 1);
        if (before != std::string::npos && die.find_first_not_of("0123456789", before + 1) == last) {
            options.die_status = static_cast<int>(std::strtol(die.substr(last + 1).c_str(), nullptr, 10));
            die.resize(last);
        }
    }
    if (const std::size_t colon = die.rfind(':'); colon != std::string::npos) {
        options.die_prefix = die.substr(0, colon);
        options.die_bytes = std::strtol(die.substr(colon + 1).c_str(), nullptr, 10);
    }
    if (const std::string once = variable("FAKE_PSFTP_DIE_ONCE"); !once.empty() && !options.die_prefix.empty()) {
        if (::access(once.c_str(), F_OK) == 0)
            options.die_prefix.clear();
        else
            std::ofstream(once) << "died\n";
    }
    options.silent_busy = variable("FAKE_PSFTP_BUSY").size() > 0;
    const std::string silent = options.silent_busy ? variable("FAKE_PSFTP_BUSY") : variable("FAKE_PSFTP_SILENT");
    if (const std::size_t colon = silent.rfind(':'); colon != std::string::npos) {
        options.silent_prefix = silent.substr(0, colon);
        options.silent_ms = std::strtol(silent.substr(colon + 1).c_str(), nullptr, 10);
    }
    options.echo_typed = flag("FAKE_PSFTP_ECHO_TYPED");
    options.canned_file = variable("FAKE_PSFTP_CANNED");
    options.echo_commands = flag("FAKE_PSFTP_ECHO");
    options.report_terminal = flag("FAKE_PSFTP_REPORT_TERMINAL");
    options.other_device = variable("FAKE_PSFTP_OTHER_DEVICE");
    options.sort_limit = std::strtol(variable("FAKE_PSFTP_SORT_LIMIT", "50000").c_str(), nullptr, 10);
    options.owner = variable("FAKE_PSFTP_USER", "user");
    options.group = variable("FAKE_PSFTP_GROUP", "group");
}

// The first line of a file, as psftp's -pwfile reads a password; "" when
// the file cannot be read.
std::string first_line_of(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::string line;
    std::getline(file, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// psftp's options; false (after its message) for one it does not know.
bool read_arguments(int argc, char** argv, settings& options) {
    for (int at = 1; at < argc; ++at) {
        const std::string word = argv[at];
        const bool has_value = at + 1 < argc;
        if (word == "-P" && has_value)
            options.port = argv[++at];
        else if (word == "-l" && has_value)
            options.user = argv[++at];
        else if (word == "-pw" && has_value)
            options.password = argv[++at];
        else if (word == "-pwfile" && has_value)
            options.password = first_line_of(argv[++at]);
        else if (word == "-b" && has_value)
            options.batch_file = argv[++at];
        else if ((word == "-i" || word == "-hostkey") && has_value)
            ++at;
        else if (word == "-batch")
            options.batch_prompts_off = true;
        else if (word == "-be")
            options.batch_keeps_going = true;
        else if (word == "-bc")
            options.batch_echo = true;
        else if (word == "-v" || word == "-C" || word == "-4" || word == "-6" || word == "-agent" ||
                 word == "-noagent" || word == "-2") {
        } else if (!word.empty() && word[0] == '-') {
            std::printf("psftp: unknown option \"%s\"\n       try typing \"psftp -h\" for help\n", word.c_str());
            return false;
        } else if (options.host.empty()) {
            const std::size_t at_sign = word.rfind('@');
            if (at_sign == std::string::npos) {
                options.host = word;
            } else {
                options.user = word.substr(0, at_sign);
                options.host = word.substr(at_sign + 1);
            }
        }
    }
    return true;
}

std::string describe_terminal() {
    termios modes{};
    const bool terminal = isatty(STDIN_FILENO) != 0 && tcgetattr(STDIN_FILENO, &modes) == 0;
    std::string text = "terminal:";
    text += terminal ? " tty=1" : " tty=0";
    if (terminal) {
        const int controlling = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        text += controlling >= 0 ? " controlling=1" : " controlling=0";
        if (controlling >= 0) ::close(controlling);
        text += (modes.c_lflag & ECHO) != 0 ? " echo=1" : " echo=0";
        text += (modes.c_lflag & ICANON) != 0 ? " icanon=1" : " icanon=0";
        text += (modes.c_lflag & ISIG) != 0 ? " isig=1" : " isig=0";
        text += (modes.c_iflag & ICRNL) != 0 ? " icrnl=1" : " icrnl=0";
        text += (modes.c_oflag & OPOST) != 0 ? " opost=1" : " opost=0";
        text += (modes.c_oflag & ONLCR) != 0 ? " onlcr=1" : " onlcr=0";
        text += modes.c_cc[VKILL] == _POSIX_VDISABLE ? " kill=off" : " kill=on";
        text += modes.c_cc[VERASE] == _POSIX_VDISABLE ? " erase=off" : " erase=on";
    }
    text += " lang=" + variable("LANG") + " lc_all=" + variable("LC_ALL");
    return text + "\n";
}

// The host-key dialogue; false when the connection is abandoned.
bool host_key_accepted(const settings& options, terminal_output& out, line_reader& input) {
    out.print("The host key is not cached for this server:\n  " + options.host + " (port " + options.port +
              ")\nYou have no guarantee that the server is the computer you\nthink it is.\n"
              "The server's ssh-ed25519 key fingerprint is:\n  " +
              fake_fingerprint + "\n");
    if (options.batch_prompts_off) {
        out.print("Connection abandoned.\nFATAL ERROR: Cannot confirm a host key in batch mode\n");
        out.flush();
        return false;
    }
    out.print(
        "If you trust this host, enter \"y\" to add the key to PSFTP's\ncache and carry on connecting.\n"
        "If you want to carry on connecting just once, without adding\nthe key to the cache, enter \"n\".\n"
        "If you do not trust this host, press Return to abandon the\nconnection.\n"
        "Store key in cache? (y/n, Return cancels connection, i for more info) ");
    out.flush();
    std::string answer;
    if (input.next(&answer) && (answer == "y" || answer == "Y" || answer == "n" || answer == "N")) return true;
    out.print("Connection abandoned.\n");
    out.flush();
    return false;
}

// The password dialogue; false when the login failed.
bool password_accepted(const settings& options, terminal_output& out, line_reader& input) {
    if (!options.password.empty() && options.password == options.accepted_password) return true;
    if (options.batch_prompts_off) {
        out.print("FATAL ERROR: Cannot answer interactive prompts in batch mode\n");
        out.flush();
        return false;
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        out.print(options.user + "@" + options.host + "'s password: ");
        out.flush();
        std::string answer;
        if (!input.next(&answer)) return false;
        out.print("\n");
        if (!options.accepted_password.empty() && answer == options.accepted_password) return true;
        out.print("Access denied\n");
    }
    out.print(
        "FATAL ERROR: Remote side sent disconnect message\ntype 2 (protocol error):\n"
        "\"Too many authentication failures\"\n");
    out.flush();
    return false;
}

int run(int argc, char** argv) {
    settings options;
    read_environment(options);
    {
        std::string launch;
        for (int at = 0; at < argc; ++at) launch += (at == 0 ? "" : " ") + std::string(argv[at]);
        append_to(options.launch_log, launch + "\n");
    }
    if (speaks_openssh(argv[0])) return run_openssh(argc, argv, options);
    terminal_output out(options);
    line_reader input(options);
    pause_ms(options.start_delay_ms);
    busy_ms(options.busy_start_ms);
    if (options.report_terminal) out.print(describe_terminal());
    if (!read_arguments(argc, argv, options)) return 1;
    if (options.root.empty()) {
        out.print("FATAL ERROR: FAKE_PSFTP_ROOT is not set\n");
        out.flush();
        return 1;
    }
    remote_tree tree(options);
    command_session session(options, out, tree);
    canned_replies canned(options.canned_file);
    static const connection_loss_words loss{"FATAL ERROR: Remote side unexpectedly closed network connection\n", true,
                                            "FATAL ERROR: Remote side unexpectedly closed network connection\n", 1};
    static const connection_loss_words idle{options.idle_words, false, "", 0};
    watch_for_connection_loss(options.idle_words.empty() ? loss : idle);

    if (options.host.empty()) {
        out.print("psftp: no hostname specified; use \"open host.name\" to connect\n");
    } else {
        if (options.refused_as_too_many) {
            out.print("FATAL ERROR: Server unexpectedly closed network connection\n");
            out.flush();
            return 1;
        }
        if (options.unknown_host) {
            out.print("ssh_init: Name or service not known\n");
            out.flush();
            return 1;
        }
        if (options.refuse_host_key && !host_key_accepted(options, out, input)) return 1;
        if (options.user.empty()) {
            out.print("login as: ");
            out.flush();
            if (!input.next(&options.user)) return 1;
        } else {
            out.print("Using username \"" + options.user + "\".\n");
        }
        if (options.ask_password && !password_accepted(options, out, input)) return 1;
        out.print("Remote working directory is " + session.directory() + "\n");
    }

    if (!options.batch_file.empty()) {
        std::ifstream batch(options.batch_file, std::ios::binary);
        if (!batch) {
            out.print("Fatal: unable to open " + options.batch_file + "\n");
            out.flush();
            return 1;
        }
        out.flush();
        std::string line;
        while (std::getline(batch, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (options.batch_echo) out.print(std::string(prompt) + line + "\n");
            if (auto reply = canned.answer(line)) {
                out.write_raw(*reply);
                continue;
            }
            const bool ok = session.run(line);
            out.flush();
            if (session.quit_requested()) return 0;
            if (!ok && !options.batch_keeps_going) return 2;
        }
        return 0;
    }

    // The end of input quits, as typing "quit" would.
    return answer_at_prompt(options, out, input, canned, session, {prompt, "quit\n", options.echo_commands,
                                                                   options.die_status});
}

}  // namespace
}  // namespace fake_psftp

int main(int argc, char** argv) { return fake_psftp::run(argc, argv); }
