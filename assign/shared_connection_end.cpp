// Ending a shared SSH connection and leaving it.
#include "assign/shared_connection.h"

#include "frame/host_binding.h"
#include "frame/host_services.h"

namespace qor {

void end_shared_master(shared_connection* shared) {
    extension_kernel* kernel = binding::extension_kernel;
    if (shared == nullptr || kernel == nullptr) return;
    if (shared->process != nullptr) {
        // A master reads no input: it is ended at once, not asked to quit.
        if (kernel->process_end != nullptr) {
            kernel->process_end(shared->process, shared->journal);
        } else {
            kernel->process_close(shared->process, shared->journal);
        }
        kernel->process_release(shared->process, shared->journal);
    }
    if (shared->journal != nullptr) kernel->journal_release(shared->journal);
    if (shared->launcher != nullptr) kernel->launcher_release(shared->launcher);
    shared->process = nullptr;
    shared->journal = nullptr;
    shared->launcher = nullptr;
    shared->logged_in = false;
}

void drop_shared_master_of(fileref_record* record) {
    if (record == nullptr || record->shared == nullptr) return;
    shared_connection* shared = record->shared;
    // A master still logging in beside a client that was lost would most
    // likely fail the same way, and nobody may ever await it.
    if (shared->process != nullptr && (record->shared_generation == shared->generation || !shared->logged_in))
        end_shared_master(shared);
    record->shared_generation = 0;
}

void leave_shared_connection(fileref_record* record) {
    if (record == nullptr || record->shared == nullptr) return;
    shared_connection* shared = record->shared;
    record->shared = nullptr;
    record->shared_generation = 0;
    if (--shared->users > 0) return;
    end_shared_master(shared);
    give_back(shared->key);
    give_back(shared);
}

}  // namespace qor
