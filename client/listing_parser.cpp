// The line rules of a listing (see the header).
#include "client/listing_parser.h"

#include <cstring>

#include "client/listing_line.h"
#include "client/reply_lines.h"

namespace qor {

namespace {

// The client's refusals of "ls" that the shared refusal rules do not know.
constexpr std::string_view listing_refusal_starts[] = {"MULTIPLE-LEVEL WILDCARDS ARE NOT SUPPORTED"};

bool is_listing_refusal(std::string_view upper_line) {
    if (is_refusal_line(upper_line)) return true;
    for (std::string_view start : listing_refusal_starts) {
        if (starts_with(upper_line, start)) return true;
    }
    return false;
}

bool is_dot_entry(std::string_view name) { return name == "." || name == ".."; }

bool sendable(std::string_view name) {
    return name.find('\r') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace

listing_parser::listing_parser(const listing_rules& rules, listing_event_sink& sink) : rules_(rules), sink_(sink) {}

void listing_parser::feed(std::string_view bytes) {
    for (const char byte : bytes) {
        if (byte != '\n') {
            if (line_length_ < longest_line) {
                line_[line_length_++] = byte;
            } else {
                line_overflow_ = true;
            }
            continue;
        }
        std::string_view line(line_, line_length_);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line_overflow_) {
            // No name an entry holds makes such a line: what follows it
            // cannot belong to a name that is handed out either.
            settle_last();
            last_ = fate::warned;
            emit(listing_event_kind::line_too_long, line.substr(0, 64));
        } else {
            take_line(line);
        }
        line_length_ = 0;
        line_overflow_ = false;
    }
}

void listing_parser::finish() {
    settle_last();
    line_length_ = 0;
    line_overflow_ = false;
}

void listing_parser::take_line(std::string_view line) {
    std::string_view name;
    char type = 0;
    if (parse_long_listing_line(line, &name, &type)) {
        started_ = true;
        take_listing_line(name, type);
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
        upper[at] = byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 'a' + 'A') : byte;
    }
    const std::string_view upper_line(upper, line.size());
    if (is_prompt_line(upper_line, rules_.upper_prompt) || starts_with(upper_line, "LISTING DIRECTORY ")) return;
    emit(is_listing_refusal(upper_line) ? listing_event_kind::refusal : listing_event_kind::notice, line);
}

void listing_parser::take_listing_line(std::string_view name, char type) {
    settle_last();
    std::memcpy(last_name_, name.data(), name.size());
    last_name_length_ = name.size();
    last_type_ = type;
    if (name.empty()) {
        // The name begins with a line feed: all of it is on the lines after.
        last_ = fate::odd;
        odd_length_ = 0;
        return;
    }
    if (is_dot_entry(name) || (rules_.skip_dot_names && name.front() == '.')) {
        last_ = fate::silent;
        return;
    }
    if (name.size() > rules_.longest_name) {
        last_ = fate::warned;
        emit(listing_event_kind::too_long, name);
        return;
    }
    if (!sendable(name)) {
        last_ = fate::warned;
        emit(listing_event_kind::unsendable, name);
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

void listing_parser::settle_last() {
    const fate last = last_;
    last_ = fate::none;
    if (last == fate::odd) {
        emit(listing_event_kind::odd_name, std::string_view(odd_, odd_length_));
        return;
    }
    if (last != fate::pending) return;
    const std::string_view name(last_name_, last_name_length_);
    if (rules_.check_pattern) {
        switch (rules_.matches(rules_.pattern, name)) {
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
    emit(listing_event_kind::name, name, last_type_);
}

void listing_parser::emit(listing_event_kind kind, std::string_view text, char type) {
    sink_.take(listing_event{kind, text, type});
}

void listing_parser::add_to_odd(std::string_view text) {
    const std::size_t room = odd_room - odd_length_;
    const std::size_t size = text.size() < room ? text.size() : room;
    std::memcpy(odd_ + odd_length_, text.data(), size);
    odd_length_ += size;
}

}  // namespace qor
