// Reading the client's answer to "ls" into names: bytes in, in pieces cut
// anywhere; names with their type letters, the client's notices and refusals,
// and the names left out with the reason, out. It knows nothing of the client
// process or of memory beyond its own fixed buffers, so it can be driven with
// any bytes.
//
// What it relies on: the client prints a long listing line per entry ("-rw-r--r--
// 1 u g 5 Dec 16 01:12 name"), before them perhaps an echoed prompt line, the
// header "Listing directory /abs" and notices of its own, and it prints each
// name as it is. A name holding a line feed therefore arrives as a listing
// line with the part before the feed, followed by lines that are no listing
// lines (an empty one when the feed ends the name). Such a name is left out
// whole: the part before the feed is never handed out as a name of its own.
// A line that merely looks like a listing line cannot be told from one by
// its own bytes: a listing_line_check, from another answer of the client,
// tells which lines begin entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "client/client_dialect.h"
#include "client/line_gatherer.h"
#include "client/psftp_wildcards.h"

namespace qor {

enum class listing_event_kind {
    name,           // a name to hand out, with its type letter
    notice,         // a line of the client's own before the listing
    refusal,        // the client refused the listing (its line)
    odd_name,       // a name holding a line feed, as the client showed it: left out
    too_long,       // a name longer than an entry holds: left out
    unsendable,     // a name holding a byte no command can carry (CR, NUL, ...): left out
    not_matching,   // a name the pattern does not stand for: left out
    bad_pattern,    // the pattern cannot be read (once per listing)
    line_too_long,  // a line too long to read (its first bytes): left out
    escaped_name,   // a name shown with "\ooo" escapes that may stand for other bytes: left out
};

struct listing_event {
    listing_event_kind kind;
    std::string_view text;   // valid during the call only
    char type;               // names: '-' file, 'd' directory, 'l' link, ...; else 0
    std::int64_t size = -1;  // names of plain files: the size the line showed; else -1
};

class listing_event_sink {
public:
    virtual void take(const listing_event& event) = 0;

protected:
    ~listing_event_sink() = default;
};

// Another answer of the client about the same directory, which tells the
// lines of a long listing that begin an entry from the lines a name holding
// a line feed prints (those may be shaped like entries: "x\n-rw-r--r-- 1 u g
// 5 Jan 1 00:00 forged.txt").
enum class line_role {
    entry,         // begins an entry
    continuation,  // the rest of the name before it
    doubtful,      // a line of some name holding a line feed, which one unknown
};

class listing_line_check {
public:
    // Called for every line after the echo of the command, in order: what
    // the line is. `name` is the name of an entry-shaped line as printed
    // (entry_shaped false: no listing line at all).
    virtual line_role judge(std::string_view line, bool entry_shaped, std::string_view name) = 0;

protected:
    ~listing_line_check() = default;
};

struct listing_rules {
    // The client's prompt (a line it begins echoes a command), listing line
    // shape, refusals and wildcards; null: psftp's.
    const client_dialect* dialect = nullptr;
    // The "ls" command as sent: a line that echoes it is no notice.
    std::string_view echoed_command;
    // The sync word sent with it: a line that is the word alone is the
    // terminal's echo of the sync line, no part of the listing.
    std::string_view sync_word;
    // What "ls" was given: a client that prints names with that path in
    // front (names_carry_argument) has it taken off each name.
    std::string_view argument;
    bool skip_dot_names = false;  // names beginning with "." are not handed out (LS)
    std::size_t longest_name = 4096;  // longer names are left out
    // When set, every name must be one the pattern stands for.
    std::string_view pattern;
    bool check_pattern = false;
    // With check_pattern: the listing is of the whole directory, so a name
    // the pattern does not stand for is dropped without a word (nor is it
    // left out for any other reason).
    bool whole_directory = false;
    // When set, only the lines it confirms begin entries; every other line
    // belongs to the name before it (or, before any entry, to no name).
    listing_line_check* line_check = nullptr;
};

class listing_parser {
public:
    static constexpr std::size_t longest_line = line_gatherer::longest_line;

    listing_parser(const listing_rules& rules, listing_event_sink& sink);
    listing_parser(const listing_parser&) = delete;
    listing_parser& operator=(const listing_parser&) = delete;

    // The next bytes of the client's answer.
    void feed(std::string_view bytes);
    // The answer has ended: the last name is settled; the unfinished line
    // (the client's prompt) is dropped.
    void finish();
    // Whether a line shaped as a listing entry has come (a name left out
    // or dropped, "." included).
    bool listed_any() const { return started_; }
    // How many lines shaped as listing entries came ("." included).
    int entry_lines() const { return entry_lines_; }

private:
    // What became of the last listing line's name.
    enum class fate { none, pending, silent, warned, odd };

    void take_line(std::string_view line);
    void take_header_line(std::string_view line);
    void take_listing_line(std::string_view name, char type, std::int64_t size);
    // The name as the directory holds it: the argument's path in front and
    // the "/" a pattern listing puts after a directory taken off.
    std::string_view own_name(std::string_view printed) const;
    const client_dialect& dialect() const { return rules_.dialect != nullptr ? *rules_.dialect : psftp_dialect(); }
    void take_continuation(std::string_view line);
    void take_unconfirmed(std::string_view line, std::string_view name);
    void settle_last();
    // Whether a whole-directory listing drops this name unseen.
    bool outside_pattern(std::string_view name) const;
    void emit(listing_event_kind kind, std::string_view text, char type = 0, std::int64_t size = -1);
    void add_to_odd(std::string_view text);

    const listing_rules& rules_;
    listing_event_sink& sink_;
    bool started_ = false;  // a listing line has been seen
    int entry_lines_ = 0;
    bool bad_pattern_told_ = false;
    bool past_echo_ = false;  // a line other than the echo of the command has come

    line_gatherer lines_;

    fate last_ = fate::none;
    char last_name_[longest_line];
    std::size_t last_name_length_ = 0;
    char last_type_ = 0;
    std::int64_t last_size_ = -1;

    static constexpr std::size_t odd_room = 1024;
    char odd_[odd_room];
    std::size_t odd_length_ = 0;
};

}  // namespace qor
