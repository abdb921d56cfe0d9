// What a complete reply says. Each reading skips the lines in which the
// client echoes names, so a file called "failures.txt" or "x: failure" is
// never taken for a refusal.
#include "client/reply_classification.h"

#include "client/client_dialect.h"
#include "client/listing_line.h"
#include "client/reply_buffer.h"
#include "client/reply_lines.h"
#include "client/secret_mask.h"
#include "client/send_command.h"
#include "frame/host_services.h"

namespace qor {

namespace {

// Shows the user the client's own words for a refused transfer: the
// catalog text names only the file, the client's line says why.
void report_refusal(const file_context* context, std::string_view upper_line) {
    // Maps a line of the upper-cased reply to the same offset in the reply as received; if the two
    // lengths differ or the line lies outside it, nothing is reported.
    const std::string_view upper = reply_upper(context);
    const std::string_view received = reply_as_received(context);
    const auto at = static_cast<std::size_t>(upper_line.data() - upper.data());
    if (received.size() != upper.size() || at + upper_line.size() > received.size()) return;
    note_client_words(context, "The SFTP client answered: ", received.substr(at, upper_line.size()));
}

// Whether refused() shows the refusal line it finds to the user.
enum class report { quietly, to_user };

// The lines of the reply that are the client's own words: no echo of the
// command, no prompt, nothing empty.
template <class Visit>
bool for_each_reply_line(const file_context* context, Visit&& visit) {
    const client_dialect& dialect = dialect_of(context);
    const std::string_view command = sent_command(context);
    return for_each_line(reply_upper(context), [&](std::string_view line) {
        // Lines are upper-cased here, so the dialect's upper-case prompt is what is compared;
        // skipped lines answer false and every other line's answer comes from `visit`.
        if (line.empty() || is_prompt_line(line, dialect.upper_prompt) || is_echo_of(line, command)) return false;
        return visit(line);
    });
}

// A line counts as a refusal only when the dialect calls it one and `echoes_names` does not class
// it as a line that echoes a name.
template <class Echoes>
bool refused(const file_context* context, Echoes echoes_names, report how = report::quietly) {
    const client_dialect& dialect = dialect_of(context);
    return for_each_reply_line(context, [&](std::string_view line) {
        if (echoes_names(dialect, line) || !is_refusal_line(dialect, line)) return false;
        if (how == report::to_user) report_refusal(context, line);
        return true;
    });
}

// An empty start means the dialect has no such line, so nothing matches rather than every line.
bool begins_and_ends(std::string_view line, std::string_view start, std::string_view end) {
    return !start.empty() && starts_with(line, start) && ends_with(line, end);
}

// The lead may be written in any case: its letters are upper-cased before being compared with the
// already upper-cased line, so a lead "Ab" matches a line starting "AB". An empty lead never
// matches.
bool upper_starts(std::string_view upper_line, std::string_view lead) {
    if (lead.empty() || upper_line.size() < lead.size()) return false;
    for (std::size_t at = 0; at < lead.size(); ++at) {
        char byte = lead[at];
        if (byte >= 'a' && byte <= 'z') byte = static_cast<char>(byte - 'a' + 'A');
        if (upper_line[at] != byte) return false;
    }
    return true;
}

}  // namespace

// Transfer lines echo names and are skipped; the refusal found is shown to the user.
bool download_refused(const file_context* context) { return refused(context, is_transfer_line, report::to_user); }

// Any line other than a transfer line that starts with one of the dialect's local failure starts
// counts.
bool download_failed_locally(const file_context* context) {
    const client_dialect& dialect = dialect_of(context);
    return for_each_reply_line(context, [&](std::string_view line) {
        if (is_transfer_line(dialect, line)) return false;
        for (const std::string_view start : dialect.local_failure_starts)
            if (starts_with(line, start)) return true;
        return false;
    });
}

// Same reading as for downloads: transfer lines skipped, the refusal shown to the user.
bool upload_refused(const file_context* context) { return refused(context, is_transfer_line, report::to_user); }

// Lines beginning with the dialect's cd lead and transfer lines echo directory names, so neither
// can count as the refusal.
bool directory_change_refused(const file_context* context) {
    return refused(context, [](const client_dialect& dialect, std::string_view line) {
        return upper_starts(line, dialect.cd_lead) || is_transfer_line(dialect, line);
    });
}

// No refusal check here: a line counts only when it has both the dialect's start and its end for a
// denied directory change.
bool directory_change_denied(const file_context* context) {
    const client_dialect& dialect = dialect_of(context);
    return for_each_reply_line(context, [&](std::string_view line) {
        return begins_and_ends(line, dialect.cd_denied_start, dialect.cd_denied_end);
    });
}

// The dialect's line reporting a created directory echoes its name, so it is skipped.
bool mkdir_refused(const file_context* context) {
    return refused(context, [](const client_dialect& dialect, std::string_view line) {
        return begins_and_ends(line, dialect.mkdir_done_start, dialect.mkdir_done_end);
    });
}

// Any client line ending in ": FAILURE" counts, after the command's echo, prompts and empty lines
// are left out.
bool mkdir_found_existing(const file_context* context) {
    return for_each_reply_line(context, [](std::string_view line) { return ends_with(line, ": FAILURE"); });
}

bool listing_refused(const file_context* context) {
    // The listing's own lines hold names; upper-casing does not change the
    // shape of a long listing line.
    return refused(context, [](const client_dialect& dialect, std::string_view line) {
        // The listing header and each long-listing line are skipped; an empty header stands for
        // none.
        return (!dialect.listing_header.empty() && starts_with(line, dialect.listing_header)) ||
               is_long_listing_line(line, dialect.unknown_links);
    });
}

// The line found is cut from the reply as received at the offset it has in the upper-cased reply,
// so the words keep the client's letter case.
std::string_view refusal_words(const file_context* context) {
    const std::string_view upper = reply_upper(context);
    const std::string_view received = reply_as_received(context);
    // Unequal lengths mean the offsets of the two buffers cannot be matched, so no words are
    // given.
    if (received.size() != upper.size()) return {};
    const client_dialect& dialect = dialect_of(context);
    std::string_view words;
    for_each_reply_line(context, [&](std::string_view line) {
        if (is_transfer_line(dialect, line) || upper_starts(line, dialect.cd_lead) ||
            !is_refusal_line(dialect, line)) {
            return false;
        }
        words = received.substr(static_cast<std::size_t>(line.data() - upper.data()), line.size());
        return true;
    });
    return words;
}

}  // namespace qor
