/*
 * Builds the lines the module asks for and keeps every one of them in messages_. catalog_message,
 * log_text and report_status each build a text and pass it to record, which prints the line when
 * the settings ask for it. print decides what reaches the user. Client output (number 16) is
 * buffered in client_line_ and shown only as whole lines. Other lines that come after an interrupt
 * are dropped unless they say what the server still holds, and generic "client did not come up"
 * lines are skipped once a real ERROR line has been shown in the statement. set_args stores the
 * arguments that the next report_status reads, and begin_statement resets the per-statement state.
 */
#include "host/message_catalog.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string_view>

#include "host/password_mask.h"
#include "host/shown_text.h"

namespace qor_host {

namespace {

// Only this set is looked up in the table; text() gives any other set a "not in the catalog" line,
// and numbers_named_ collects numbers of this set only.
constexpr std::int32_t our_set = 566;
constexpr std::int32_t client_output_number = 16;  // "NOTE: %1": a piece of the client's output (DEBUG)
// The lines that only say that the client did not come up; after the
// client's own reason they add nothing.
constexpr std::int32_t client_failed_number = 168;
// Its text, filled in with no arguments, is compared against a status line's first argument in
// adds_nothing, so a status that only repeats this message counts as generic too.
constexpr std::int32_t client_not_started_number = 150;

// Numbers need not be contiguous; a number listed twice would be found only at its first row,
// since find_entry stops at the first match.
struct catalog_entry {
    std::int32_t number;
    const char* prefix;
    const char* text;          // %1, %2: the arguments
    const char* integer_args;  // which of %1.. are 4-byte integers, e.g. "12"
};

// Each placeholder is filled from its own index wherever it appears, so entries may name %3 or %4
// before %1 and repeat them; numbers missing from the table get "NOTE:" from prefix().
const catalog_entry catalog[] = {
    {16, "NOTE:", "%1", ""},
    {25, "ERROR:", "A stream read asked for %1 bytes, more than the record length %2.", "12"},
    {92, "ERROR:", "The NBYTE= variable could not be bound; stream input needs one.", ""},
    {123, "ERROR:", "Host %1 does not exist or cannot be resolved.", ""},
    {138, "WARNING:", "CD= is ignored because DIR is in effect.", ""},
    {139, "ERROR:", "The SFTP request failed for %1.", ""},
    {140, "ERROR:", "The %1 access method opens a directory only for a fileref assigned with DIR.", ""},
    {143, "ERROR:", "No remote file matches the MGET pattern.", ""},
    {144, "ERROR:", "The SFTP client asked for a password or passphrase. Use a key without passphrase or an agent.",
     ""},
    {145, "ERROR:", "The LSFILE= file %1 was not found.", ""},
    {146, "ERROR:", "The SFTP client did not answer within WAIT_MILLISECONDS.", ""},
    {147, "ERROR:", "No process launcher is available.", ""},
    {148, "ERROR:", "The process-launch extension could not be loaded.", ""},
    {149, "ERROR:", "The command-line converter is not available.", ""},
    {150, "ERROR:", "The SFTP client could not be started or stopped answering.", ""},
    {158, "WARNING:", "LS and LSA were both given; LSA is used (option %1).", ""},
    {168, "ERROR:", "%1 did not reach its first prompt.", ""},
    {169, "ERROR:", "No options were given for the %1 access method (%2).", ""},
    {187, "ERROR:", "The batch file %1 failed.", ""},
    {188, "ERROR:", "The launch journal could not be created.", ""},
    {189, "ERROR:", "The launch pool could not be created.", ""},
    {198, "ERROR:", "The SFTP client's batch run failed.", ""},
    {199, "ERROR:", "Nothing on host %1 took the connection: the server is down or out of reach. The client's last "
                    "line was: %2",
     ""},
    {238, "WARNING:", "The listing ended without the client's prompt and may be incomplete.", ""},
    // The host's own lines about records its file engine changed (numbers no
    // module uses).
    {901, "WARNING:",
     "Lines longer than LRECL=%3 were split into several records: %1 of them, the longest %4 bytes (fileref %2). "
     "For an exact copy use RECFM=S, or LRECL=%4 or more.",
     ""},
    {902, "WARNING:",
     "Records shorter than LRECL=%3 were padded with blanks to %3 bytes, as RECFM=F writes them: %1 of them "
     "(fileref %2). RECFM=V or RECFM=S writes lines as they are.",
     ""},
    {903, "NOTE:",
     "The remote lines end in CR LF; RECFM=V hands out lines without their ends, so %1 ends them in LF and is not a "
     "byte copy. RECFM=S gives a byte copy.",
     ""},
    {904, "NOTE:",
     "The remote data ends without a line end (%2 of the files read); RECFM=V ends every line it hands out in LF, "
     "so %1 is not a byte copy. RECFM=S gives a byte copy.",
     ""},
};

// Linear scan in table order; returns the first matching row, or null for an unlisted number.
const catalog_entry* find_entry(std::int32_t number) {
    for (const auto& entry : catalog)
        if (entry.number == number) return &entry;
    return nullptr;
}

// A text argument as a user reads it: the NUL some senders count dropped.
std::string as_text(const std::string& raw) {
    // Cuts at the first NUL anywhere, not only a trailing one: "AB\0CD" becomes "AB".
    const auto end = raw.find('\0');
    return end == std::string::npos ? raw : raw.substr(0, end);
}

// Only an argument of exactly 4 bytes is read as an integer; any other length falls back to text,
// so a wrongly sized argument is still printed rather than misread.
std::string as_integer(const std::string& raw) {
    if (raw.size() != 4) return as_text(raw);
    return std::to_string(message_integer(raw));
}

// Strips trailing blanks and NULs only, so a padded "IN   " becomes "IN" while inner blanks stay.
std::string trimmed_name(std::string name) {
    while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
    return name;
}

// Eight upper-case hex digits after "0x", e.g. "0x8000100F": 10 characters plus the NUL fit in 16
// bytes.
std::string hex(status_code status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", status);
    return text;
}

}  // namespace

message_catalog::message_catalog(const host_settings& settings) : settings_(settings) {}

// A null args pointer or a count of 0 or less gives an empty vector. An argument with null data or
// a non-positive length becomes an empty string but keeps its position, so %2 still means the
// second argument. Bytes are copied as given, embedded NULs included.
std::vector<std::string> message_catalog::copy_args(std::int32_t count, const qor::message_arg* args) {
    std::vector<std::string> copies;
    for (std::int32_t i = 0; args != nullptr && i < count; ++i) {
        if (args[i].data == nullptr || args[i].length <= 0)
            copies.emplace_back();
        else
            copies.emplace_back(static_cast<const char*>(args[i].data), static_cast<std::size_t>(args[i].length));
    }
    return copies;
}

void message_catalog::set_args(std::int32_t count, const qor::message_arg* args) { args_ = copy_args(count, args); }

const char* message_catalog::prefix(std::int32_t number) {
    const auto* entry = find_entry(number);
    return entry != nullptr ? entry->prefix : "NOTE:";
}

// An unknown set or number produces a descriptive line instead of failing, so every request yields
// printable text.
std::string message_catalog::text(std::int32_t set, std::int32_t number, const std::vector<std::string>& args) const {
    const auto* entry = set == our_set ? find_entry(number) : nullptr;
    if (entry == nullptr)
        return "Message " + std::to_string(set) + "/" + std::to_string(number) + " is not in the catalog.";
    std::string result;
    for (const char* p = entry->text; *p != '\0'; ++p) {
        // "%" with a digit 1-9 selects args[digit-1]; a placeholder with no argument is dropped.
        // "%" followed by anything else is copied as is, and "%10" reads as %1 followed by '0'.
        if (p[0] == '%' && p[1] >= '1' && p[1] <= '9') {
            const std::size_t index = static_cast<std::size_t>(p[1] - '1');
            // A placeholder whose digit appears in integer_args is printed in decimal; e.g. entry
            // 25 with "12" renders both %1 and %2 as numbers when they are 4 bytes long.
            if (index < args.size())
                result +=
                    std::strchr(entry->integer_args, p[1]) != nullptr ? as_integer(args[index]) : as_text(args[index]);
            ++p;
            continue;
        }
        result += *p;
    }
    return result;
}

// Every line is masked and escaped here, where it is kept and printed, so no
// argument from outside reaches the terminal as it came.
void message_catalog::record(reported_message message, bool shown) {
    // Lines from catalog_message's client output arrive already processed line by line; all others
    // pass through shown_line exactly once here.
    if (!shown) message.text = shown_line(message.text);
    // Printing happens before the move into messages_, and the line is kept even when print
    // decides not to show it.
    if (settings_.print_messages) print(message);
    messages_.push_back(std::move(message));
}

namespace {

// The lines an interrupt must not silence: where an upload's data now is on
// the server (a partial copy, a temporary file holding the only complete
// copy, a replace whose last steps are in doubt). Everything else that fails
// after an interrupt is its consequence and says nothing new.
bool tells_what_the_server_holds(std::string_view line) {
    // Skips the level word up to the first ": " (e.g. "ERROR: "); a line without ": " is never
    // kept through an interrupt.
    const std::size_t level_end = line.find(": ");
    if (level_end == std::string_view::npos) return false;
    const std::string_view text = line.substr(level_end + 2);
    static constexpr std::string_view kept[] = {
        "The upload did not finish; a partial copy may remain",
        "The SFTP session ended before the server answered",
        "The old remote file was removed, but the data written could not take its name",
    };
    for (std::string_view lead : kept) {
        if (text.substr(0, lead.size()) == lead) return true;
    }
    // The temporary-file line has a variable name in the middle, so it is matched by its fixed
    // start and end; the size check keeps the two pieces from overlapping.
    constexpr std::string_view leftover_lead = "The temporary file \"";
    constexpr std::string_view leftover_end = "\" of the failed upload could not be removed.";
    return text.size() >= leftover_lead.size() + leftover_end.size() &&
           text.substr(0, leftover_lead.size()) == leftover_lead &&
           text.substr(text.size() - leftover_end.size()) == leftover_end;
}

}  // namespace

void message_catalog::print(const reported_message& message) {
    // Client output goes straight to the line buffer, ahead of the interrupt check and the
    // generic-line filter.
    if (message.kind == reported_message::kind::catalog && message.number == client_output_number) {
        print_client_output(message.args.empty() ? std::string() : as_text(message.args[0]));
        return;
    }
    // After an interrupt, any held-back partial client line is discarded rather than printed, and
    // the line itself is dropped unless it says what the server holds.
    if (interrupted_ && interrupted_() && !tells_what_the_server_holds(message.text)) {
        client_line_.clear();
        return;
    }
    // Pending client output is flushed first so that it appears before this line.
    end_client_output();
    const bool generic = adds_nothing(message);
    if (reason_shown_ && generic) return;
    // Only a non-generic ERROR line sets reason_shown_. A generic line printed before any reason
    // still appears, but generic lines after the reason are suppressed until begin_statement.
    if (!generic && message.text.rfind("ERROR:", 0) == 0) reason_shown_ = true;
    emit(message.text);
}

// A line for the user: to the front end's sink when it has one (which
// filters, logs and time-stamps), else to standard error.
void message_catalog::emit(const std::string& line) const {
    if (settings_.message_sink)
        settings_.message_sink(line);
    else
        std::cerr << line << '\n';
}

// Generic means catalog message 168, or a status line whose first pending argument is exactly the
// text of message 150.
bool message_catalog::adds_nothing(const reported_message& message) const {
    if (message.kind == reported_message::kind::catalog) return message.number == client_failed_number;
    if (message.kind != reported_message::kind::status || message.args.empty()) return false;
    return as_text(message.args[0]) == text(our_set, client_not_started_number, {});
}

// The client's output comes in pieces as it was read, often in the middle of
// a line: only whole lines are printed, the rest waits for its line end (or
// for the next line of another kind).
void message_catalog::print_client_output(const std::string& output) {
    // Pieces are joined across calls: "ab" is held, then "c\r\nd" emits "NOTE: abc" and leaves "d"
    // waiting for its line end.
    client_line_ += output;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = client_line_.find('\n', start);
        if (end == std::string::npos) break;
        std::size_t content = end;
        // A CR is dropped only when it sits directly before the LF, and a lone "\n" gives an empty
        // NOTE line.
        if (content > start && client_line_[content - 1] == '\r') --content;
        emit("NOTE: " + shown_line(std::string_view(client_line_).substr(start, content - start)));
        start = end + 1;
    }
    // Only the consumed whole lines are removed; the unfinished tail stays for the next piece.
    client_line_.erase(0, start);
}

