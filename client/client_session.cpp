#include "client/client_session.h"

#include <string_view>

#include "assign/message_text.h"
#include "assign/shared_connection.h"
#include "client/client_dialect.h"
#include "client/client_output.h"
#include "client/enter_remote_directory.h"
#include "client/launch_client.h"
#include "client/reply_buffer.h"
#include "client/reply_lines.h"
#include "client/secret_mask.h"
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

// A session led through a master that has been ended since is gone, or
// going: its sftp may not have seen the master's end yet.
bool master_has_ended(const fileref_record* record) {
    const shared_connection* shared = record->shared;
    return record->shared_generation != 0 && shared != nullptr &&
           (shared->process == nullptr || shared->generation != record->shared_generation);
}

// What a client that has said something unasked may still be saying: ssh's
// line about the closed connection comes a moment before sftp's own.
constexpr std::int32_t rest_of_news_milliseconds = 200;

// Appends the output ready now (after a wait of `milliseconds`) to the
// reply buffers; false when there was none.
bool read_ready_output(file_context* context, std::int32_t milliseconds) {
    extension_kernel* kernel = binding::extension_kernel;
    fileref_record* record = context->record;
    if (kernel->process_wait(record->client_process, milliseconds, record->journal) != status::success) return false;
    char chunk[output_chunk_size];
    for (int round = 0; round < 64; ++round) {
        const std::int32_t count = read_output_now(context, chunk, sizeof chunk);
        if (count <= 0) break;
        if ((context->option_flags & option_debug) != 0) echo_output(context, std::string_view(chunk, count));
        reply_append(context, chunk, count);
    }
    return true;
}

bool says_connection_closed(const file_context* context) {
    for (std::string_view closing : dialect_of(context).login.closing_lines) {
        if (contains(reply_upper(context), closing)) return true;
    }
    return false;
}

// Reads what the client printed while it waited for its next command into
// the reply buffers; false when it printed nothing. Nothing was asked, so
// it can only be news: OpenSSH's sftp says "Connection closed." when its ssh
// has ended and then waits at its prompt with no connection, or the client
// is out of step. Read here, it is never taken for the next command's answer.
bool printed_while_idle(file_context* context) {
    if (binding::extension_kernel == nullptr || context->record->client_process == nullptr) return false;
    reply_reset(context);
    // A wait of no time only looks.
    if (!read_ready_output(context, 0)) return false;
    if (!says_connection_closed(context)) read_ready_output(context, rest_of_news_milliseconds);
    return true;
}

void note_new_session(const file_context* context, bool out_of_step) {
    message_text text;
    text.add("NOTE: The SFTP session of fileref ").add_name(shown_fileref_name(context));
    if (!out_of_step) {
        text.add(" had ended while it was idle; a new one is started.");
    } else {
        const std::string_view said = last_spoken_line(reply_as_received(context));
        char shown[512];
        const std::int32_t length = mask_secrets(context, said.substr(0, 200), shown, sizeof shown);
        text.add(" is ended: its client printed \"")
            .add_name(std::string_view(shown, static_cast<std::size_t>(length)))
            .add("\" while it waited for a command. A new one is started.");
    }
    log_line("%s", {text_arg(text.view())});
}

}  // namespace

status_code ensure_client_session(file_context* context, host_allocator* allocator) {
    fileref_record* record = context->record;
    const bool pending = (record->flags & record_launch_pending) != 0;
    if (!pending) {
        // What it printed last is read first: psftp's fatal line comes
        // before its end, and sftp outlives its connection, saying so.
        const bool printed = printed_while_idle(context);
        const bool ended = client_has_ended(record) || master_has_ended(record);
        if (!printed && !ended) return context->directory_may_wait != 0 ? status::success : enter_pending_directory(context);
        note_new_session(context, !ended && !says_connection_closed(context));
    }
    // (A session ended out of step starts anew without a word.)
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
