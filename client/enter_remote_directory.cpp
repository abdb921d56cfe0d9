// Moving the client into the fileref's remote directory.
#include "client/enter_remote_directory.h"

#include "client/await_reply.h"
#include "client/client_dialect.h"
#include "client/reply_buffer.h"
#include "client/reply_classification.h"
#include "client/reply_lines.h"
#include "client/secret_mask.h"
#include "client/send_command.h"
#include "frame/fileref_record.h"
#include "frame/host_services.h"
#include "frame/catalog_numbers.h"

namespace qor {

namespace {

// Points into the record's own text; nothing is copied. The default of null and 0 means there is
// no directory to enter.
struct chosen_directory {
    const char* text = nullptr;
    std::int32_t length = 0;
};

// The choice goes in this order: an assigned CD takes remote_path, option_dir takes the whole
// path, else the path up to separator_index. Example: "a/b/c.txt" with separator_index 3 gives
// "a/b"; an index of 0 or less gives no directory.
chosen_directory choose_directory(const file_context* context) {
    const fileref_record* record = context->record;
    const option_set* assigned = context->assign_options;
    if (assigned != nullptr && (assigned->flags & option_cd) != 0) {
        return {record->remote_path, record->remote_path_length};
    }
    if ((context->option_flags & option_dir) != 0) return {record->path, record->path_length};
    if (record->separator_index <= 0) return {};
    return {record->path, record->separator_index};
}

// The text the failure names: the CD directory when CD chose it, else the
// path. The client's own line (missing, not a directory, permission denied)
// says why, as a NOTE.
status_code directory_failure(const file_context* context) {
    const std::string_view words = refusal_words(context);
    // The client's refusal words, when there are any, are noted before the failure status is
    // built.
    if (!words.empty()) note_client_words(context, "The SFTP client answered: ", words);
    const fileref_record* record = context->record;
    const option_set* assigned = context->assign_options;
    // The same CD test as in choose_directory decides which text the catalog message names.
    if (assigned != nullptr && (assigned->flags & option_cd) != 0) {
        return attach_catalog_text(catalog::request_failed, text_arg(record->remote_path, record->remote_path_length));
    }
    return attach_catalog_text(catalog::request_failed, text_arg(record->path, record->path_length));
}

}  // namespace

std::string_view remote_directory_of(const file_context* context) {
    if (context->record == nullptr) return {};
    const chosen_directory directory = choose_directory(context);
    // The result is an empty view when there is no record, no chosen directory or no positive
    // length.
    if (directory.text == nullptr || directory.length <= 0) return {};
    return {directory.text, static_cast<std::size_t>(directory.length)};
}

bool directory_may_wait(const file_context* context) {
    const std::string_view directory = remote_directory_of(context);
    // Entering may be put off only when there is a directory, option_dir is not set and NEW is not
    // asked, since enter_remote_directory creates a directory for NEW.
    if (directory.empty() || (context->option_flags & option_dir) != 0) return false;
    const option_set* assigned = context->assign_options;
    if (assigned != nullptr && (assigned->flags & option_new) != 0) return false;
    if (dialect_of(context).exact_pattern == nullptr) return true;
    return directory.find_first_of("*?[]\\") == std::string_view::npos;
}

status_code enter_pending_directory(file_context* context) {
    fileref_record* record = context->record;
    // Runs only while record_directory_pending is set and clears it only on success, so a failed
    // cd is tried again at the next call.
    if (record == nullptr || (record->flags & record_directory_pending) == 0) return status::success;
    const status_code entered = enter_remote_directory(context);
    if (entered == status::success) record->flags &= ~record_directory_pending;
    return entered;
}

void remember_client_directory(file_context* context, std::string_view lead) {
    fileref_record* record = context->record;
    if (record == nullptr) return;
    // Offsets found in the upper-case copy cut the text out of the as-received copy, so the two
    // must be the same length and aligned.
    std::string_view upper = reply_upper(context);
    std::string_view received = reply_as_received(context);
    std::string_view upper_lead(lead);
    std::string_view found;
    bool have = false;
    for_each_line(upper, [&](std::string_view line) {
        // The lead is plain ASCII: compare it upper-cased.
        std::string_view wanted = upper_lead;
        // A line matches only when it is longer than the lead, so a line that is just the lead
        // yields no directory.
        bool match = !wanted.empty() && line.size() > wanted.size();
        for (std::size_t i = 0; match && i < wanted.size(); ++i) {
            char byte = wanted[i];
            // Only the lead is upper-cased here; the line already comes from the upper-case reply.
            if (byte >= 'a' && byte <= 'z') byte = static_cast<char>(byte - 'a' + 'A');
            match = line[i] == byte;
        }
        if (match) {
            std::size_t offset = static_cast<std::size_t>(line.data() - upper.data());
            found = received.substr(offset + wanted.size(), line.size() - wanted.size());
            have = true;
        }
        // Returning false keeps the scan going, so when several lines match, the last one wins.
        return false;
    });
    // The old directory is freed before the new one is known, so a reply without the lead leaves
    // none remembered rather than a stale one.
    if (record->client_directory != nullptr) text_free(record->allocator, record->client_directory);
    record->client_directory = nullptr;
    record->client_directory_length = 0;
    if (!have || found.empty()) return;
    record->client_directory = text_copy(record->allocator, found.data(), static_cast<std::int32_t>(found.size()));
    // The length is set only when the copy succeeded, so a failed allocation leaves null and 0.
    if (record->client_directory != nullptr) {
        record->client_directory_length = static_cast<std::int32_t>(found.size());
    }
}

status_code change_directory(file_context* context, const char* directory, std::int32_t length, const char* subject,
                             std::int32_t subject_length, bool remember, bool* entered) {
    *entered = false;
    const command_word& cd = dialect_of(context).cd;
    // The cd is sent as its verb, an end-of-options piece chosen from the directory, and the
    // quoted name; `subject` names the fileref in messages.
    status_code sent = send_command(
        context, {verb(cd), end_of_options_before(cd, directory, length), quoted_name(directory, length)},
        text_piece{subject, subject_length});
    if (sent != status::success) return sent;
    status_code awaited = await_reply(context);
    // last_status keeps the raw wait result even when judge_reply turns it into an error.
    context->last_status = awaited;
    status_code judged = judge_reply(awaited, subject, subject_length);
    if (judged != status::success) return judged;
    *entered = !directory_change_refused(context);
    if (!*entered || !remember) return status::success;
    const client_dialect& dialect = dialect_of(context);
    // Without a where command, the cd's own reply must carry the line that begins with cd_lead.
    if (dialect.where_command.empty()) {
        remember_client_directory(context, dialect.cd_lead);
        return status::success;
    }
    // The cd said nothing of where the client stands: ask.
    sent = send_command(
        context, {literal(dialect.where_command.data(), static_cast<std::int32_t>(dialect.where_command.size()))},
        text_piece{subject, subject_length});
    if (sent != status::success) return sent;
    awaited = await_reply(context);
    context->last_status = awaited;
    judged = judge_reply(awaited, subject, subject_length);
    if (judged != status::success) return judged;
    remember_client_directory(context, dialect.where_lead);
    return status::success;
}

status_code enter_remote_directory(file_context* context) {
    context->last_status = status::success;
    fileref_record* record = context->record;
    if (record == nullptr) return status::success;
    chosen_directory directory = choose_directory(context);
    // With no record or no chosen directory, it succeeds without sending anything.
    if (directory.text == nullptr || directory.length <= 0) return status::success;

    bool entered = false;
    status_code changed =
        change_directory(context, directory.text, directory.length, record->path, record->path_length, true, &entered);
    if (changed != status::success) return changed;
    if (entered) return status::success;

    const option_set* assigned = context->assign_options;
    // Without NEW, a refused cd fails, naming the CD directory or the path.
    if (assigned == nullptr || (assigned->flags & option_new) == 0) return directory_failure(context);

    // NEW: create the directory the cd aimed at, once, and try once more.
    const command_word& mkdir = dialect_of(context).mkdir;
    status_code sent = send_command(context,
                                    {verb(mkdir), end_of_options_before(mkdir, directory.text, directory.length),
                                     quoted_name(directory.text, directory.length)},
                                    text_piece{record->path, record->path_length});
    if (sent != status::success) return sent;
    status_code awaited = await_reply(context);
    context->last_status = awaited;
    status_code judged = judge_reply(awaited, record->path, record->path_length);
    if (judged != status::success) return judged;
    // If mkdir finds the directory already there, it returns mkdir_refused instead of trying cd
    // again.
    if (mkdir_found_existing(context)) return status::mkdir_refused;
    if (mkdir_refused(context)) return directory_failure(context);

    changed =
        change_directory(context, directory.text, directory.length, record->path, record->path_length, true, &entered);
    if (changed != status::success) return changed;
    // The second cd is the last try; a second refusal is reported as the failure.
    return entered ? status::success : directory_failure(context);
}

}  // namespace qor
