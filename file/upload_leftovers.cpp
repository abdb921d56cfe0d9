#include "file/upload_leftovers.h"

#include "assign/message_text.h"
#include "client/await_reply.h"
#include "client/client_dialect.h"
#include "client/listing_line.h"
#include "client/reply_buffer.h"
#include "client/reply_lines.h"
#include "client/send_command.h"
#include "file/failure_subject.h"
#include "file/remote_names.h"
#include "frame/host_services.h"

namespace qor {
namespace {

constexpr std::string_view suffix_lead = ".qor-";
constexpr std::size_t suffix_letters = 6;
constexpr int names_shown = 3;

bool is_suffix_letter(char byte) { return (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9'); }

// ".NAME.qor-" and six letters or digits.
bool is_leftover_of(std::string_view candidate, std::string_view name) {
    const std::size_t lead = 1 + name.size() + suffix_lead.size();
    if (candidate.size() != lead + suffix_letters || candidate[0] != '.' || candidate.substr(1, name.size()) != name ||
        candidate.substr(1 + name.size(), suffix_lead.size()) != suffix_lead) {
        return false;
    }
    for (char byte : candidate.substr(lead)) {
        if (!is_suffix_letter(byte)) return false;
    }
    return true;
}

// The pattern of the leftovers in the dialect's wildcards: the name with
// its wildcard bytes taken literally, then six "?".
bool leftover_pattern(const client_dialect& dialect, std::string_view name, remote_name* out) {
    out->length = 0;
    auto put = [&](char byte) {
        if (out->length >= remote_name::capacity) return false;
        out->text[out->length++] = byte;
        return true;
    };
    bool fits = put('.');
    for (char byte : name) {
        const bool special = byte == '*' || byte == '?' || byte == '[' || byte == '\\' ||
                             (byte == ']' && dialect.names_globbed_in_quotes);
        if (special) fits = fits && put('\\');
        fits = fits && put(byte);
    }
    for (char byte : suffix_lead) fits = fits && put(byte);
    for (std::size_t i = 0; i < suffix_letters; ++i) fits = fits && put('?');
    if (!fits) out->length = 0;
    return fits;
}

}  // namespace

status_code note_upload_leftovers(file_context* context, std::string_view remote, std::string_view own) {
    const client_dialect& dialect = dialect_of(context);
    if (remote.empty() || remote.find('/') != std::string_view::npos) return status::success;
    remote_name pattern;
    if (!leftover_pattern(dialect, remote, &pattern)) return status::success;
    const text_piece subject = failure_subject(context);
    // A pattern beginning with "-" does not: it begins with ".".
    status_code status = send_command(context, {verb(dialect.list), pattern_word(pattern.text, pattern.length)}, subject);
    if (status == status::success) {
        const status_code awaited = await_reply(context);
        context->last_status = awaited;
        status = judge_reply(awaited, subject.text, subject.length);
    }
    if (status != status::success) return status;

    message_text text;
    int found = 0;
    const std::string_view upper = reply_upper(context);
    const std::string_view received = reply_as_received(context);
    if (received.size() != upper.size()) return status::success;
    for_each_line(received, [&](std::string_view line) {
        std::string_view listed;
        char type = 0;
        if (!parse_long_listing_line(line, &listed, &type, dialect.unknown_links) || type != '-') return false;
        const std::string_view name = last_path_name(listed);
        if (name == own || !is_leftover_of(name, remote)) return false;
        if (found < names_shown) text.add(found == 0 ? "" : ", ").add("\"").add_name(name).add("\"");
        ++found;
        return false;
    });
    if (found == 0) return status::success;
    message_text note;
    note.add("NOTE: Uploads of \"").add_name(remote).add("\" that did not finish left ").add(text.view());
    if (found > names_shown) note.add(" and ").add(static_cast<std::int64_t>(found - names_shown)).add(" more");
    // The client's rm expands the same pattern (which also stands for names
    // of that form in capitals, which no upload makes).
    note.add(" on the server. Unless another upload of that file runs now, remove them with the client's command ")
        .add(dialect.remove.text)
        .add("\"")
        .add_name(pattern.view())
        .add("\".");
    log_line("%s", {text_arg(note.view())});
    return status::success;
}

}  // namespace qor
