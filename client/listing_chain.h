// What a listing's events make: the chain of entries of one listing in the
// context (listing_first and listing_cursor take it when its first entry
// comes, and stay as they were when none comes), log lines for the names
// left out and the client's notices, and what the final check needs.
#pragma once

#include "client/listing_name_index.h"
#include "client/listing_parser.h"
#include "frame/file_context.h"

namespace qor {

class listing_chain final : public listing_event_sink {
public:
    explicit listing_chain(file_context* context) : context_(context), index_(context) {}

    void take(const listing_event& event) override;

    int names() const { return names_; }
    int left_out() const { return left_out_; }
    bool refused() const { return refused_; }
    // The refusal said the path is missing (what a plain file gets too).
    bool refused_as_missing() const { return refused_as_missing_; }
    // 0, or the status that ended the chain: status::no_memory when the
    // listing pool could not be made, status::entry_not_allocated when an
    // entry (or the index) could not.
    status_code memory_failure() const { return memory_failure_; }

private:
    void add_name(std::string_view name, char type, std::int64_t size);

    file_context* context_;
    listing_name_index index_;
    listing_entry* tail_ = nullptr;
    int names_ = 0;
    int left_out_ = 0;
    bool refused_ = false;
    bool refused_as_missing_ = false;
    status_code memory_failure_ = 0;
};

}  // namespace qor
