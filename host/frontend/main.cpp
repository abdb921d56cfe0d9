// qor: runs a program of host statements against the qorxbams library,
// through the replacement host. See `qor --help` and README.md.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/frontend/interrupt_cleanup.h"
#include "host/frontend/interrupt_watch.h"
#include "host/frontend/local_files.h"
#include "host/frontend/message_log.h"
#include "host/frontend/program.h"
#include "host/frontend/reporting.h"
#include "host/frontend/session.h"
#include "host/host.h"
#include "host/password_mask.h"
#include "host/process_kernel.h"
#include "host/shown_text.h"
#include "host/temp_files.h"

namespace {

using namespace qor_front;

// The --help text. QOR_LIBRARY_FROM_BIN is a string literal joined between the two raw strings, so
// the help shows the same relative path library_path tries.
constexpr const char* usage_text = R"(usage: qor [OPTION...] [PROGRAM-FILE | -e TEXT | -]

Runs a program of host statements that use SFTP filerefs. The program comes
from PROGRAM-FILE, from -e TEXT, or from standard input ("-" or nothing).

Statements (keywords in any letter case; each ends with ";"):
  FILENAME f SFTP 'remote path' [options];     assign fileref f
  FILENAME f SFTP ('name' 'name' ...) MGET [options];   several files as one input
  FILENAME f CLEAR;                            deassign f
  READ f [TO 'local file' | TO STDOUT] [open options];
  READ d(member[, ext]) [TO ...] [open options];        one member of a DIR fileref
  READ d TO DIRECTORY 'dir/' [open options];  every file member of DIR fileref d
                                               to its own file in dir/; a member
                       that fails leaves no file, the others are still read (not
                       after a lost connection), and the count at the end names
                       the failed ones; the statement then fails
  READ f TO DIRECTORY 'dir/' [open options];  every file of MGET fileref f to
                       its own file in dir/, named by the last part of its
                       remote name; skips as READ f; a second file of the same
                       name, or a name leading out of dir/, is refused (WARNING,
                       the statement fails); a file that fails leaves no file
  WRITE f [FROM 'local file' | FROM STDIN | LINES 'text' ...] [open options];
  WRITE d(member[, ext]) [FROM ... | LINES ...] [open options];
  MEMBERS d [SPLIT];      list the members of DIR fileref d, files and directories
  CHECK d(member[, ext]); whether a member can be opened
  EXISTS f;               whether f's remote file exists
  INFO f;                 what the access method tells about f
  ECHO 'text';            print the text
Comments: /* ... */, or a statement that begins with "*".
Progress: on a terminal (not with -q) a transfer of more than a second shows a
line on standard error; a download, the remote size learnt with one listing of
the file before it starts, shows bytes of the total, percent and time left
(`F: downloading: 8.0 MB of 20.0 MB (40%), 2.0 MB/s, about 6 s left, 4 s`);
when the size is not known, bytes and rate only. An MGET input names the file
being read, its place in the list and its size from the pattern's listing
(`F: downloading b.csv (2 of 24): 10.0 KB of 40.0 KB (25%), ...`), no command
more; a list's files show bytes and rate.
Records: LRECL= defaults to the host's 32767. A V line longer than LRECL is
split into several records with a WARNING (exit 6); RECFM=S copies bytes as
they are.

FILENAME options (keywords in any letter case):
  HOST='name'             the SFTP server (HOSTNAME= too)
  USER='account'          the account to log in as
  OPTIONS='...'           the client's own options: psftp's -P PORT -i KEY.ppk
                          -hostkey SHA256:..., or sftp's -P PORT -i KEY -o ...
  PATH='program'          the client to run (default psftp); 'sftp' is OpenSSH's
  RECFM=V|F|S             lines (default), fixed records, or a byte stream
  LRECL=n                 the record length (default 32767)
  ENCODING='name'         the remote file's encoding (utf-8, latin1, us-ascii, ...)
  DIR                     the path is a remote directory; READ d(member)
  FILEEXT                 with DIR: d(name, ext) is the file name.ext
  LS                      reading lists the remote directory, one name a record
  LSFILE='pattern'        with LS: what to list (a file, a directory, '*.csv')
  MGET                    several remote files as one input (a pattern or a list)
  PARALLEL=n              with MGET: extra sessions fetching ahead (0-8, default 6)
  CD='/dir'               the remote directory the path is a name in
  NEW                     create the remote directory when it is missing
  WAIT_MILLISECONDS=n     the longest silence before a reply begins (default 3000)
READ and WRITE take RECFM= and LRECL= for that statement alone.

A program with OpenSSH's sftp (your own ~/.ssh keys and known_hosts):
  filename sales sftp '/data/sales.csv' path='sftp' host='sftp.example.com'
           user='ann' options='-i /home/ann/.ssh/id_ed25519' recfm=s;
  read sales to 'sales.csv';
  filename rep sftp '/data/report.txt' path='sftp' host='sftp.example.com'
           user='ann' options='-i /home/ann/.ssh/id_ed25519';
  write rep from 'report.txt';
A program with PuTTY's psftp (a key in PuTTY's format, its path absolute):
  filename sales sftp '/data/sales.csv' host='sftp.example.com' user='ann'
           options='-i /home/ann/.ssh/qor.ppk -hostkey SHA256:...' recfm=s;
  read sales to 'sales.csv';

