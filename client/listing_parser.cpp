// The line rules of a listing (see the header).
#include "client/listing_parser.h"

#include <cstring>

#include "client/listing_line.h"
#include "client/reply_lines.h"

namespace qor {

namespace {

bool is_listing_refusal(const client_dialect& dialect, std::string_view upper_line) {
    if (is_refusal_line(dialect, upper_line)) return true;
    for (std::string_view start : dialect.listing_refusal_starts) {
        if (starts_with(upper_line, start)) return true;
    }
    return false;
}

bool is_dot_entry(std::string_view name) { return name == "." || name == ".."; }

// No command can carry a CR or a NUL, nor a byte the client's line editor
// takes for one of its keys or drops.
bool sendable(const client_dialect& dialect, std::string_view name) {
    for (const char byte : name) {
        if (byte == '\r' || byte == '\0' || !dialect.sendable_byte(static_cast<unsigned char>(byte))) return false;
    }
    return dialect.sendable_text == nullptr || dialect.sendable_text(name);
}

bool is_octal_digit(char byte) { return byte >= '0' && byte <= '7'; }

// "\377", "\033": what a client that escapes bytes that are no printable
// text prints for one byte (at most 0377). The name shown is then not the
// name the directory holds, or is one that holds such text itself: no one
// can tell which.
bool holds_octal_escape(std::string_view name) {
    for (std::size_t at = name.find('\\'); at != std::string_view::npos; at = name.find('\\', at + 1)) {
        if (at + 3 < name.size() && name[at + 1] >= '0' && name[at + 1] <= '3' && is_octal_digit(name[at + 2]) &&
            is_octal_digit(name[at + 3])) {
            return true;
        }
    }
    return false;
}

std::string_view without_trailing_slashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

}  // namespace

listing_parser::listing_parser(const listing_rules& rules, listing_event_sink& sink) : rules_(rules), sink_(sink) {}

void listing_parser::feed(std::string_view bytes) {
    lines_.feed(bytes, [this](std::string_view line, bool overflow) {
        if (overflow) {
            // No name an entry holds makes such a line: what follows it
            // cannot belong to a name that is handed out either.
            settle_last();
            last_ = fate::warned;
            emit(listing_event_kind::line_too_long, line.substr(0, 64));
        } else {
            take_line(line);
        }
    });
}

void listing_parser::finish() {
    settle_last();
    lines_.reset();
}

void listing_parser::take_line(std::string_view line) {
    std::string_view name;
    char type = 0;
    std::int64_t size = -1;
    if (!rules_.sync_word.empty() && line == rules_.sync_word) return;
    const bool entry_shaped = parse_long_listing_line(line, &name, &type, dialect().unknown_links, &size);
    if (rules_.line_check != nullptr) {
        if (!past_echo_ && is_echo_of(line, rules_.echoed_command)) return;
        past_echo_ = true;
        const line_role role = rules_.line_check->judge(line, entry_shaped, name);
        if (role == line_role::doubtful) {
            take_unconfirmed(line, name);
            return;
        }
        if (role == line_role::continuation || !entry_shaped) {
            if (started_) {
                take_continuation(line);
                return;
            }
            take_header_line(line);
            return;
        }
    }
    if (entry_shaped) {
        started_ = true;
        ++entry_lines_;
        take_listing_line(own_name(name), type, size);
        return;
    }
    // Once the listing has begun, a line of another form can only be the
    // rest of a name that holds a line feed.
    if (started_) {
        take_continuation(line);
        return;
    }
    take_header_line(line);
}

// Before the listing: an echoed prompt line, the header, a refusal, or a
// notice of the client's. None of them holds a name.
void listing_parser::take_header_line(std::string_view line) {
    if (line.empty()) return;
    char upper[longest_line];
    for (std::size_t at = 0; at < line.size(); ++at) {
        const char byte = line[at];
        upper[at] = upper_ascii(byte);
    }
    const std::string_view upper_line(upper, line.size());
    const client_dialect& client = dialect();
    if (is_prompt_line(upper_line, client.upper_prompt) || is_echo_of(line, rules_.echoed_command)) return;
    if (!client.listing_header.empty() && starts_with(upper_line, client.listing_header)) return;
    emit(is_listing_refusal(client, upper_line) ? listing_event_kind::refusal : listing_event_kind::notice, line);
}

std::string_view listing_parser::own_name(std::string_view printed) const {
    if (!dialect().names_carry_argument || printed.empty()) return printed;
    std::string_view name = printed;
    const std::string_view argument = without_trailing_slashes(rules_.argument);
    const std::size_t slash = argument.rfind('/');
    if (!argument.empty() && starts_with(name, argument) && name.size() > argument.size() &&
        (name[argument.size()] == '/' || argument == "/")) {
        // The argument is a directory: its names follow it.
        name.remove_prefix(argument == "/" ? 1 : argument.size() + 1);
    } else if (slash != std::string_view::npos && starts_with(name, argument.substr(0, slash + 1))) {
        // A file or a pattern: the directory part is the argument's own.
        name.remove_prefix(slash + 1);
    }
    if (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
    return name;
}

void listing_parser::take_listing_line(std::string_view name, char type, std::int64_t size) {
    settle_last();
    std::memcpy(last_name_, name.data(), name.size());
    last_name_length_ = name.size();
    last_type_ = type;
    // A link's or a directory's size is not that of a file one could fetch.
    last_size_ = type == '-' ? size : -1;
    if (name.empty()) {
        // The name begins with a line feed: all of it is on the lines after.
        last_ = fate::odd;
        odd_length_ = 0;
        return;
    }
    if (is_dot_entry(name) || (rules_.skip_dot_names && name.front() == '.') || outside_pattern(name)) {
        last_ = fate::silent;
        return;
    }
    if (name.size() > rules_.longest_name) {
        last_ = fate::warned;
        emit(listing_event_kind::too_long, name);
        return;
    }
    if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) {
        // A name in a directory that a pattern matched alone (sftp lists
        // its contents): not a name of this directory.
        if (is_dot_entry(name.substr(slash + 1))) {
            last_ = fate::silent;
            return;
        }
        last_ = fate::warned;
        emit(listing_event_kind::not_matching, name);
        return;
    }
    if (!sendable(dialect(), name)) {
        last_ = fate::warned;
        emit(listing_event_kind::unsendable, name);
        return;
    }
    if (dialect().shows_octal_escapes && holds_octal_escape(name)) {
        last_ = fate::warned;
        emit(listing_event_kind::escaped_name, name);
        return;
    }
    // Handed out only once the next line shows the name ended here.
    last_ = fate::pending;
}

void listing_parser::take_continuation(std::string_view line) {
    switch (last_) {
        case fate::pending:
        case fate::silent:
            odd_length_ = 0;
            add_to_odd(std::string_view(last_name_, last_name_length_));
            [[fallthrough]];
        case fate::odd:
            last_ = fate::odd;
            add_to_odd("\n");
            add_to_odd(line);
            return;
        case fate::none:
        case fate::warned:
            return;  // the rest of a name already left out
    }
}

// A line the check says belongs to some name holding a line feed: it joins
// the odd name being gathered, or begins one (the entry before it, which
// the check confirmed, ended at its own line).
void listing_parser::take_unconfirmed(std::string_view line, std::string_view name) {
    started_ = true;
    if (last_ == fate::odd) {
        add_to_odd("\n");
        add_to_odd(line);
        return;
    }
    settle_last();
    last_ = fate::odd;
    odd_length_ = 0;
    add_to_odd(name);
}

void listing_parser::settle_last() {
    const fate last = last_;
    last_ = fate::none;
    if (last == fate::odd) {
        const std::string_view odd(odd_, odd_length_);
        if (!outside_pattern(odd)) emit(listing_event_kind::odd_name, odd);
        return;
    }
    if (last != fate::pending) return;
    const std::string_view name(last_name_, last_name_length_);
    if (rules_.check_pattern) {
        switch (dialect().wildcard_match(rules_.pattern, name)) {
            case wildcard_result::match:
                break;
            case wildcard_result::no_match:
                emit(listing_event_kind::not_matching, name);
                return;
            case wildcard_result::bad_pattern:
                if (!bad_pattern_told_) emit(listing_event_kind::bad_pattern, rules_.pattern);
                bad_pattern_told_ = true;
                return;
        }
    }
    emit(listing_event_kind::name, name, last_type_, last_size_);
}

bool listing_parser::outside_pattern(std::string_view name) const {
    return rules_.check_pattern && rules_.whole_directory &&
           dialect().wildcard_match(rules_.pattern, name) == wildcard_result::no_match;
}

void listing_parser::emit(listing_event_kind kind, std::string_view text, char type, std::int64_t size) {
    sink_.take(listing_event{kind, text, type, size});
}

void listing_parser::add_to_odd(std::string_view text) {
    const std::size_t room = odd_room - odd_length_;
    const std::size_t size = text.size() < room ? text.size() : room;
    std::memcpy(odd_ + odd_length_, text.data(), size);
    odd_length_ += size;
}

}  // namespace qor