void message_catalog::end_client_output() {
    if (client_line_.empty()) return;
    // Emits the tail even though it has no line end, so nothing held back is lost when another
    // kind of line follows.
    emit("NOTE: " + shown_line(client_line_));
    client_line_.clear();
}

void message_catalog::begin_statement() {
    // With printing off, held output is discarded rather than emitted; either way the statement
    // starts with an empty buffer.
    if (settings_.print_messages) end_client_output();
    client_line_.clear();
    reason_shown_ = false;
}

void message_catalog::catalog_message(std::int32_t set, std::int32_t number, std::int32_t count,
                                      const qor::message_arg* args) {
    // Every number of our set is noted, including 16 and numbers absent from the table.
    if (set == our_set) numbers_named_.push_back(number);
    auto copies = copy_args(count, args);
    const std::string lead = std::string(prefix(number)) + " ";
    // Anything other than set 566 client output becomes one line: prefix, a blank, the filled-in
    // text.
    if (set != our_set || number != client_output_number) {
        record({reported_message::kind::catalog, number, copies, lead + text(set, number, copies)});
        return;
    }
    // The client's output keeps its line breaks: one line of its own each,
    // a CR before the LF taken as part of the line end.
    const std::string output = text(set, number, copies);
    std::string lines;
    std::size_t start = 0;
    // The start == 0 test lets empty output still give one "NOTE: " line. Tracing "a\r\nb\n":
    // lines "a" and "b", then start reaches the size and the loop stops, so a trailing LF adds no
    // empty line.
    while (start < output.size() || start == 0) {
        std::size_t end = output.find('\n', start);
        const bool last = end == std::string::npos;
        if (last) end = output.size();
        std::size_t content = end;
        // A CR is stripped only before a LF, never at the very end of the output.
        if (!last && content > start && output[content - 1] == '\r') --content;
        if (!lines.empty()) lines += '\n';
        lines += lead + shown_line(std::string_view(output).substr(start, content - start));
        if (last) break;
        start = end + 1;
    }
    // The kept text is these split lines, but print works from the raw first argument through the
    // line buffer.
    record({reported_message::kind::catalog, number, std::move(copies), std::move(lines)}, true);
}

