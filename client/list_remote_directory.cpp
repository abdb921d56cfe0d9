// Asking the client for a listing and reading it into listing entries.
//
// The listing is read by content: the header line and echoed prompt lines
// are dropped by their text, "." and ".." by name wherever they stand, and a
// name is the rest of a long listing line after its eight leading fields. A
// name the client split over two lines (it holds a line feed) or that no
// entry can hold is left out and named in a log line, never fetched as some
// other file.
#include "client/list_remote_directory.h"

#include <cstring>

#include "client/await_reply.h"
#include "client/client_dialect.h"
#include "client/client_output.h"
#include "client/launch_client.h"
#include "client/listing_line.h"
#include "client/message_text.h"
#include "client/reply_buffer.h"
#include "client/reply_lines.h"
#include "client/send_command.h"
#include "frame/fileref_record.h"
#include "frame/host_services.h"
#include "frame/catalog_numbers.h"

namespace qor {

namespace {

// An unfinished line is carried into the next read up to this size; a longer
// one cannot be a listing line of a name an entry holds and is skipped.
constexpr std::int32_t carry_room = 4096;
constexpr std::int32_t work_size = carry_room + output_chunk_size;

enum class last_line { other, entry, left_out };

struct listing_run {
    file_context* context = nullptr;
    bool skip_dot_names = false;
    bool mget = false;
    // The chain of this listing.
    listing_entry* first = nullptr;
    listing_entry* tail = nullptr;
    listing_entry* before_tail = nullptr;
    listing_entry* earlier_first = nullptr;
    listing_entry* earlier_cursor = nullptr;
    bool long_form_seen = false;
    last_line previous = last_line::other;
    int names = 0;
    int left_out = 0;
    bool refused = false;
    bool out_of_memory = false;
    char upper[work_size] = {};
};

void report_name(const char* format_lead, std::string_view name, const char* format_tail) {
    message_text text;
    text.add(format_lead).add_name(name).add(format_tail);
    log_line("%s", {text_arg(text.view())});
}

// A name can be fetched only as the client printed it: a carriage return
// in it cannot be sent.
bool can_be_sent(std::string_view name) {
    return name.find('\r') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

void add_name(listing_run& run, std::string_view name) {
    if (name.empty() || name == "." || name == "..") {
        run.previous = last_line::other;
        return;
    }
    if (run.skip_dot_names && name.front() == '.') {
        run.previous = last_line::left_out;
        return;
    }
    run.previous = last_line::left_out;
    if (name.size() > static_cast<std::size_t>(listing_text_size)) {
        ++run.left_out;
        report_name("WARNING: The remote name \"", name, "\" is longer than a listed name can be; it is left out.");
        return;
    }
    if (!can_be_sent(name)) {
        ++run.left_out;
        report_name("WARNING: The remote name \"", name, "\" holds a carriage return or NUL; it is left out.");
        return;
    }
    listing_entry* entry = make_listing_entry(run.context, name.data(), static_cast<std::int32_t>(name.size()));
    if (entry == nullptr) {
        run.out_of_memory = true;
        return;
    }
    if (run.first == nullptr) {
        run.first = entry;
        run.context->listing_first = entry;
        run.context->listing_cursor = entry;
    } else {
        run.tail->next = entry;
    }
    run.before_tail = run.tail;
    run.tail = entry;
    ++run.names;
    run.previous = last_line::entry;
}

// The entry of the line before is only the first part of a name that holds
// a line feed: take it out again.
void withdraw_last_entry(listing_run& run) {
    listing_entry* entry = run.tail;
    report_name("WARNING: A remote name beginning \"", std::string_view(entry->text, entry->length),
                "\" holds a line feed; it is left out.");
    if (run.before_tail == nullptr) {
        run.first = nullptr;
        run.tail = nullptr;
        run.context->listing_first = run.earlier_first;
        run.context->listing_cursor = run.earlier_cursor;
    } else {
        run.before_tail->next = nullptr;
        run.tail = run.before_tail;
        run.before_tail = nullptr;
    }
    --run.names;
    ++run.left_out;
    run.previous = last_line::left_out;
}

void handle_line(listing_run& run, std::string_view line) {
    if (line.empty()) return;
    std::memcpy(run.upper, line.data(), line.size());
    uppercase_bytes(run.upper, static_cast<std::int32_t>(line.size()));
    std::string_view upper(run.upper, line.size());

    if (starts_with(upper, "LISTING DIRECTORY ")) {
        run.previous = last_line::other;
        return;
    }
    if (is_prompt_line(upper, dialect_of(run.context).upper_prompt)) return;

    std::string_view name;
    if (parse_long_listing_line(line, &name)) {
        run.long_form_seen = true;
        add_name(run, name);
        return;
    }
    if (run.long_form_seen && run.previous == last_line::entry) {
        withdraw_last_entry(run);
        return;
    }
    if (run.long_form_seen && run.previous == last_line::left_out) return;  // the rest of a name left out
    if (is_refusal_line(upper)) {
        run.refused = true;
        run.previous = last_line::other;
        return;
    }
    if (run.long_form_seen) {
        ++run.left_out;
        report_name("WARNING: A line of the remote listing could not be read and is left out: \"", line, "\"");
        return;
    }
    add_name(run, last_word(line));
}

// Hands each complete line of work[0, length) to the parser; returns where
// the unfinished rest begins.
std::int32_t handle_lines(listing_run& run, const char* work, std::int32_t length, bool* dropping) {
    std::int32_t start = 0;
    for (std::int32_t at = 0; at < length; ++at) {
        if (work[at] != '\n') continue;
        std::string_view line(work + start, at - start);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (*dropping) {
            *dropping = false;
        } else {
            handle_line(run, line);
        }
        start = at + 1;
    }
    return start;
}

status_code fail_with(std::int32_t number, std::string_view argument) {
    return attach_catalog_text(number, text_arg(argument));
}

status_code final_check(listing_run& run, std::string_view command) {
    file_context* context = run.context;
    if (run.out_of_memory) {
        context->last_status = status::entry_not_allocated;
        return fail_with(catalog::request_failed, command);
    }
    if (run.mget && (run.refused || (run.names == 0 && run.left_out == 0))) {
        catalog_message(catalog::mget_no_match);
        context->last_status = status::bad_mget_list;
        return fail_with(catalog::request_failed, command);
    }
    context->last_status = status::success;
    if (!run.refused) return status::success;
    if (context->lsfile_text != nullptr && context->lsfile_length > 0) {
        std::string_view lsfile(context->lsfile_text, context->lsfile_length);
        if (lsfile.front() != '*') catalog_message(catalog::lsfile_missing, {text_arg(lsfile)});
        return fail_with(catalog::request_failed, lsfile);
    }
    return fail_with(catalog::request_failed,
                     std::string_view(context->path_copy != nullptr ? context->path_copy : "",
                                      context->path_copy != nullptr ? context->path_copy_length : 0));
}

status_code send_listing_command(file_context* context) {
    const bool mget = (context->option_flags & option_mget) != 0;
    text_piece subject{nullptr, 0};
    if (mget && context->path_copy_length > 0 && context->file_name_copy != nullptr &&
        context->file_name_copy_length > 0) {
        return send_command(context,
                            {literal("ls ", 3), unquoted_name(context->file_name_copy, context->file_name_copy_length)},
                            subject);
    }
    if (context->lsfile_text != nullptr && context->lsfile_length > 0) {
        return send_command(context, {literal("ls ", 3), unquoted_name(context->lsfile_text, context->lsfile_length)},
                            subject);
    }
    return send_command(context, {literal("ls ", 3)}, subject);
}

}  // namespace

status_code list_remote_directory(file_context* context, dot_rule rule) {
    status_code sent = send_listing_command(context);
    if (sent != status::success) return sent;
    const fileref_record* record = context->record;
    std::int32_t terminator = record != nullptr && record->terminator != nullptr ? record->terminator_length : 2;
    // command_buffer keeps the command while the listing is read.
    std::string_view command(
        context->command_buffer,
        static_cast<std::size_t>(context->command_length > terminator ? context->command_length - terminator
                                                                      : context->command_length));

    if ((context->option_flags & (option_mget | option_lsa)) == 0) context->option_flags |= option_ls;

    listing_run run;
    run.context = context;
    run.skip_dot_names = rule == dot_rule::by_options && (context->option_flags & option_ls) != 0;
    run.mget = (context->option_flags & option_mget) != 0;
    run.earlier_first = context->listing_first;
    run.earlier_cursor = context->listing_cursor;

    const bool debug = (context->option_flags & option_debug) != 0;
    const bool batch = (context->option_flags & option_batch) != 0;
    reply_reset(context);
    context->reply_complete = 0;
    char work[work_size];
    std::int32_t carried = 0;
    bool dropping = false;
    bool started = false;
    for (;;) {
        std::int32_t count = 0;
        status_code failure = status::success;
        output_event event = listen_to_client(context, work + carried, output_chunk_size, started, &count, &failure);
        if (event == output_event::silence) {
            std::int32_t exit_status = -1;
            if (!started) {
                context->last_status = status::no_output;
                end_session_out_of_step(context);
                return attach_catalog_text(catalog::no_answer);
            }
            if (client_runs(context, &exit_status)) continue;
            event = output_event::ended;
        }
        if (event == output_event::ended) {
            if (batch) return final_check(run, command);
            report_client_ended(context, reply_as_received(context));
            context->last_status = status::output_ended;
            end_session_out_of_step(context);
            return fail_with(catalog::request_failed, command);
        }
        if (event == output_event::failed) {
            context->last_status = failure;
            end_session_out_of_step(context);
            return fail_with(catalog::request_failed, command);
        }

        started = true;
        if (debug) echo_output(context, std::string_view(work + carried, count));
        reply_append(context, work + carried, count);
        std::int32_t length = carried + count;
        std::int32_t rest = handle_lines(run, work, length, &dropping);
        if (ends_with_prompt(reply_upper(context), dialect_of(context).upper_prompt)) {
            context->reply_complete = 1;
            return final_check(run, command);
        }
        carried = length - rest;
        if (carried > carry_room) {
            if (!dropping) {
                ++run.left_out;
                report_name("WARNING: A line of the remote listing is too long to read and is left out: \"",
                            std::string_view(work + rest, 64), "\"");
            }
            dropping = true;
            carried = 0;
        } else if (carried > 0) {
            std::memmove(work, work + rest, carried);
        }
    }
}

}  // namespace qor
