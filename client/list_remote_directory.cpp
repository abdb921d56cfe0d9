// Asking the client for a listing and reading it into listing entries.
//
// The listing is read by content (listing_parser): the header, echoed
// prompt lines and the client's notices are no names, "." and ".." are
// dropped by name wherever they stand, and a name is the rest of a long
// listing line after its eight leading fields. Names that cannot be trusted
// are left out and named in a log line, never fetched as some other file.
#include "client/list_remote_directory.h"

#include <cstring>

#include "client/await_reply.h"
#include "client/client_dialect.h"
#include "client/client_output.h"
#include "client/launch_client.h"
#include "client/line_feed_check.h"
#include "assign/message_text.h"
#include "client/listing_chain.h"
#include "client/listing_line.h"
#include "client/listing_parser.h"
#include "client/psftp_wildcards.h"
#include "client/reply_buffer.h"
#include "client/reply_frame.h"
#include "client/reply_lines.h"
#include "client/send_command.h"
#include "client/sync_line.h"
#include "frame/catalog_numbers.h"
#include "frame/fileref_record.h"
#include "frame/host_services.h"

namespace qor {

namespace {

std::string_view text_of(const char* text, std::int32_t length) {
    return text != nullptr && length > 0 ? std::string_view(text, static_cast<std::size_t>(length))
                                         : std::string_view();
}

// The last name of a path: what a pattern of the client's ls applies to.
std::string_view leaf_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// What "ls" is given, and which names of its listing count.
struct listing_plan {
    std::string_view argument;  // empty: the client's working directory
    listing_rules rules;
};

listing_plan plan_listing(const file_context* context, dot_rule rule) {
    const client_dialect& dialect = dialect_of(context);
    listing_plan plan;
    plan.rules.longest_name = static_cast<std::size_t>(listing_text_size);
    plan.rules.dialect = &dialect;
    const std::string_view pattern = text_of(context->file_name_copy, context->file_name_copy_length);
    const std::string_view lsfile = text_of(context->lsfile_text, context->lsfile_length);
    if ((context->option_flags & option_mget) != 0 && context->path_copy_length > 0) {
        // Every name fetched must be one the pattern stands for, even a
        // pattern without wildcards (the client would list a directory of
        // that name, whose names are not in the working directory).
        plan.argument = pattern;
        plan.rules.pattern = pattern;
        plan.rules.check_pattern = true;
        // sftp's glob asks the server about every name it matches; its
        // listing of the directory has each name's type already. A pattern
        // that matches a single directory no longer lists that directory's
        // names: the directory is listed, and its download refused.
        if (dialect.pattern_listing_asks_each_name && dialect.has_wildcard(pattern)) {
            plan.argument = {};
            plan.rules.whole_directory = true;
        }
    } else if (!lsfile.empty()) {
        plan.argument = lsfile;
        plan.rules.pattern = leaf_of(lsfile);
        plan.rules.check_pattern = dialect.has_wildcard(plan.rules.pattern);
    }
    plan.rules.argument = plan.argument;
    // Set once the command is sent; LS mode drops names beginning with ".".
    const std::uint32_t flags = context->option_flags;
    plan.rules.skip_dot_names =
        rule == dot_rule::by_options && ((flags & option_ls) != 0 || (flags & (option_mget | option_lsa)) == 0);
    return plan;
}

// "ls" with the argument as one word whose wildcards the client expands.
status_code send_listing_command(file_context* context, std::string_view argument) {
    const text_piece subject{nullptr, 0};
    const command_word& list = dialect_of(context).list;
    if (argument.empty()) return send_command(context, {verb(list)}, subject);
    const auto length = static_cast<std::int32_t>(argument.size());
    return send_command(
        context, {verb(list), end_of_options_before(list, argument.data(), length), pattern_word(argument.data(), length)},
        subject);
}

status_code fail_with(std::int32_t number, std::string_view argument) {
    return attach_catalog_text(number, text_arg(argument));
}

// Reads the client's answer to the "ls" just sent, to the answer to the
// sync line after it (or, in batch mode, to the end of its output), into the
// parser (anything with feed and finish); the parser never sees the sync
// line's answer. 0 when the listing ended, else a reported failure.
template <class Parser>
status_code read_listing(file_context* context, Parser& parser) {
    const std::string_view command = sent_command(context);
    const bool debug = (context->option_flags & option_debug) != 0;
    const bool batch = (context->option_flags & option_batch) != 0;
    reply_reset(context);
    context->reply_complete = 0;
    const client_dialect& dialect = dialect_of(context);
    const bool framed = !batch && context->sync_pending != 0;
    reply_frame frame;
    if (framed) {
        frame.begin(dialect.upper_prompt, dialect.sync_lead,
                    std::string_view(context->sync_word, static_cast<std::size_t>(context->sync_word_length)), false,
                    dialect.echoes_typeahead);
    }
    char chunk[output_chunk_size];
    bool started = false;
    bool working = false;
    for (;;) {
        std::int32_t count = 0;
        status_code failure = status::success;
        output_event event = listen_to_client(context, chunk, output_chunk_size, started || working, &count, &failure);
        if (event == output_event::working) {
            // Silent but working (a server slow to list): waited out.
            working = true;
            continue;
        }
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
            if (batch) break;
            const std::string_view held = frame.unreleased();
            reply_append(context, held.data(), static_cast<std::int32_t>(held.size()));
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
        const std::string_view bytes(chunk, static_cast<std::size_t>(count));
        if (debug) echo_output(context, bytes);
        if (!framed) {
            reply_append(context, chunk, count);
            parser.feed(bytes);
            if (ends_with_prompt(reply_upper(context), dialect.upper_prompt)) {
                context->reply_complete = 1;
                break;
            }
            continue;
        }
        // The kept reply is the listing's own end, without the sync answer.
        const reply_frame::released proper = frame.feed(bytes);
        for (const std::string_view part : {proper.held, proper.fresh}) {
            reply_append(context, part.data(), static_cast<std::int32_t>(part.size()));
            parser.feed(part);
        }
        if (frame.complete()) {
            end_framed_reply(context);
            break;
        }
    }
    clear_sync_word(context);
    parser.finish();
    return status::success;
}

// Sends "ls" with the plan's argument and reads its listing into `chain`,
// each line judged by `check` when there is one.
status_code run_plain_listing(file_context* context, const listing_plan& plan, listing_chain& chain,
                              listing_line_check* check) {
    const status_code sent = send_listing_command(context, plan.argument);
    if (sent != status::success) return sent;
    if ((context->option_flags & (option_mget | option_lsa)) == 0) context->option_flags |= option_ls;
    listing_rules rules = plan.rules;
    rules.echoed_command = sent_command(context);
    rules.sync_word = std::string_view(context->sync_word, static_cast<std::size_t>(context->sync_word_length));
    rules.line_check = check;
    listing_parser parser(rules, chain);
    return read_listing(context, parser);
}

}  // namespace

status_code list_unchecked(file_context* context, std::string_view argument, bool as_pattern, listing_rules rules,
                           listing_event_sink& sink, int* entry_lines) {
    *entry_lines = 0;
    const command_word& list = dialect_of(context).list;
    const auto length = static_cast<std::int32_t>(argument.size());
    const command_piece word =
        as_pattern ? pattern_word(argument.data(), length) : quoted_name(argument.data(), length);
    const status_code sent = send_command(
        context, {verb(list), end_of_options_before(list, argument.data(), length), word}, text_piece{nullptr, 0});
    if (sent != status::success) return sent;
    rules.dialect = &dialect_of(context);
    rules.argument = argument;
    rules.echoed_command = sent_command(context);
    rules.sync_word = std::string_view(context->sync_word, static_cast<std::size_t>(context->sync_word_length));
    rules.line_check = nullptr;
    listing_parser parser(rules, sink);
    const status_code read = read_listing(context, parser);
    *entry_lines = parser.entry_lines();
    return read;
}

namespace {

status_code refuse_unchecked(std::string_view argument, const char* why) {
    message_text text;
    text.add("The listing of \"").add_name(argument.empty() ? std::string_view(".") : argument).add("\" ").add(why);
    set_message_args({text_arg(text.view())});
    return status::failed;
}

// The directory part of what psftp's probe lists: the names of the
// directory "ls" was given, or of a pattern's directory. Psftp takes it as
// written, so a part a wildcard or "\" would change is refused (false).
bool probe_directory(const client_dialect& dialect, std::string_view argument, std::string_view* directory) {
    std::string_view part = argument;
    if (dialect.has_wildcard(argument)) {
        const std::size_t slash = argument.rfind('/');
        part = slash == std::string_view::npos ? std::string_view() : argument.substr(0, slash + 1);
    }
    *directory = part;
    return part.find_first_of("*?[]\\") == std::string_view::npos;
}

// psftp: the probe of the names holding a line feed first, then the
// listing judged by it.
status_code run_probed_listing(file_context* context, const listing_plan& plan, listing_chain& chain) {
    const client_dialect& dialect = dialect_of(context);
    // A pattern no name holding a line feed can match lists whole names
    // only: there is nothing for the probe to find.
    if (plan.rules.check_pattern && dialect.has_wildcard(plan.rules.pattern) &&
        !psftp_pattern_may_match_line_feed(plan.rules.pattern)) {
        return run_plain_listing(context, plan, chain, nullptr);
    }
    std::string_view directory;
    if (!probe_directory(dialect, plan.argument, &directory)) {
        // psftp refuses most such paths itself; one it lists cannot be used.
        const status_code status = run_plain_listing(context, plan, chain, nullptr);
        if (status != status::success || chain.refused()) return status;
        return refuse_unchecked(plan.argument,
                                "cannot be checked for names holding a line feed: its directory part holds a "
                                "wildcard or a backslash. Give the directory with CD= instead.");
    }
    char pattern[command_buffer_size];
    std::size_t length = directory.size();
    const std::string_view names = dialect.line_feed_pattern;
    if (length + 1 + names.size() > sizeof pattern) return refuse_unchecked(plan.argument, "is too long to check.");
    if (length > 0) std::memcpy(pattern, directory.data(), length);
    if (length > 0 && pattern[length - 1] != '/') pattern[length++] = '/';
    std::memcpy(pattern + length, names.data(), names.size());
    length += names.size();

    line_feed_names probe(context);
    const auto size = static_cast<std::int32_t>(length);
    status_code status = send_command(context, {verb(dialect.list), pattern_word(pattern, size)}, text_piece{nullptr, 0});
    if (status == status::success) status = read_listing(context, probe);
    if (status != status::success) return status;
    if (probe.memory_failure() != 0) {
        context->last_status = probe.memory_failure();
        return fail_with(catalog::request_failed, sent_command(context));
    }
    if (!probe.refused()) return run_plain_listing(context, plan, chain, &probe);
    // A path that cannot be listed refuses both; one that can must not be
    // listed unchecked.
    status = run_plain_listing(context, plan, chain, nullptr);
    if (status != status::success || chain.refused()) return status;
    return refuse_unchecked(plan.argument, "cannot be checked for names holding a line feed: the SFTP client refused "
                                           "the check but listed the names.");
}

// sftp: the listing of one name per line first, then the long listing
// aligned with it. *agreed is false when the two differ.
status_code run_aligned_listing(file_context* context, const listing_plan& plan, listing_chain& chain, bool* agreed) {
    const command_word& short_list = dialect_of(context).short_list;
    const std::string_view argument = plan.argument;
    const auto length = static_cast<std::int32_t>(argument.size());
    status_code status =
        argument.empty()
            ? send_command(context, {verb(short_list)}, text_piece{nullptr, 0})
            : send_command(context,
                           {verb(short_list), end_of_options_before(short_list, argument.data(), length),
                            pattern_word(argument.data(), length)},
                           text_piece{nullptr, 0});
    if (status != status::success) return status;
    short_listing_lines lines(context, sent_command(context));
    status = read_listing(context, lines);
    if (status != status::success) return status;
    if (lines.memory_failure() != 0) {
        context->last_status = lines.memory_failure();
        return fail_with(catalog::request_failed, sent_command(context));
    }
    status = run_plain_listing(context, plan, chain, &lines);
    *agreed = lines.agreed();
    return status;
}

// Sends "ls" with the plan's argument and reads its listing into `chain`,
// with the client's check of names holding a line feed. *agreed is false
// when that check found the directory changed meanwhile.
status_code run_listing(file_context* context, const listing_plan& plan, listing_chain& chain, bool* agreed) {
    *agreed = true;
    const client_dialect& dialect = dialect_of(context);
    if (!dialect.line_feed_pattern.empty()) return run_probed_listing(context, plan, chain);
    if (!dialect.short_list.text.empty()) return run_aligned_listing(context, plan, chain, agreed);
    return run_plain_listing(context, plan, chain, nullptr);
}

// A listing whose check disagreed is read once more from the start; when it
// disagrees again (the directory keeps changing) *used is null and nothing
// of it is in the chain. The entries of the first reading stay in the pool,
// out of the chain.
status_code run_agreed_listing(file_context* context, const listing_plan& plan, listing_chain& chain,
                               listing_chain& again, listing_chain** used) {
    *used = &chain;
    listing_entry* const first = context->listing_first;
    listing_entry* const cursor = context->listing_cursor;
    bool agreed = true;
    status_code status = run_listing(context, plan, chain, &agreed);
    if (status != status::success || agreed) return status;
    context->listing_first = first;
    context->listing_cursor = cursor;
    *used = &again;
    status = run_listing(context, plan, again, &agreed);
    if (status != status::success || agreed) return status;
    context->listing_first = first;
    context->listing_cursor = cursor;
    *used = nullptr;
    return status::success;
}

status_code refuse_changing(const listing_plan& plan) {
    return refuse_unchecked(plan.argument,
                            "changed while it was read: its two listings (one name per line, and long) differ "
                            "twice. Nothing of it is used; try again when the directory is quiet.");
}

status_code final_check(file_context* context, const listing_chain& chain, std::string_view command) {
    if (chain.memory_failure() != 0) {
        context->last_status = chain.memory_failure();
        return fail_with(catalog::request_failed, command);
    }
    const bool mget = (context->option_flags & option_mget) != 0;
    if (mget && (chain.refused() || (chain.names() == 0 && chain.left_out() == 0))) {
        catalog_message(catalog::mget_no_match);
        context->last_status = status::bad_mget_list;
        return fail_with(catalog::request_failed, command);
    }
    context->last_status = status::success;
    if (!chain.refused()) return status::success;
    const std::string_view lsfile = text_of(context->lsfile_text, context->lsfile_length);
    if (!lsfile.empty()) {
        if (lsfile.front() != '*') catalog_message(catalog::lsfile_missing, {text_arg(lsfile)});
        return fail_with(catalog::request_failed, lsfile);
    }
    return fail_with(catalog::request_failed, text_of(context->path_copy, context->path_copy_length));
}

// The client's "ls" lists directories and patterns, never a plain file:
// an LSFILE that names one (no wildcard, no "\") is listed again as a pattern
// that stands for that name alone. Whether the retry applies.
bool may_list_exactly(const file_context* context, const listing_chain& chain) {
    const std::string_view lsfile = text_of(context->lsfile_text, context->lsfile_length);
    const client_dialect& dialect = dialect_of(context);
    if (lsfile.empty() || (context->option_flags & option_mget) != 0 || dialect.exact_pattern == nullptr) return false;
    if (!chain.refused_as_missing() || chain.names() != 0 || chain.memory_failure() != 0) return false;
    if (dialect.has_wildcard(lsfile) || lsfile.find('\\') != std::string_view::npos) return false;
    return !leaf_of(lsfile).empty();
}

}  // namespace

status_code list_remote_directory(file_context* context, dot_rule rule) {
    const listing_plan plan = plan_listing(context, rule);
    listing_chain first(context);
    listing_chain second(context);
    listing_chain* used = nullptr;
    status_code status = run_agreed_listing(context, plan, first, second, &used);
    if (status != status::success) return status;
    listing_chain narrow_first(context);
    listing_chain narrow_second(context);
    if (used == nullptr && plan.rules.whole_directory) {
        // Names outside the pattern come and go in a busy directory (files
        // still arriving beside the ones wanted): the pattern's own listing,
        // which shows the matching names alone, is read instead.
        listing_plan narrow = plan;
        narrow.argument = plan.rules.pattern;
        narrow.rules.argument = plan.rules.pattern;
        narrow.rules.whole_directory = false;
        status = run_agreed_listing(context, narrow, narrow_first, narrow_second, &used);
        if (status != status::success) return status;
        if (used == nullptr) return refuse_changing(narrow);
    }
    if (used == nullptr) return refuse_changing(plan);
    const listing_chain& chain = *used;
    if (!may_list_exactly(context, chain)) return final_check(context, chain, sent_command(context));

    const std::string_view lsfile = text_of(context->lsfile_text, context->lsfile_length);
    const std::string_view leaf = leaf_of(lsfile);
    char exact[command_buffer_size];
    const std::size_t directory = lsfile.size() - leaf.size();
    std::memcpy(exact, lsfile.data(), directory);
    const std::size_t pattern = dialect_of(context).exact_pattern(leaf, exact + directory, sizeof exact - directory);
    if (pattern > sizeof exact - directory) return final_check(context, chain, sent_command(context));

    listing_plan retry = plan;
    retry.argument = std::string_view(exact, directory + pattern);
    retry.rules.pattern = std::string_view(exact + directory, pattern);
    retry.rules.check_pattern = true;
    listing_chain exactly(context);
    listing_chain exactly_again(context);
    listing_chain* exact_chain = nullptr;
    status = run_agreed_listing(context, retry, exactly, exactly_again, &exact_chain);
    if (status != status::success) return status;
    if (exact_chain == nullptr) return refuse_changing(retry);
    if (exact_chain->names() == 0 && exact_chain->memory_failure() == 0) {
        return final_check(context, chain, sent_command(context));
    }
    return final_check(context, *exact_chain, sent_command(context));
}

namespace {

// The one name of a listing of one plain file: its size when it is a plain
// file ('-'), else -1.
class file_size_sink final : public listing_event_sink {
public:
    explicit file_size_sink(std::string_view leaf) : leaf_(leaf) {}

