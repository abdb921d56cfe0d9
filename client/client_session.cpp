#include "client/client_session.h"

#include <string_view>

#include "client/launch_client.h"
#include "client/message_text.h"
#include "frame/fileref_record.h"
#include "frame/host_binding.h"
#include "frame/host_services.h"

namespace qor {

namespace {

// A client whose state cannot be asked is taken to run: the next command
// finds out otherwise and ends the session then.
bool client_has_ended(const fileref_record* record) {
    extension_kernel* kernel = binding::extension_kernel;
    if (kernel == nullptr || record->client_process == nullptr) return true;
    std::int32_t running = 1;
    std::int32_t exit_status = -1;
    if (kernel->process_state(record->client_process, &running, &exit_status, record->journal) != status::success) {
        return false;
    }
    return running == 0;
}

void note_new_session(const file_context* context) {
    message_text text;
    text.add("NOTE: The SFTP session of fileref ")
        .add_name(shown_fileref_name(context))
        .add(" had ended while it was idle; a new one is started.");
    log_line("%s", {text_arg(text.view())});
}

}  // namespace

status_code ensure_client_session(file_context* context, host_allocator* allocator) {
    fileref_record* record = context->record;
    const bool pending = (record->flags & record_launch_pending) != 0;
    if (!pending && !client_has_ended(record)) return status::success;
    if (!pending) note_new_session(context);
    const status_code launched = launch_client(context, allocator);
    if (launched != status::success) {
        // Whatever ran before is gone: the next open tries again.
        record->flags |= record_launch_pending;
        return launched;
    }
    record->flags &= ~record_launch_pending;
    return status::success;
}

}  // namespace qor
