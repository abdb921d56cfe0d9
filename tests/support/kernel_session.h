// Drives one client through the kernel's vector the way the module's launch
// and conversation do (journal, launcher, converter, pool, "exec", then the
// client-process operations), for tests of the kernel and of the clients.
//
//   qor_host::process_kernel kernel;
//   qor_test::kernel_session client(kernel);
//   ASSERT_EQ(client.launch(qor_test::fake_client::program() + " u@h"), 0u);
//   std::string banner = client.read_reply();      // up to "psftp> " or the end of output
//   client.send("cd x\r\n");
//   client.close();                                 // process_close; exit status in client.exit_status()
#pragma once

#include <cstdint>
#include <string>

#include "frame/host_contract.h"

namespace qor_host {
class process_kernel;
}

namespace qor_test {

inline constexpr const char* client_prompt = "psftp> ";

class kernel_session {
public:
    explicit kernel_session(qor_host::process_kernel& kernel);
    ~kernel_session();  // releases whatever is left (process, launcher, journal)
    kernel_session(const kernel_session&) = delete;
    kernel_session& operator=(const kernel_session&) = delete;

    // Converts the command line as the module does and calls "exec".
    qor::status_code launch(const std::string& command_line);
    qor::client_process* process() const { return process_; }
    qor::journal* journal() const { return journal_; }
    qor::extension_kernel* vector() const { return vector_; }

    // Reads until the output ends with `until` (default: the prompt), the
    // output ends, or `limit_ms` passes without it. Bounded in time and count.
    std::string read_reply(const std::string& until = client_prompt, int limit_ms = 15000);
    // Reads until the end of output (or `limit_ms`).
    std::string read_to_end(int limit_ms = 15000);
    bool output_ended() const { return ended_; }

    qor::status_code send(const std::string& bytes);
    qor::status_code close();
    void release();  // process_release
    // Drops every handle without releasing it (a caller that forgot them).
    void forget() { journal_ = nullptr, launcher_ = nullptr, process_ = nullptr; }
    // process_state: whether it runs, and its exit status (-1 while unknown).
    bool running();
    int exit_status();

private:
    qor_host::process_kernel& kernel_;
    qor::extension_kernel* vector_;
    qor::journal* journal_ = nullptr;
    qor::launcher* launcher_ = nullptr;
    qor::client_process* process_ = nullptr;
    bool ended_ = false;
};

// Open descriptors of this process (entries of /proc/self/fd).
int open_descriptors();
// True when the process is gone or a zombie that is not ours to reap (not
// running, and not our unreaped child).
bool process_gone(int pid);

}  // namespace qor_test