Options:
  -e, --execute TEXT        run TEXT as the program
      --library PATH        the qorxbams library (default: $QOR_LIBRARY, else the
                            one installed with qor, )" QOR_LIBRARY_FROM_BIN R"( from
                            the directory of qor, else the one built with qor)
      --client-env NAME=VALUE
                            set NAME for every SFTP client qor starts (repeatable)
  -q, --quiet               show only warnings and errors (no NOTE lines, no progress)
  -v, --verbose             also show each SFTP client started and each command
                            sent to it (passwords shown as ****)
      --log FILE            append every line, time-stamped, to FILE (whatever -q
                            says; with -v the clients' commands too)
      --echo                show each statement before it runs
      --parse-only          check the program, every option through the access
                            method's own parsing, and print each statement;
                            nothing connects (status 2 when something is refused)
      --check-leaks         after the run, fail when host memory was not given back
      --retries N           run a READ, WRITE, EXISTS or MEMBERS that lost its
                            connection (status 9) again after a fresh login, up
                            to N times, pausing 1 s, 2 s, 4 s ... (default 0)
      --stall-seconds N     end an SFTP client that shows no sign of life (no output,
                            no data moved) for N seconds in the middle of a reply
                            (default 300; 0: never)
  -h, --help                show this help
  -V, --version             show the versions of qor and of the library

Exit status (the first failed statement decides):
  0    every statement succeeded
  1    a statement failed for another reason (local file, permission, option)
  2    bad command line or program syntax; nothing ran
  3    the library could not be loaded
  4    host memory not given back (--check-leaks)
  5    out of memory
  6    every statement ran, but a line was split or changed
  7    the remote file is not there (or an MGET pattern matched nothing)
  8    the login did not succeed (key, password or host key refused, unknown
       host)
  9    the server is not there (nothing took the connection), or the
       connection was lost or the client ended or stalled after the login
       (running again may help: --retries)
  130  interrupted
)";

// The front end's own version, printed by --version beside the library's.
constexpr const char* frontend_version = "1.0";

// What parse_command_line collects. program_text joins every -e text, each followed by a newline,
// so several -e options make one program; stall_seconds and retries keep their defaults unless the
// options are given.
struct command_line {
    std::string program_file;
    std::string program_text;
    bool have_text = false;
    std::string library;
    std::vector<std::pair<std::string, std::string>> client_environment;
    bool echo = false;
    verbosity level = verbosity::normal;
    std::string log_file;
    bool parse_only = false;
    bool check_leaks = false;
    std::int64_t stall_seconds = 300;
    int retries = 0;
    bool help = false;
    bool version = false;
};

// Returns exit_usage so that callers can return its result directly as the exit status.
int usage_error(const std::string& text) {
    std::cerr << "qor: " << text << "\n"
              << "Try 'qor --help'.\n";
    return exit_usage;
}

