// The two ways a long listing is told apart from the lines a name holding a
// line feed prints, one per client. A client prints such a name as it is,
// so its listing shows the name's first part as an entry and the rest as
// lines of their own, which the name's owner may shape like entries of
// files that do not exist. Only another answer of the client can tell.
//
// - psftp: a probe listing of the names that hold a line feed (a pattern of
//   one byte class, ls "*[^\x01-\x09\x0b-\xff]*") prints every line those
//   names make. An entry-shaped line of the listing begins an entry only
//   when the listing holds that very line more often than the probe: one of
//   them is then a real entry of that name and type. (When a name holding a
//   line feed makes a line equal to a real entry's, fields and all, both are
//   left out with a warning; never is a name handed out that is not there.)
// - OpenSSH sftp: a second listing of the same argument, one name per line
//   (ls -1a), in the same order. Line by line, an entry's long line is its
//   short line with the fields in front, and every other line is the same in
//   both. Any other pair means the directory changed between the two
//   listings: nothing of them is used.
#pragma once

#include <cstdint>
#include <string_view>

#include "client/line_gatherer.h"
#include "client/listing_name_index.h"
#include "client/listing_parser.h"
#include "frame/file_context.h"

namespace qor {

// psftp's probe: the entry-shaped lines it printed, each with how often.
class line_feed_names final : public listing_line_check {
public:
    explicit line_feed_names(file_context* context) : context_(context), index_(context) {}

    // The probe's answer, in pieces, and its end.
    void feed(std::string_view bytes);
    void finish() {}

    // The probe was refused (nothing can be told): the listing must not be used.
    bool refused() const { return refused_; }
    // 0, or the status that kept a name from being remembered.
    status_code memory_failure() const { return memory_failure_; }

    line_role judge(std::string_view line, bool entry_shaped, std::string_view name) override;

private:
    void take_line(std::string_view line, bool overflow);

    file_context* context_;
    listing_name_index index_;
    line_gatherer lines_;
    bool entries_seen_ = false;
    bool refused_ = false;
    bool long_line_seen_ = false;  // a line too long to keep: every such line is doubted
    status_code memory_failure_ = 0;
};

// sftp's second listing: its lines, to align the long listing with.
class short_listing_lines final : public listing_line_check {
public:
    // `command`: the "ls -1a" as sent, whose echo comes first.
    short_listing_lines(file_context* context, std::string_view command) : context_(context), command_(command) {}
    ~short_listing_lines();
    short_listing_lines(const short_listing_lines&) = delete;
    short_listing_lines& operator=(const short_listing_lines&) = delete;

    void feed(std::string_view bytes);
    void finish() {}

    line_role judge(std::string_view line, bool entry_shaped, std::string_view name) override;

    // Every line of both listings was paired: the long listing can be used.
    bool agreed() const { return !disagreed_ && next_ == count_ && memory_failure_ == 0; }
    status_code memory_failure() const { return memory_failure_; }

private:
    void take_line(std::string_view line, bool overflow);
    std::string_view line_at(std::uint32_t at) const;
    bool grow(std::int64_t bytes_needed);

    file_context* context_;
    std::string_view command_;
    line_gatherer lines_;
    bool past_echo_ = false;
    char* text_ = nullptr;              // every line's bytes, one after the other
    std::int64_t text_size_ = 0;
    std::int64_t text_capacity_ = 0;
    std::uint32_t* ends_ = nullptr;     // where each line ends in text_
    std::uint32_t count_ = 0;
    std::uint32_t ends_capacity_ = 0;
    std::uint32_t next_ = 0;            // the line the long listing's next line pairs with
    bool disagreed_ = false;
    status_code memory_failure_ = 0;
};

}  // namespace qor
