#include "file/upload_leftovers.h"

#include "assign/message_text.h"
#include "client/await_reply.h"
#include "client/client_dialect.h"
#include "client/listing_line.h"
#include "client/reply_buffer.h"
#include "client/reply_lines.h"
#include "client/send_command.h"
#include "file/failure_subject.h"
#include "file/remote_commands.h"
#include "file/remote_names.h"
#include "file/upload_writer.h"
#include "frame/host_services.h"

namespace qor {
namespace {

constexpr std::string_view suffix_lead = ".qor-";
constexpr int names_shown = 3;
// At most this many leftovers go in one WRITE; any more are named, and the
// next WRITE removes them.
constexpr int most_removed = 64;

// The two forms of a leftover's suffix after ".qor-".
constexpr std::size_t plain_suffix = upload_random_letters;
constexpr std::size_t stamped_suffix = upload_random_letters + writer_stamp_length;

// The suffix after ".NAME.qor-" when `candidate` is exactly of a leftover's
// form (letters and digits of one of the two lengths); empty otherwise.
std::string_view leftover_suffix(std::string_view candidate, std::string_view name) {
    const std::size_t lead = 1 + name.size() + suffix_lead.size();
    if (candidate.size() <= lead || candidate[0] != '.' || candidate.substr(1, name.size()) != name ||
        candidate.substr(1 + name.size(), suffix_lead.size()) != suffix_lead) {
        return {};
    }
    const std::string_view suffix = candidate.substr(lead);
    if (suffix.size() != plain_suffix && suffix.size() != stamped_suffix) return {};
    for (char byte : suffix) {
        if (!is_stamp_letter(byte)) return {};
    }
    return suffix;
}

// ".NAME.qor-" with the name's wildcard bytes taken literally, then `tail`
// as wildcards.
bool leftover_pattern(const client_dialect& dialect, std::string_view name, std::string_view tail,
                      remote_name* out) {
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
    for (char byte : tail) fits = fits && put(byte);
    if (!fits) out->length = 0;
    return fits;
}

// The pattern that matches the leftovers of one suffix length, and no other
// name of the file's ("?" for each letter).
bool length_pattern(const client_dialect& dialect, std::string_view name, std::size_t letters, remote_name* out) {
    char tail[stamped_suffix];
    for (std::size_t i = 0; i < letters; ++i) tail[i] = '?';
    return leftover_pattern(dialect, name, std::string_view(tail, letters), out);
}

// Names gathered for a message: the first few in full, the rest counted.
class name_list {
public:
    void add(std::string_view name) {
        if (count_ < names_shown) text_.add(count_ == 0 ? "" : ", ").add("\"").add_name(name).add("\"");
        ++count_;
    }
    int count() const { return count_; }
    // The names shown, and how many more there are.
    void put_into(message_text& note) const {
        note.add(text_.view());
        if (count_ > names_shown) note.add(" and ").add(static_cast<std::int64_t>(count_ - names_shown)).add(" more");
    }

private:
    message_text text_;
    int count_ = 0;
};

// A leftover to remove, copied out of the reply (which the next command
// replaces).
struct found_name {
    char text[longest_remote_name];
    std::size_t length;

    std::string_view view() const { return {text, length}; }
};

}  // namespace

status_code tidy_upload_leftovers(file_context* context, std::string_view remote, std::string_view own) {
    const client_dialect& dialect = dialect_of(context);
    if (remote.empty() || remote.find('/') != std::string_view::npos) return status::success;
    remote_name pattern;
    if (!leftover_pattern(dialect, remote, "*", &pattern)) return status::success;
    const text_piece subject = failure_subject(context);
    // A pattern beginning with "-" does not: it begins with ".".
    status_code status = send_command(context, {verb(dialect.list), pattern_word(pattern.text, pattern.length)}, subject);
    if (status == status::success) {
        const status_code awaited = await_reply(context);
        context->last_status = awaited;
        status = judge_reply(awaited, subject.text, subject.length);
    }
    if (status != status::success) return status;

    const std::string_view upper = reply_upper(context);
    const std::string_view received = reply_as_received(context);
    if (received.size() != upper.size()) return status::success;
    // Taken from the host's memory: the listing may be long, and the
    // module's stack is not.
    auto* found = static_cast<found_name*>(default_alloc(static_cast<std::int64_t>(sizeof(found_name)) * most_removed,
                                                         not_zeroed));
    if (found == nullptr) return status::success;
    int to_remove = 0;
    name_list kept;
    bool plain_kept = false;
    bool stamped_kept = false;
    for_each_line(received, [&](std::string_view line) {
        std::string_view path;
        char type = 0;
        // Only files: a directory or link of that name is nobody's leftover.
        if (!parse_long_listing_line(line, &path, &type, dialect.unknown_links) || type != '-') return false;
        const std::string_view name = last_path_name(path);
        const std::string_view suffix = leftover_suffix(name, remote);
        if (name == own || suffix.empty()) return false;
        const bool stamped = suffix.size() == stamped_suffix;
        const bool gone = stamped && upload_writer_gone(suffix.substr(upload_random_letters));
        if (!gone || to_remove == most_removed || name.size() > longest_remote_name) {
            kept.add(name);
            (stamped ? stamped_kept : plain_kept) = true;
            return false;
        }
        for (std::size_t i = 0; i < name.size(); ++i) found[to_remove].text[i] = name[i];
        found[to_remove].length = name.size();
        ++to_remove;
        return false;
    });

    name_list removed;
    for (int i = 0; i < to_remove && status == status::success; ++i) {
        const std::string_view name = found[i].view();
        remote_answer answer = remote_answer::refused;
        status = remove_remote(context, name, subject, &answer);
        if (status != status::success) break;
        if (answer == remote_answer::done || answer == remote_answer::missing) {
            removed.add(name);
        } else {
            kept.add(name);
            stamped_kept = true;
        }
    }
    give_back(found);

    if (removed.count() > 0) {
        message_text note;
        note.add("NOTE: Removed ");
        removed.put_into(note);
        note.add(", left on the server by uploads of \"").add_name(remote).add("\" that did not finish and whose "
                                                                                 "writer has ended.");
        log_line("%s", {text_arg(note.view())});
    }
    if (kept.count() > 0) {
        message_text note;
        note.add("NOTE: Uploads of \"").add_name(remote).add("\" that did not finish left ");
        kept.put_into(note);
        // Each pattern stands for names of one length only (and for those
        // in capitals, which no upload makes).
        note.add(" on the server. Unless another upload of that file runs now, remove them with the client's command");
        const char* joint = " ";
        auto add_command = [&](bool present, std::size_t letters) {
            remote_name pattern;
            remote_name word;
            if (!present || !length_pattern(dialect, remote, letters, &pattern)) return;
            // As the client reads a pattern it expands (sftp: outside quotes).
            const std::size_t length = dialect.quote_pattern(pattern.view(), word.text, remote_name::capacity);
            if (length > static_cast<std::size_t>(remote_name::capacity)) return;
            word.length = static_cast<std::int32_t>(length);
            note.add(joint).add(dialect.remove.text).add_name(word.view());
            joint = " and ";
        };
        add_command(plain_kept, plain_suffix);
        add_command(stamped_kept, stamped_suffix);
        note.add(".");
        log_line("%s", {text_arg(note.view())});
    }
    return status;
}

}  // namespace qor
