// Placeholder until the launcher lands: a kernel that offers nothing.
#include "host/process_kernel.h"

namespace qor_host {

struct process_kernel::state {
    qor::extension_kernel vector{};
    kernel_faults faults;
};

process_kernel::process_kernel() : state_(std::make_unique<state>()) {}
process_kernel::~process_kernel() = default;
qor::extension_kernel* process_kernel::vector() { return nullptr; }
kernel_faults& process_kernel::faults() { return state_->faults; }
void process_kernel::set_client_environment(const std::string&, const std::string&) {}
int process_kernel::live_objects() const { return 0; }
int process_kernel::running_clients() const { return 0; }
std::vector<std::string> process_kernel::last_arguments() const { return {}; }
int process_kernel::launches() const { return 0; }
void process_kernel::interrupt_clients() {}

}  // namespace qor_host