    void take(const listing_event& event) override {
        if (event.kind != listing_event_kind::name || event.text != leaf_) return;
        ++names_;
        size_ = event.type == '-' ? event.size : -1;
    }
    // -1 unless exactly one entry named the file.
    std::int64_t size() const { return names_ == 1 ? size_ : -1; }

private:
    std::string_view leaf_;
    int names_ = 0;
    std::int64_t size_ = -1;
};

}  // namespace

status_code remote_file_size(file_context* context, std::string_view name, std::int64_t* size) {
    *size = -1;
    const client_dialect& dialect = dialect_of(context);
    if (name.empty() || name.size() >= command_buffer_size) return status::success;
    // A name the client cannot be sent is left to the "get", which refuses it as it always did.
    for (const char byte : name) {
        if (byte == '\r' || byte == '\n' || byte == '\0' || !dialect.sendable_byte(static_cast<unsigned char>(byte)))
            return status::success;
    }
    if (dialect.sendable_text != nullptr && !dialect.sendable_text(name)) return status::success;
    const std::string_view leaf = leaf_of(name);
    std::string_view argument = name;
    char exact[command_buffer_size];
    if (dialect.exact_pattern != nullptr) {
        // psftp lists no plain file by its name: a pattern for it alone. It
        // would expand a wildcard of the directory part, which "get" takes as written.
        const std::size_t directory = name.size() - leaf.size();
        if (name.substr(0, directory).find_first_of("*?[]\\") != std::string_view::npos) return status::success;
        std::memcpy(exact, name.data(), directory);
        const std::size_t pattern = dialect.exact_pattern(leaf, exact + directory, sizeof exact - directory);
        if (leaf.empty() || pattern > sizeof exact - directory) return status::success;
        argument = std::string_view(exact, directory + pattern);
    }
    file_size_sink sizes(leaf);
    listing_rules rules;
    rules.longest_name = static_cast<std::size_t>(command_buffer_size);
    int entry_lines = 0;
    const status_code status =
        list_unchecked(context, argument, dialect.exact_pattern != nullptr, rules, sizes, &entry_lines);
    // A directory lists more than one line (sftp: its "." and ".." too), even
    // when it holds a file of its own name.
    if (status == status::success && entry_lines == 1) *size = sizes.size();
    return status;
}

}  // namespace qor
