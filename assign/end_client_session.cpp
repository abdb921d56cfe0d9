// Ending the client session a fileref record holds.
#include "assign/record_contents.h"

#include "frame/fileref_record.h"
#include "frame/host_binding.h"

namespace qor {

// The process is closed while its journal is still alive (every process call
// takes the journal); the journal and the launcher go after it.
void end_client_session(fileref_record* record) {
    extension_kernel* kernel = binding::extension_kernel;
    if (record == nullptr || kernel == nullptr) return;  // without a kernel no client was ever started
    if (record->client_process != nullptr) {
        kernel->process_close(record->client_process, record->journal);
        kernel->process_release(record->client_process, record->journal);
    }
    if (record->journal != nullptr) kernel->journal_release(record->journal);
    if (record->launcher != nullptr) kernel->launcher_release(record->launcher);
    record->client_process = nullptr;
    record->journal = nullptr;
    record->launcher = nullptr;
}

}  // namespace qor
