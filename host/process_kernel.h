// The host's extension kernel: pools, journals, converters and the launcher
// "zuprx" that starts the SFTP client under a pseudo-terminal.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "frame/host_contract.h"

namespace qor_host {

// Failure statuses of the kernel's own operations (the client-process
// statuses the module tells apart are in frame/host_contract.h).
namespace kernel_status {
inline constexpr qor::status_code bad_request = 0x803FC00A;     // null, released or foreign object; unknown method
inline constexpr qor::status_code no_room = 0x803FC00B;         // the converted text does not fit its target
inline constexpr qor::status_code launch_failed = 0x803FC00C;   // the program could not be found or started
inline constexpr qor::status_code injected_fault = 0x803FC00D;  // a fault a test asked for
inline constexpr qor::status_code line_too_long = 0x803FC00E;   // a line the client's terminal would cut (nothing sent)
}  // namespace kernel_status

// What the last launch handed the kernel, as the kernel received it.
struct launch_parameters {
    std::int64_t journal_size = 0;
    std::uint32_t journal_flags = 0;
    bool journal_rest_zero = false;  // every other byte of the journal parameters
    bool pool_parameters_zero = false;
    std::uint32_t word_72 = 0;
    std::uint32_t word_88 = 0;
    bool zero_block_zero = false;      // the 64 bytes of the request's zero block
    bool request_rest_zero = false;    // every reserved byte of the request
    std::int64_t convert_source_length = 0;
    std::int64_t convert_target_size = 0;
};

// Steps a test can make fail, so that every launch failure is reachable.
struct kernel_faults {
    bool no_pool = false;
    bool no_journal = false;
    bool no_launcher = false;
    bool no_converter = false;
    bool no_pool_memory = false;  // pool_alloc answers null
    bool exec_fails = false;
    bool convert_fails = false;  // converter_convert answers injected_fault
    bool write_fails = false;    // process_write answers injected_fault
    bool wait_broken = false;    // process_wait answers process_broken
    bool read_fails = false;     // process_read answers injected_fault
};

// One crossing of an MGET input from file to file, as the module told it
// (extension_kernel::mget_file).
struct mget_file_event {
    bool begins = false;     // a file begins (else: the one begun was read whole)
    std::string name;        // as listed or given
    std::int64_t bytes = -1;  // its size from the listing, -1 when unknown
    int number = 0;          // its place among the names listed, skipped ones counted
    int count = 0;           // the names listed
};

class process_kernel {
public:
    process_kernel();
    ~process_kernel();  // ends every client still running and frees every object
    process_kernel(const process_kernel&) = delete;
    process_kernel& operator=(const process_kernel&) = delete;

    qor::extension_kernel* vector();
    kernel_faults& faults();

    // Environment given to every launched client on top of the host's own
    // (e.g. HOME for a private host-key cache, LANG).
    void set_client_environment(const std::string& name, const std::string& value);
    // What a client started now finds in NAME: the value set above, else qor's own.
    std::string client_variable(const std::string& name) const;

    // What tests can see: objects still alive, the argument vector of the
    // last exec, and the clients started so far.
    int live_objects() const;     // pools, journals, launchers, converters, processes not yet released
    int running_clients() const;  // started and not yet reaped
    std::vector<std::string> last_arguments() const;
    int launches() const;
    // Launches of programs of that name (its last part, "ssh", "sftp").
    int launches_named(const std::string& name) const;
    launch_parameters last_launch() const;

    pid_t last_pid() const;  // process id of the last client started, 0 before any
    // Process ids of the clients not yet reaped. Takes no lock, so another
    // thread can ask while a slot waits on a client (the upload progress).
    std::vector<pid_t> client_pids() const;

    // How long a client in the middle of a reply may stay idle (no output, no
    // input or output of its own or of the processes it started, through
    // files, pipes, its terminal or its TCP sockets, no CPU time) before
    // process_wait gives process_stalled; 0 turns the limit off. Looked at
    // every quarter of a second, while the module sleeps as while it waits.
    void set_stall_limit(std::int64_t milliseconds);
    std::int64_t stall_limit() const;

    // host_sleep while the module waits for a client: ends as soon as the
    // client the calling thread last started, wrote to or waited on has output
    // ready or has ended, any other live client whose end of output has not
    // been read has output ready (the module may await a reply on any of
    // several), or an interrupt came; at the latest after `milliseconds`.
    void sleep_for_client(std::int32_t milliseconds);
    // Any other sleep of the host: ends early only on an interrupt.
    void sleep_plain(std::int32_t milliseconds);
    // Sleeps that ended before their time (output, an ended client, an
    // interrupt), so tests can tell a woken sleep from one that ran out.
    int early_wakes() const;
    // Calls of process_wait so far, so tests can count a reading loop's turns.
    int waits() const;
    // Closes whose client did not quit within its time once its input had
    // ended (or had stalled) and was ended by a signal.
    int clients_ended_by_signal() const;
    // Times a client's output ended, its channel broke or it stalled, as the
    // module was told when it waited on, read from or wrote to it: the
    // connection or the client was lost (also a login that ended it).
    int client_losses() const;

    // The directory private_directory answers (the host's TEMP directory).
    void set_private_directory(const std::string& path);

    // Ending several clients at once (the end of a run): from begin on, a
    // close only ends a client's input and an end only marks it, and the
    // client waits, once released, for finish, which then awaits them all
    // (ending marked ones last). Call both from the thread that runs the
    // slots.
    void begin_ending_together();
    void finish_ending_together();
    // Times the kernel began to await a client's exit after its input ended.
    int exit_waits() const;

    // Told of each client started (its command line as the module composed
    // it) and of each piece of text written to a client, as it happens.
    using observer = std::function<void(bool started, std::string_view text)>;
    void set_observer(observer watcher);

    // The size of the file being downloaded, for a progress line. While
    // wanted (a line that shows it is on screen), the module may spend a
    // round trip to learn it; else it asks nothing. Setting it forgets the
    // last size. download_size() is -1 until the module tells one; any
    // thread may ask.
    void set_download_size_wanted(bool wanted);
    std::int64_t download_size() const;

    // MGET file boundaries: kept, in the order told, only while watched
    // (watching anew forgets what was kept), and taken by the reader.
    void watch_mget_files(bool watched);
    std::vector<mget_file_event> take_mget_files();
    // Told of each boundary the moment it comes (on the thread of the slot
    // that reads), watched or not; an empty function ends it.
    void set_mget_file_observer(std::function<void(const mget_file_event&)> observer);

    // Ends every client at once (an interrupt of the host) and wakes every
    // sleep. Safe to call from a signal handler: it only sends signals and
    // writes to a pipe.
    void interrupt_clients();
    // After interrupt_clients, just before the process ends: waits up to
    // `milliseconds` for every client signalled to have ended (reaping it),
    // so that none still makes a file; true when all have. Safe to call
    // from a signal handler (waitpid and nanosleep only).
    bool await_interrupted_clients(int milliseconds);

private:
    struct state;
    std::unique_ptr<state> state_;
};

}  // namespace qor_host