// 0 on success, else the exit status of a usage error.
int parse_command_line(int argc, char** argv, command_line& line) {
    // Remembered separately from program_file so that a second file name, even a repeated "-", is
    // refused.
    bool file_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The argument after an option, or null when there is none.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        // --help does not end the scan: a bad option anywhere on the line still fails with status
        // 2 before any help is shown.
        if (arg == "-h" || arg == "--help") {
            line.help = true;
        } else if (arg == "-V" || arg == "--version") {
            line.version = true;
        } else if (arg == "-e" || arg == "--execute") {
            const char* text = value();
            // The lambda advances i past the text, so text that begins with "-" is not taken for
            // an option.
            if (text == nullptr) return usage_error("-e needs the program text");
            line.program_text += text;
            line.program_text += "\n";
            line.have_text = true;
        } else if (arg == "--library") {
            const char* path = value();
            if (path == nullptr) return usage_error("--library needs a path");
            line.library = path;
        } else if (arg == "--client-env") {
            const char* setting = value();
            const char* equals = setting != nullptr ? std::strchr(setting, '=') : nullptr;
            // "=VALUE" (an empty name) and a missing argument are refused; "NAME=" is accepted and
            // gives NAME an empty value.
            if (equals == nullptr || equals == setting) return usage_error("--client-env needs NAME=VALUE");
            line.client_environment.emplace_back(std::string(setting, equals), std::string(equals + 1));
        } else if (arg == "--echo") {
            line.echo = true;
        } else if (arg == "-q" || arg == "--quiet") {
            line.level = verbosity::quiet;
        } else if (arg == "-v" || arg == "--verbose") {
            line.level = verbosity::verbose;
        } else if (arg == "--log") {
            const char* path = value();
            if (path == nullptr || *path == '\0') return usage_error("--log needs a file name");
            line.log_file = path;
        } else if (arg == "--parse-only") {
            line.parse_only = true;
        } else if (arg == "--check-leaks") {
            line.check_leaks = true;
        } else if (arg == "--stall-seconds") {
            const char* text = value();
            char* end = nullptr;
            // A missing argument gives -1, so it fails with the rest. The end test refuses
            // trailing bytes: "30s" stops at 's' and fails; the upper limit is one year of
            // seconds.
            const long long seconds = text != nullptr ? std::strtoll(text, &end, 10) : -1;
            if (text == nullptr || *text == '\0' || *end != '\0' || seconds < 0 || seconds > 86400 * 365) {
                return usage_error("--stall-seconds needs a number of seconds (0 or more)");
            }
            line.stall_seconds = seconds;
        } else if (arg == "--retries") {
            const char* text = value();
            char* end = nullptr;
            const long count = text != nullptr ? std::strtol(text, &end, 10) : -1;
            // Same checks as --stall-seconds: "3x", an empty text and anything outside 0 to 100
            // are refused.
            if (text == nullptr || *text == '\0' || *end != '\0' || count < 0 || count > 100)
                return usage_error("--retries needs a number from 0 to 100");
            line.retries = static_cast<int>(count);
        } else if (arg == "-" || arg.empty() || arg[0] != '-') {
            if (file_given) return usage_error("only one program file can be given");
            file_given = true;
            line.program_file = arg;
        } else {
            return usage_error("unknown option " + arg);
        }
    }
    // Checked after the whole line, so the order of -e and the file name does not matter.
    if (file_given && line.have_text) return usage_error("give a program file or -e, not both");
    return 0;
}

// -v: each client started and each command line sent to it, passwords
// masked, control bytes escaped.
void show_client_traffic(bool started, std::string_view text) {
    // A start line is shown whole, as one STARTED line.
    if (started) {
        emit_detail("STARTED: " + qor_host::shown_line(qor_host::mask_passwords(text)));
        return;
    }
    // A command text is split at each LF, and a CR before the LF is dropped. A text ending in LF
    // adds no empty last line: after "a\n", start becomes 2, the size, and the loop ends.
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        emit_detail("SENT: " + qor_host::shown_line(qor_host::mask_passwords(line)));
        start = end + 1;
    }
}

