// Starting the client through the host's extension kernel and bringing it
// to its first prompt in the fileref's remote directory.
#include "client/launch_client.h"

#include "client/launch_program.h"
#include "client/shared_connection_join.h"

#include <cstddef>
#include <cstring>

#include "assign/record_contents.h"
#include "assign/shared_connection.h"
#include "client/await_reply.h"
#include "client/client_dialect.h"
#include "client/enter_remote_directory.h"
#include "assign/message_text.h"
#include "client/password_file.h"
#include "client/reply_buffer.h"
#include "client/send_command.h"
#include "frame/fileref_record.h"
#include "frame/fileref_registry.h"
#include "frame/host_services.h"
#include "frame/catalog_numbers.h"

namespace qor {

namespace {

// The client starts with the context's command line, led through the
// fileref's shared connection when it has one.
launch_outcome start_client(file_context* context, fileref_record* record, extension_kernel* kernel) {
    launched_program launched;
    launch_outcome outcome;
    char* led = shared_command_line(context, record);
    record->shared_generation = led != nullptr ? record->shared->generation : 0;
    if (led != nullptr) {
        outcome = launch_program(kernel, led, static_cast<std::int32_t>(std::strlen(led)) + 1, &launched);
        text_free(context->allocator, led);
    } else {
        outcome = launch_program(kernel, context->command_buffer, context->command_length, &launched);
    }
    record->journal = launched.journal;
    record->launcher = launched.launcher;
    record->client_process = launched.process;
    // Its bytes arrive through the master: the master's life is its own.
    if (launched.process != nullptr && record->shared_generation != 0 && kernel->process_carrier != nullptr)
        kernel->process_carrier(launched.process, record->shared->process, launched.journal);
    return outcome;
}

// Says which program could not be started, and why, when the launcher knows.
void report_program_not_started(const fileref_record* record, status_code launcher_status) {
    const char* why = nullptr;
    if (launcher_status == launch_not_found) {
        why = "\" was not found. PATH= names the client program; the default is psftp from PuTTY's tools.";
    } else if (launcher_status == launch_not_executable) {
        why = "\" could not be run: it is not an executable program, or permission to run it is denied.";
    }
    if (why == nullptr) return;
    message_text text;
    text.add("ERROR: The SFTP client program \"")
        .add_name(std::string_view(record->client_program != nullptr ? record->client_program : "",
                                   record->client_program != nullptr ? record->client_program_length : 0))
        .add(why);
    log_line("%s", {text_arg(text.view())});
}

// Turns the client's progress meter off, where the dialect has a command
// for it: the meter would fill every transfer's reply with lines of its own.
// The command switches the meter, so a meter the user's options had turned
// off already is switched back off.
status_code quiet_client(file_context* context) {
    const client_dialect& dialect = dialect_of(context);
    if (dialect.quiet_command.empty()) return status::success;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::string_view command = dialect.quiet_command;
        const status_code sent =
            send_command(context, {literal(command.data(), static_cast<std::int32_t>(command.size()))}, {nullptr, 0});
        if (sent != status::success) return sent;
        const status_code awaited = await_reply(context);
        context->last_status = awaited;
        const std::string_view sent_text = sent_command(context);
        const status_code judged =
            judge_reply(awaited, sent_text.data(), static_cast<std::int32_t>(sent_text.size()));
        if (judged != status::success) return judged;
        if (reply_upper(context).find(dialect.quiet_done) != std::string_view::npos) return status::success;
    }
    return status::success;
}

}  // namespace

status_code start_extra_client(file_context* context) {
    extension_kernel* kernel = binding::extension_kernel;
    if (kernel == nullptr || context->record == nullptr) return status::failed;
    return start_client(context, context->record, kernel).status;
}

status_code finish_extra_login(file_context* context) {
    bool batch_ended = false;
    const status_code awaited = await_reply(context, reply_stage::login, &batch_ended);
    if (awaited != status::success || context->reply_complete == 0 || batch_ended) {
        end_client_session(context->record);
        return awaited != status::success ? awaited : status::failed;
    }
    remember_client_directory(context, dialect_of(context).login_lead);
    status_code status = quiet_client(context);
    if (status == status::success) status = enter_remote_directory(context);
    if (status != status::success) end_client_session(context->record);
    return status;
}

status_code launch_client(file_context* context, host_allocator* allocator) {
    fileref_record* record = nullptr;
    instance_record* anchor = nullptr;
    status_code found = find_fileref_record(context->fileref_key, allocator, &record, &anchor);
    if (found != status::success) return found;
    if (context->record == nullptr) context->record = record;

    // A new launch never leaves the earlier client behind; one that is
    // replaced was lost, and with it the connection it ran through.
    if (record->client_process != nullptr || record->journal != nullptr || record->launcher != nullptr) {
        end_client_session(record);
        drop_shared_master_of(record);
    }

    extension_kernel* kernel = binding::extension_kernel;
    if (kernel == nullptr) return attach_catalog_text(catalog::no_extension_kernel);
    // One login for the filerefs of a program that name the same server.
    join_shared_connection(context, record);
    // A password reaches the client in a file that lives only through the login.
    login_password_file password(context);
    const status_code moved = password.take_password();
    if (moved != status::success) return moved;
    // The launch's pool and converter are gone before a failure is reported.
    const launch_outcome started = start_client(context, record, kernel);
    if (started.status != status::success) {
        report_program_not_started(record, started.launcher_status);
        return started.catalog_number != 0 ? attach_catalog_text(started.catalog_number) : started.status;
    }

    bool batch_ended = false;
    status_code awaited = await_reply(context, reply_stage::login, &batch_ended);
    password.remove();
    if ((awaited == status::success || awaited == status::channel_broken) && context->reply_complete != 0) {
        // A batch run is over once its output has ended: there is nothing
        // left to move into a directory.
        if (batch_ended) return status::success;
        const client_dialect& dialect = dialect_of(record);
        remember_client_directory(context, dialect.login_lead);
        const status_code quiet = quiet_client(context);
        if (quiet != status::success) return quiet;
        // The cd waits until an open needs the client in the directory.
        record->flags &= ~record_directory_pending;
        if (context->directory_may_wait != 0 && directory_may_wait(context)) {
            record->flags |= record_directory_pending;
            return status::success;
        }
        return enter_remote_directory(context);
    }
    catalog_message(catalog::client_failed, {text_arg(dialect_of(record).name)});
    status_code result = attach_catalog_text(awaited == status::no_output ? catalog::no_answer : catalog::client_not_started);
    // A client stuck at its login (a question, a host key) is of no further
    // use; end it now rather than at the next launch.
    end_client_session(record);
    drop_shared_master_of(record);
    return result;
}

}  // namespace qor
