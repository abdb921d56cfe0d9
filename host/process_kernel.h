// The host's extension kernel: pools, journals, converters and the launcher
// "zuprx" that starts the SFTP client under a pseudo-terminal.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "frame/host_contract.h"

namespace qor_host {

// Steps a test can make fail, so that every launch failure is reachable.
struct kernel_faults {
    bool no_pool = false;
    bool no_journal = false;
    bool no_launcher = false;
    bool no_converter = false;
    bool no_pool_memory = false;  // pool_alloc answers null
    bool exec_fails = false;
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

    // What tests can see: objects still alive, the argument vector of the
    // last exec, and the clients started so far.
    int live_objects() const;       // pools, journals, launchers, converters, processes not yet released
    int running_clients() const;    // started and not yet reaped
    std::vector<std::string> last_arguments() const;
    int launches() const;

    // Ends every client at once (an interrupt of the host).
    void interrupt_clients();

private:
    struct state;
    std::unique_ptr<state> state_;
};

}  // namespace qor_host
