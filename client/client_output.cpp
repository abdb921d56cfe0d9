// The client-process channel as the conversation and the listing use it.
#include "client/client_output.h"

#include <algorithm>
#include <cstring>

#include "assign/message_text.h"
#include "client/client_dialect.h"
#include "client/login_limit.h"
#include "client/reply_lines.h"
#include "client/secret_mask.h"
#include "client/send_command.h"
#include "frame/catalog_numbers.h"
#include "frame/fileref_record.h"
#include "frame/host_services.h"

namespace qor {

namespace {

// A busy cycle waits at least 20 ms even when the context's wait is 0. listen_to_client and
// silent_cycle_milliseconds apply the same floor, so the computed cycle time matches the real one.
constexpr std::int32_t shortest_busy_wait = 20;
// client_exit_status polls up to 200 times, 10 ms apart, so it sleeps about two seconds in all
// before it gives up with -1.
constexpr std::int32_t exit_poll_milliseconds = 10;
constexpr int exit_polls = 200;
// The client stopped in the middle of a reply: no output, no input or
// output of its own for the host's stall limit. Names what it was doing.
void report_stall(const file_context* context) {
    const std::string_view command = sent_command(context);
    char shown[command_buffer_size];
    // The command is masked before it is quoted, so a secret in it stays out of the log; the
    // result is the length written into `shown`.
    std::int32_t shown_length = mask_secrets(context, command, shown, sizeof shown);
    message_text text;
    text.add("ERROR: The SFTP client for fileref ")
        .add_name(shown_fileref_name(context))
        .add(" on host ")
        .add_name(std::string_view(context->host_name, strnlen(context->host_name, sizeof context->host_name)))
        .add(" stopped: it printed nothing and moved no data for the host's stall limit while it ran \"")
        .add_name(std::string_view(shown, static_cast<std::size_t>(shown_length)), 300)
        .add("\". Its session is ended; the next use of the fileref starts it anew.");
    // The text goes in as the argument of "%s", so a percent sign in a name or command is printed
    // as it is.
    log_line("%s", {text_arg(text.view())});
}

}  // namespace

// Every path first sets *count to 0 and *status to success, so the caller can read both after any
// return. The sleep comes before the wait, so a cycle that finds nothing costs the sleep plus the
// wait.
output_event listen_to_client(file_context* context, char* buffer, std::int32_t size, bool busy, std::int32_t* count,
                              status_code* status) {
    *count = 0;
    *status = status::success;
    extension_kernel* kernel = binding::extension_kernel;
    fileref_record* record = context->record;
    // A missing kernel, record or process counts as a broken channel (failed), not as silence, so
    // the caller stops listening.
    if (kernel == nullptr || record == nullptr || record->client_process == nullptr) {
        *status = status::channel_broken;
        return output_event::failed;
    }
    std::int32_t wait = context->wait_milliseconds;
    // Example: with a wait of 5 ms and busy set, both the sleep and the process wait last 20 ms;
    // without busy they stay at 5.
    if (busy) wait = std::max(wait, shortest_busy_wait);
    sleep_milliseconds(wait);

    status_code waited = kernel->process_wait(record->client_process, wait, record->journal);
    if (waited == status::no_output) return output_event::silence;
    if (waited == status::client_working) return output_event::working;
    // The stall is logged only for the fileref's own session (extra_session 0), and the cycle
    // still returns failed with the stall status.
    if (waited == status::client_stalled && context->extra_session == 0) report_stall(context);
    if (waited != status::success) {
        *status = waited;
        return output_event::failed;
    }
    std::int64_t read = 0;
    // Reads at most `size` bytes from stream 0; output_ended becomes its own event and is not
    // treated as a failure.
    status_code got = kernel->process_read(record->client_process, 0, buffer, size, &read, record->journal);
    if (got == status::output_ended) return output_event::ended;
    if (got != status::success) {
        *status = got;
        return output_event::failed;
    }
    // A successful read of zero bytes counts as silence. The count is clamped to `size`, so it
    // never exceeds the buffer.
    if (read <= 0) return output_event::silence;
    *count = static_cast<std::int32_t>(std::min<std::int64_t>(read, size));
    return output_event::data;
}

std::int32_t read_output_now(file_context* context, char* buffer, std::int32_t size) {
    extension_kernel* kernel = binding::extension_kernel;
    const fileref_record* record = context->record;
    // Any size that is not positive, failed wait, failed read or empty read gives 0, so callers
    // such as read_ready_output loop until 0.
    if (kernel == nullptr || record == nullptr || record->client_process == nullptr || size <= 0) return 0;
    // A negative wait does not block.
    if (kernel->process_wait(record->client_process, -1, record->journal) != status::success) return 0;
    std::int64_t read = 0;
    if (kernel->process_read(record->client_process, 0, buffer, size, &read, record->journal) != status::success ||
        read <= 0) {
        return 0;
    }
    return static_cast<std::int32_t>(std::min<std::int64_t>(read, size));
}

std::int64_t silent_cycle_milliseconds(const file_context* context, bool busy) {
    const std::int32_t wait =
        busy ? std::max(context->wait_milliseconds, shortest_busy_wait) : context->wait_milliseconds;
    // A negative wait counts as 0. Example: wait 15 with busy gives max(15, 20) = 20, so 40; wait
    // 30 without busy gives 60.
    return 2 * static_cast<std::int64_t>(std::max(wait, 0));
}

std::int64_t login_silence_limit(const file_context* context) {
    // At the login, the command buffer still holds the client's command line.
    const std::string_view command_line(context->command_buffer,
                                        static_cast<std::size_t>(std::max(context->command_length, 0)));
    // The overload in client/login_limit.h gets the command line and the cycle time without the
    // busy floor.
    return login_silence_limit(command_line, silent_cycle_milliseconds(context, false));
}

bool client_runs(const file_context* context, std::int32_t* exit_status) {
    *exit_status = -1;
    extension_kernel* kernel = binding::extension_kernel;
    const fileref_record* record = context->record;
    if (kernel == nullptr || kernel->process_state == nullptr || record == nullptr ||
        record->client_process == nullptr) {
        return false;
    }
    std::int32_t running = 0;
    if (kernel->process_state(record->client_process, &running, exit_status, record->journal) != status::success) {
        return false;
    }
    return running != 0;
}

std::int32_t client_exit_status(const file_context* context) {
    std::int32_t exit_status = -1;
    for (int poll = 0; poll < exit_polls; ++poll) {
        // Returns as soon as the client no longer runs, with whatever status the query gave (-1 if
        // it failed). A client still running after the last poll gives -1.
        if (!client_runs(context, &exit_status)) return exit_status;
        sleep_milliseconds(exit_poll_milliseconds);
    }
    return -1;
}

void echo_output(const file_context* context, std::string_view chunk) {
    char shown[2 * output_chunk_size];
    // mask_secrets writes at most sizeof shown bytes and returns the length that is then passed to
    // the catalog message.
    std::int32_t length = mask_secrets(context, chunk, shown, sizeof shown);
    catalog_message(catalog::exchange_text, {text_arg(shown, length)});
}

namespace {

// Only the line's bytes are upper-cased; upper_start must already be upper case. Example:
// "Warning: x" begins with "WARNING".
bool begins_in_any_case(std::string_view line, std::string_view upper_start) {
    if (line.size() < upper_start.size()) return false;
    for (std::size_t i = 0; i < upper_start.size(); ++i) {
        if (upper_ascii(line[i]) != upper_start[i]) return false;
    }
    return true;
}

// The client's own line that says a key could not be used (a key file that
// is not there, for one) is the reason of the failed login, whatever came
// after it: it is shown first, as the client printed it.
void report_key_refusals(const file_context* context, std::string_view reply) {
    // The callback returns true once three lines are shown, which ends the scan.
    constexpr int most_lines = 3;
    int shown_lines = 0;
    for_each_line(reply, [&](std::string_view line) {
        while (!line.empty() && line.front() == '\r') line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        for (std::string_view start : dialect_of(context).login.key_refusals) {
            if (!begins_in_any_case(line, start)) continue;
            char shown[1024];
            std::int32_t length = mask_secrets(context, line.substr(0, 512), shown, sizeof shown);
            log_line("ERROR: %s", {text_arg(shown, length)});
            ++shown_lines;
            // A line is logged at most once, on the first refusal start it matches.
            break;
        }
        return shown_lines >= most_lines;
    });
}

bool says_unreachable(const file_context* context, std::string_view line) {
    const line_rule unreachable = dialect_of(context).login.unreachable;
    // A dialect without an unreachable rule never reports an unreachable host. Lines over 512
    // bytes are not tested, because they would not fit the upper-case copy.
    if (unreachable == nullptr || line.size() > 512) return false;
    char upper[512];
    for (std::size_t i = 0; i < line.size(); ++i)
        upper[i] = upper_ascii(line[i]);
    return unreachable(std::string_view(upper, line.size()));
}

// The client's end, in the words `ended` gives, with its last line. Before
// the prompt, a last line that says nothing took the connection is told as
// such: the server is not there, which is not a refused login.
void report_ended(const file_context* context, std::string_view reply, const char* ended, bool login) {
    report_key_refusals(context, reply);
    std::string_view last = last_spoken_line(reply, dialect_of(context).login.closing_lines);
    // Nothing usable was printed, so a fixed message is logged and there is nothing to mask.
    if (last.empty()) {
        log_line("ERROR: The SFTP client ended without printing anything.");
        return;
    }
    char shown[1024];
    std::int32_t length = mask_secrets(context, last.substr(0, 512), shown, sizeof shown);
    // The test reads the unmasked line, but the message shows the masked copy. Only a login end
    // can become host_unreachable.
    if (login && says_unreachable(context, last)) {
        catalog_message(catalog::host_unreachable,
                        {text_arg(std::string_view(context->host_name, strnlen(context->host_name,
                                                                                sizeof context->host_name))),
                         text_arg(shown, length)});
        return;
    }
    // `ended` is the format, and the masked last line is its only %s argument.
    log_line(ended, {text_arg(shown, length)});
}

}  // namespace

void report_login_ended(const file_context* context, std::string_view reply) {
    report_ended(context, reply, "ERROR: The SFTP client ended before its prompt. Its last line was: %s", true);
}

// Here login is false, so even a last line that says the host is unreachable is logged with this
// format.
void report_client_ended(const file_context* context, std::string_view reply) {
    report_ended(context, reply, "ERROR: The SFTP client ended while a command ran. Its last line was: %s", false);
}

}  // namespace qor
