// Starting the client through the host's extension kernel and bringing it
// to its first prompt in the fileref's remote directory.
#include "client/launch_client.h"

#include <cstddef>
#include <cstring>

#include "assign/record_contents.h"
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

constexpr std::int32_t wide_text_code = 62;
constexpr std::uint32_t pool_block_flags = 0x80000000;

constexpr std::uint8_t exec_zero_block[64] = {};

// The pool and the converter serve one launch only.
struct launch_scratch {
    extension_kernel* kernel;
    kernel_pool* pool = nullptr;
    converter* text_converter = nullptr;
    ~launch_scratch() {
        if (text_converter != nullptr) kernel->converter_release(text_converter);
        if (pool != nullptr) kernel->pool_release(pool);
    }
};

// What a launch step that failed leaves to report once the launch's scratch
// objects are released: a catalog text, or a status of its own.
struct launch_outcome {
    status_code status = status::success;
    std::int32_t catalog_number = 0;
    status_code launcher_status = status::success;
};

launch_outcome failed_with(std::int32_t catalog_number) { return {status::failed, catalog_number, 0}; }

launch_outcome start_client(file_context* context, fileref_record* record, extension_kernel* kernel) {
    launch_scratch scratch{kernel};
    pool_parameters pool_setup{};
    scratch.pool = kernel->create_pool(kernel, &pool_setup, 0, "poolName");
    if (scratch.pool == nullptr) return failed_with(catalog::no_launch_pool);

    journal_parameters journal_setup{};
    journal_setup.size = 8096;
    journal_setup.flags = 0x4000000;
    record->journal = kernel->create_journal(kernel, &journal_setup, 0, "journal");
    if (record->journal == nullptr) return failed_with(catalog::no_journal);

    record->launcher = kernel->load_extension(kernel, u"zuprx", 5, record->journal);
    if (record->launcher == nullptr) return failed_with(catalog::no_launcher);

    scratch.text_converter = kernel->get_converter(kernel->conversion, wide_text_code, 0, record->journal);
    if (scratch.text_converter == nullptr) return failed_with(catalog::no_converter);

    std::int64_t wide_size = 2 * static_cast<std::int64_t>(context->command_length);
    void* wide = kernel->pool_alloc(scratch.pool, wide_size, pool_block_flags);
    if (wide == nullptr) return {status::no_memory, 0, 0};
    std::memset(wide, 0, wide_size);
    // The source is the command line and its NUL, nothing beyond the buffer.
    std::int64_t produced = 0;
    status_code converted = kernel->converter_convert(scratch.text_converter, context->command_buffer,
                                                      context->command_length, wide, wide_size, &produced, 0);
    if (converted != status::success) return failed_with(catalog::client_not_started);

    launch_request request{};
    request.command_line = static_cast<const char16_t*>(wide);
    request.zero_block = exec_zero_block;
    request.word_72 = 2;
    request.word_88 = 398;
    client_process* process = nullptr;
    status_code called = kernel->launcher_call(record->launcher, &request, "exec", record->journal, &process);
    if (called != status::success || process == nullptr) {
        launch_outcome outcome = failed_with(catalog::client_not_started);
        outcome.launcher_status = called;
        return outcome;
    }
    record->client_process = process;
    return {};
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

    // A new launch never leaves the earlier client behind.
    if (record->client_process != nullptr || record->journal != nullptr || record->launcher != nullptr) {
        end_client_session(record);
    }

    extension_kernel* kernel = binding::extension_kernel;
    if (kernel == nullptr) return attach_catalog_text(catalog::no_extension_kernel);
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
        return enter_remote_directory(context);
    }
    catalog_message(catalog::client_failed, {text_arg(dialect_of(record).name)});
    status_code result = attach_catalog_text(awaited == status::no_output ? catalog::no_answer : catalog::client_not_started);
    // A client stuck at its login (a question, a host key) is of no further
    // use; end it now rather than at the next launch.
    end_client_session(record);
    return result;
}

}  // namespace qor