std::int32_t message_catalog::catalog_text(char* buffer, std::int32_t capacity, std::int32_t set, std::int32_t number,
                                           std::int32_t count, const qor::message_arg* args) const {
    // The number is noted even when the buffer is unusable and nothing is written.
    if (set == our_set) numbers_named_.push_back(number);
    if (buffer == nullptr || capacity <= 0) return 0;
    const std::string formatted = mask_passwords(text(set, number, copy_args(count, args)));
    // Capacity 10 with a 25-byte text copies 9 bytes, puts the NUL at index 9 and returns 9;
    // capacity 1 writes only the NUL.
    const auto length = std::min<std::size_t>(formatted.size(), static_cast<std::size_t>(capacity - 1));
    std::memcpy(buffer, formatted.data(), length);
    buffer[length] = '\0';
    return static_cast<std::int32_t>(length);
}

void message_catalog::log_text(const char* format, std::int32_t count, const qor::message_arg* args) {
    auto copies = copy_args(count, args);
    std::string line;
    std::size_t next = 0;
    // A null format is taken as empty. Format "%s=%s" with the single argument "A" gives "A=".
    for (const char* p = format != nullptr ? format : ""; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            if (next < copies.size()) line += as_text(copies[next]);
            ++next;
            ++p;
            continue;
        }
        line += *p;
    }
    record({reported_message::kind::log, 0, std::move(copies), std::move(line)});
}