// The library: --library, else $QOR_LIBRARY, else the one installed with
// qor (lib/ beside its bin/, as `cmake --install` lays them out), else the
// one built together with qor.
std::string library_path(const command_line& line) {
    if (!line.library.empty()) return line.library;
    if (const char* from_environment = std::getenv("QOR_LIBRARY"); from_environment && *from_environment)
        return from_environment;
    // readlink does not add a terminating NUL; only `length` bytes are used.
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        const std::string own(self, static_cast<std::size_t>(length));
        // Keeps qor's directory with its trailing "/" and appends the relative library path; the
        // result is taken only if it can be read.
        const std::string installed = own.substr(0, own.rfind('/') + 1) + QOR_LIBRARY_FROM_BIN;
        if (::access(installed.c_str(), R_OK) == 0) return installed;
    }
    // The last fallback is not checked; a failure to load it is reported by host.load.
    return QOR_MODULE_PATH;
}

// A word the block leaves empty is shown as "?".
std::string version_text(const qor::version_block& block, int word) {
    const char* text = block.words[word].text;
    return text != nullptr ? text : "?";
}

// From the library's own version block: release, build stream, platform
// code (word 15) and build date; the build time word is a number.
int show_version(qor_host::host& host, const std::string& library) {
    // The platform code has no named index here; it is read by its position in the block.
    constexpr int platform_word = 15;
    const auto& block = host.version();
    std::cout << "qor " << frontend_version << " (front end of the QOR replacement host)\n"
              << "qorxbams " << version_text(block, qor::version_release) << " ("
              << version_text(block, qor::version_stream) << ", " << version_text(block, platform_word) << "), built "
              << version_text(block, qor::version_build_date) << "\n"
              << "library " << library << "\n";
    return exit_success;
}

// False only when the program file cannot be opened (the message is already written). Syntax
// errors come back in `errors` with true. on_stdin tells the caller the program used up standard
// input.
bool read_program(const command_line& line, program& result, std::vector<syntax_error>& errors, bool& on_stdin) {
    std::string name;
    std::string text;
    if (line.have_text) {
        name = "-e";
        text = line.program_text;
    } else if (!line.program_file.empty() && line.program_file != "-") {
        // Binary, so the bytes reach parse_program unchanged.
        std::ifstream file(line.program_file, std::ios::binary);
        if (!file) {
            std::cerr << "qor: cannot read the program file " << line.program_file << ": " << std::strerror(errno)
                      << "\n";
            return false;
        }
        name = line.program_file;
        text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    } else {
        name = "stdin";
        on_stdin = true;
        // Reads standard input to its end before any statement runs.
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    }
    result = parse_program(std::move(name), std::move(text), errors);
    return true;
}

