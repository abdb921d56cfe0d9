// What one run of the stand-in client was asked to do: its command line and
// its switches (environment variables, listed in main.cpp).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace fake_psftp {

struct settings {
    // ---- from the command line
    std::string user;  // user@host or -l
    std::string host;
    std::string port = "22";
    std::string password;            // -pw
    std::string batch_file;          // -b
    bool batch_prompts_off = false;  // -batch
    bool batch_keeps_going = false;  // -be
    bool batch_echo = false;         // -bc

    // ---- from the environment
    std::string root;  // local directory standing for "/"
    std::string start_directory = "/";
    std::string command_log;
    std::string launch_log;
    std::vector<long> chunk_sizes;
    long chunk_delay_ms = 0;
    long start_delay_ms = 0;
    long busy_start_ms = 0;
    std::string idle_words;
    long transfer_delay_ms = 0;
    // Each get of a remote file of this last name takes this much longer.
    std::vector<std::pair<std::string, long>> get_delays;
    // This client is one too many for the server: it is refused before its
    // prompt, as OpenSSH's MaxStartups refuses a login.
    bool refused_as_too_many = false;
    std::string local_full_name;  // a get of a remote file of this last name finds the local disk full
    bool ask_password = false;
    std::string accepted_password;
    bool refuse_host_key = false;
    bool unknown_host = false;
    bool changed_host_key = false;
    std::string silent_prefix;
    long silent_ms = 0;
    bool silent_busy = false;  // the silence is spent using the CPU, not asleep
    bool stays_at_end_of_input = false;  // the end of input does not end it (only "quit" or a signal)
    std::string die_prefix;
    long die_bytes = -1;
    int die_status = 1;
    std::string die_first;  // FAKE_PSFTP_DIE holds only for the first client to reach its command
    bool echo_typed = false;
    std::string canned_file;
    bool echo_commands = false;
    bool report_terminal = false;
    // A listing of more names than this is printed unsorted, after psftp's
    // notice (psftp sorted 49,999 names and not 59,999); 0 sorts always.
    long sort_limit = 50000;
    // A remote directory that stands for another file system: a rename
    // into or out of it fails, as rename(2) does across devices.
    std::string other_device;
    std::string owner = "user";
    std::string group = "group";
};

// The extra time a get of a file of this last name takes (FAKE_PSFTP_GET_DELAYS).
inline long extra_get_delay(const settings& options, const std::string& name) {
    for (const auto& [delayed, milliseconds] : options.get_delays) {
        if (delayed == name) return milliseconds;
    }
    return 0;
}

// Whether this client is the one FAKE_PSFTP_DIE holds for: every client
// without FAKE_PSFTP_DIE_FIRST, else only the first to make its file.
inline bool first_to_die(const settings& options) {
    if (options.die_first.empty()) return true;
    const int made = ::open(options.die_first.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (made < 0) return false;
    ::close(made);
    return true;
}

}  // namespace fake_psftp