std::string message_catalog::report_status(status_code status, std::string_view fileref) {
    // Status 0 returns an empty string and records nothing; the pending arguments are not cleared
    // by this method.
    if (status == 0) return {};
    const std::string first = args_.empty() ? std::string() : as_text(args_[0]);
    // The first pending argument, trimmed, takes precedence over the fileref passed in.
    const std::string name = !args_.empty() ? trimmed_name(args_[0]) : trimmed_name(std::string(fileref));
    // Option rejections carry the token's length, then its text.
    std::string token = args_.size() >= 2 ? as_text(args_[1]) : std::string();
    // With two or more arguments and a 4-byte first one, that first one is the token's length:
    // length 3 and token "LRECLX" give "LRE". A negative length, or one not shorter than the
    // token, leaves the token whole.
    if (args_.size() >= 2 && args_[0].size() == 4) {
        const auto length = message_integer(args_[0]);
        if (length >= 0 && static_cast<std::size_t>(length) < token.size())
            token.resize(static_cast<std::size_t>(length));
    }
    std::string body;
    switch (status) {
        case 0x80000805:
            body = first.empty() ? "The operation failed." : first;
            break;
        case 0x80000803:
            body = "Out of memory.";
            break;
        case 0x8000080B:
            body = "The operation is not supported by this access method.";
            break;
        case 0x80001004:
            body = "Fileref " + name + " is not assigned.";
            break;
        case 0x80001024:
            body = "Fileref " + name + " is still open and cannot be deassigned.";
            break;
        case 0x80001017:
            body = "Option " + token + " is not recognized.";
            break;
        case 0x80001018:
            body = "Option value or syntax in error at " + token + ".";
            break;
        case 0x8000100F:
            body = "The request cannot be served for this fileref.";
            break;
        case 0x80001010:
            body = "The remote directory could not be created.";
            break;
        case 0x80001011:
            body = "The MGET name list is malformed.";
            break;
        case 0x8000101A:
            body = "A stream read asked for more bytes than the record length.";
            break;
        case 0x80001025:
            body = "No file or directory is open.";
            break;
        case host_status::anchor_unknown:
            body = "The named anchor is not known to the host.";
            break;
        case host_status::anchor_refused:
            body = "The host refused to create an anchor.";
            break;
        case host_status::option_unknown:
            body = "The system option is not known to the host.";
            break;
        case host_status::option_unreadable:
            body = "The system option cannot be read.";
            break;
        case host_status::bad_integer:
            body = "The value is not a whole number.";
            break;
        case host_status::encoding_unknown:
            body = "The encoding is not known to the host.";
            break;
        case host_status::bad_statement:
            body = "The option statement has an unterminated quoted string or an over-long token.";
            break;
        case host_status::no_progress:
            body = "The access method took no token of the option.";
            break;
        case host_status::not_loaded:
            body = "The access method is not loaded.";
            break;
        default:
            body = "The access method returned status " + hex(status) + ".";
            // The first argument is appended only to error statuses (high bit set), and only when
            // non-empty.
            if (!first.empty() && (status & 0x80000000u) != 0) body += " " + first;
            break;
    }
    // The high bit alone picks the level: 0x8000101A gives "ERROR: ", while a status without it
    // gives "NOTE: ".
    const char* lead = (status & 0x80000000u) != 0 ? "ERROR: " : "NOTE: ";
    std::string line = lead + body;
    record({reported_message::kind::status, 0, args_, line});
    // Returns the line as kept after record has processed it, not the unprocessed `line`.
    return messages_.back().text;
}

}  // namespace qor_host