// Everything but the last resort against exhausted memory.
int run_qor(int argc, char** argv) {
    command_line line;
    if (const int status = parse_command_line(argc, argv, line); status != 0) return status;
    // Help is shown before the log is opened and the library is loaded, so it works without a
    // library.
    if (line.help) {
        std::cout << usage_text;
        return exit_success;
    }

    set_verbosity(line.level);
    if (!line.log_file.empty()) {
        std::string why;
        // errno is read right after the failed open_log, before anything else can change it.
        if (!open_log(line.log_file, why)) {
            std::cerr << "qor: " << why << ": " << std::strerror(errno) << "\n";
            return exit_usage;
        }
    }

    // Nothing given and a person at the terminal: waiting for a program
    // typed blind helps nobody; "qor -" still reads one from the terminal.
    if (!line.version && !line.have_text && line.program_file.empty() && ::isatty(STDIN_FILENO) == 1) {
        std::cerr << "qor: no program given. Run a program file, or give one with -e:\n"
                  << "  qor nightly.qor\n"
                  << "  qor -e \"filename f sftp '/data/a.csv' path='sftp' host='example.com'; read f to 'a.csv';\"\n"
                  << "  qor < nightly.qor        (a program on standard input)\n"
                  << "Try 'qor --help' for the statements and options.\n";
        return exit_usage;
    }

    program parsed;
    std::vector<syntax_error> errors;
    bool program_on_stdin = false;
    // --version reads no program and checks no syntax; it only needs the library loaded.
    if (!line.version) {
        if (!read_program(line, parsed, errors, program_on_stdin)) return exit_usage;
        // Every syntax error is listed, not just the first, and nothing runs, not even with
        // --parse-only.
        if (!errors.empty()) {
            for (const auto& error : errors) {
                error_line(error.message);
                show_syntax_error(parsed, error);
            }
            error_line("The program has " + std::to_string(errors.size()) +
                       (errors.size() == 1 ? " syntax error" : " syntax errors") + "; nothing was run.");
            return exit_usage;
        }
        // With --parse-only the statements are printed before the library is loaded; the library
        // then judges their options below.
        if (line.parse_only)
            for (const auto& s : parsed.statements) std::cout << describe(s) << '\n';
    }

    qor_host::host_settings settings;
    settings.print_messages = true;  // the module's messages as the host's user reads them
    settings.message_sink = [](std::string_view text) { emit_lines(text); };
    // 0 stays 0 (no stall limit); the default of 300 s becomes 300000 ms.
    settings.stall_milliseconds = line.stall_seconds * 1000;
    qor_host::host host(settings);
    const std::string library = library_path(line);
    if (host.load(library) != 0) {
        error_line("The access method library " + library + " could not be loaded: " + host.load_error());
        return exit_load_failed;
    }
    // Placed after the load because the version block comes from the library.
    if (line.version) return show_version(host, library);
    // Set on the kernel before any session exists, so every client the program starts gets them.
    for (const auto& [name, value] : line.client_environment) host.kernel().set_client_environment(name, value);
    if (line.level == verbosity::verbose) host.kernel().set_observer(show_client_traffic);

    if (line.parse_only) {
        // The library judges every option; nothing connects.
        std::cout.flush();
        // No echo and no retries for the check; only the options are judged.
        session check(host, parsed, {false, program_on_stdin});
        const bool accepted = check.check_options_only();
        check.clear_all();
        if (!accepted) error_line("An option of the program is refused; nothing was run.");
        // A refused option gives status 2, as a syntax error does.
        return accepted ? exit_success : exit_usage;
    }

    // Taken before the session so --check-leaks counts only what the run itself leaves
    // outstanding.
    const auto baseline = host.outstanding();
    int status;
    {
        // Handed to the interrupt cleanup before the session starts; the clients pointer is
        // withdrawn after clear_all, before the host's kernel can go away.
        remember_temp_directory(host.temps().directory());
        remember_clients(&host.kernel());
        session run(host, parsed, {line.echo, program_on_stdin, line.retries});
        // On an interrupt the session is told and every client is interrupted; run polls
        // watch.interrupted() to learn of it.
        interrupt_watch watch([&host, &run] {
            run.interrupt_seen();
            host.kernel().interrupt_clients();
        });
        // The status the first failed statement decides, per the exit table in the help.
        status = run.run([&watch] { return watch.interrupted(); });
        run.clear_all();
        remember_clients(nullptr);
    }
    if (line.check_leaks) {
        const auto now = host.outstanding();
        // Compared field by field; the message gives each difference from the baseline.
        if (now.blocks != baseline.blocks || now.bytes != baseline.bytes || now.pools != baseline.pools) {
            error_line("Host memory was not all given back: " + std::to_string(now.blocks - baseline.blocks) +
                       " blocks, " + std::to_string(now.bytes - baseline.bytes) + " bytes, " +
                       std::to_string(now.pools - baseline.pools) + " pools.");
            // A leak changes only a successful status; the failed statement's status comes first.
            if (status == exit_success) status = exit_leak;
        }
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that goes away (qor ... | head) fails the statement instead of
    // killing qor before it has ended its clients.
    std::signal(SIGPIPE, SIG_IGN);
    // Before anything of qor's own is open: /dev/fd/N may name only these.
    note_inherited_descriptors();
    // bad_alloc and length_error are caught and reported with the same fixed message; any other
    // exception is not caught here.
    try {
        return run_qor(argc, argv);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    // Everything was given back on the way out (the host ended its clients);
    // the message is written without asking for memory.
    std::fputs("ERROR: qor ran out of memory; the program was stopped.\n", stderr);
    // exit_out_of_memory, status 5 in the help's table.
    return exit_out_of_memory;
}
