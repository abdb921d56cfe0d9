#include "client/client_session.h"

#include <string_view>

#include "client/launch_client.h"
#include "client/message_text.h"
#include "client/reply_lines.h"
#include "client/secret_mask.h"
#include "client/sync_line.h"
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

// A client that printed something while it waited for its next command
// (OpenSSH's sftp says "Connection closed." and keeps waiting when its
// connection dies) is no longer in step with the module: nothing it prints
// now can be taken for the next command's reply. It is ended, and its words
// are told.
bool spoke_while_idle(file_context* context) {
    char unread[512];
    std::int32_t count = 0;
    if (!take_unread_output(context, unread, sizeof unread, &count)) return false;
    const std::string_view spoken = last_spoken_line(std::string_view(unread, static_cast<std::size_t>(count)));
    char shown[1024];
    const std::int32_t shown_length = mask_secrets(context, spoken.substr(0, 480), shown, sizeof shown);
    message_text text;
    text.add("NOTE: The SFTP client of fileref ")
        .add_name(shown_fileref_name(context))
        .add(" printed \"")
        .add_name(std::string_view(shown, static_cast<std::size_t>(shown_length)), 200)
        .add("\" while it was idle; its session is ended and a new one is started.");
    log_line("%s", {text_arg(text.view())});
    return true;
}

}  // namespace

status_code ensure_client_session(file_context* context, host_allocator* allocator) {
    fileref_record* record = context->record;
    const bool pending = (record->flags & record_launch_pending) != 0;
    if (!pending && !client_has_ended(record)) {
        if ((context->option_flags & option_batch) != 0 || !spoke_while_idle(context)) return status::success;
    } else if (!pending) {
        note_new_session(context);
    }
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
