// Entries and log lines from a listing's events.
#include "client/listing_chain.h"

#include "client/client_dialect.h"
#include "client/list_remote_directory.h"
#include "assign/message_text.h"
#include "client/secret_mask.h"
#include "client/reply_lines.h"
#include "frame/host_services.h"

namespace qor {

namespace {

// The name or line comes from the client: a password given to it on its
// command line is masked, as in every text from the client.
void log_name(const file_context* context, const char* lead, std::string_view name, const char* tail) {
    // Joins lead, name and tail into one text, then masks any password the client got on its
    // command line, so a client line that repeats it never reaches the log; only the masked bytes
    // that mask_secrets reports are logged.
    message_text text;
    text.add(lead).add_name(name).add(tail);
    char shown[message_text::capacity + 64];
    const std::int32_t length = mask_secrets(context, text.view(), shown, sizeof shown);
    log_line("%s", {text_arg(shown, length)});
}

// Upper-cases the refusal into a fixed buffer before the dialect's missing-path test; a line
// longer than longest_line is judged on its first longest_line bytes.
bool says_missing(const client_dialect& dialect, std::string_view line) {
    char upper[listing_parser::longest_line];
    const std::size_t size = line.size() < sizeof upper ? line.size() : sizeof upper;
    for (std::size_t at = 0; at < size; ++at) {
        const char byte = line[at];
        upper[at] = upper_ascii(byte);
    }
    return is_missing_line(dialect, std::string_view(upper, size));
}

}  // namespace

// Names, notices and refusals return early and never count as left out. Every other kind logs a
// warning and falls to the count below, so each warning counts once; a bad pattern, which the
// parser reports once, counts once.
void listing_chain::take(const listing_event& event) {
    switch (event.kind) {
        case listing_event_kind::name:
            add_name(event.text, event.type, event.size);
            return;
        case listing_event_kind::notice:
            log_name(context_, "NOTE: The SFTP client said: ", event.text, "");
            return;
        case listing_event_kind::refusal:
            refused_ = true;
            // The refusal is recorded either way; refused_as_missing_ is set only when the dialect
            // reads the line as a missing path, which a plain file given to ls also gets.
            if (says_missing(dialect_of(context_), event.text)) refused_as_missing_ = true;
            return;
        case listing_event_kind::odd_name:
            log_name(context_, "WARNING: The remote name \"", event.text, "\" holds a line feed; it is left out.");
            break;
        case listing_event_kind::too_long:
            log_name(context_, "WARNING: The remote name \"", event.text, "\" is longer than a listed name can be; it is left out.");
            break;
        case listing_event_kind::unsendable:
            log_name(context_, "WARNING: The remote name \"", event.text, "\" holds a carriage return, a NUL or a control byte that no command to the SFTP client can carry; it is left out.");
            break;
        case listing_event_kind::not_matching:
            log_name(context_, "WARNING: The remote name \"", event.text,
                     "\" is not one the pattern stands for (a name holding a line feed may show so); it is left out.");
            break;
        case listing_event_kind::bad_pattern:
            log_name(context_, "WARNING: The pattern \"", event.text,
                     "\" cannot be read by the SFTP client's wildcard rules; the names listed for it are left out.");
            break;
        case listing_event_kind::escaped_name:
            log_name(context_, "WARNING: The remote name \"", event.text,
                     "\" is how the SFTP client shows a name holding bytes that are no UTF-8 text or no printable "
                     "character (\\ooo), which it cannot be sent; it is left out. PuTTY's psftp (the default PATH=) "
                     "reads such names.");
            break;
        case listing_event_kind::line_too_long:
            log_name(context_, "WARNING: A line of the remote listing is too long to read and is left out: \"", event.text, "\"");
            break;
    }
    ++left_out_;
}

void listing_chain::add_name(std::string_view name, char type, std::int64_t size) {
    // After a memory failure, later names are dropped without a log line, and memory_failure()
    // tells the caller why the chain ended.
    if (memory_failure_ != 0) return;
    if (index_.contains(name)) {
        // Two files cannot share a name: the client dropped bytes it cannot
        // show (TAB, ESC, other control bytes) from one of them.
        ++left_out_;
        log_name(context_, "WARNING: The remote directory holds a name the SFTP client cannot show: \"", name,
                 "\" is listed more than once and is handed out once.");
        return;
    }
    // The pool is asked for first, so a missing pool reports status::no_memory, while a failed
    // entry or index growth reports status::entry_not_allocated.
    if (listing_pool(context_) == nullptr) {
        memory_failure_ = status::no_memory;
        return;
    }
    listing_entry* entry = make_listing_entry(context_, name.data(), static_cast<std::int32_t>(name.size()), type);
    if (entry == nullptr || !index_.add(entry)) {
        memory_failure_ = status::entry_not_allocated;
        return;
    }
    entry->size = size;
    // The first name taken replaces listing_first and listing_cursor, which keep what they held
    // when no name comes; later names link after tail_, with no walk down the chain.
    if (tail_ == nullptr) {
        context_->listing_first = entry;
        context_->listing_cursor = entry;
    } else {
        tail_->next = entry;
    }
    tail_ = entry;
    ++names_;
}

}  // namespace qor
