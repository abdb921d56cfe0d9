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

void quit_client_session(fileref_record* record) {
    extension_kernel* kernel = binding::extension_kernel;
    if (record == nullptr || kernel == nullptr) return;
    // A client that lives waits at its prompt (one out of step is ended at
    // once): both psftp and sftp take "quit" there and go at once, where the
    // end of input alone leaves sftp running at times until the host's
    // signal. The host's close still ends the input, then signals.
    if (record->client_process != nullptr && record->terminator != nullptr && record->terminator_length > 0 &&
        record->terminator_length <= 2) {
        char line[8] = {'q', 'u', 'i', 't'};
        for (std::int32_t i = 0; i < record->terminator_length; ++i) line[4 + i] = record->terminator[i];
        kernel->process_write(record->client_process, line, 4 + record->terminator_length, record->journal);
    }
    end_client_session(record);
}

}  // namespace qor
