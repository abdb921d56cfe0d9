// The names of one listing's chain, found by hash, so that a name the
// listing gives twice is handed out once. The table lives in the context's
// listing pool and goes back to it when the index ends.
#pragma once

#include <cstdint>
#include <string_view>

#include "client/listing_entry.h"
#include "frame/file_context.h"

namespace qor {

class listing_name_index {
public:
    explicit listing_name_index(file_context* context) : context_(context) {}
    ~listing_name_index();
    listing_name_index(const listing_name_index&) = delete;
    listing_name_index& operator=(const listing_name_index&) = delete;

    bool contains(std::string_view name) const { return find(name) != nullptr; }
    // The entry of that name, or null.
    listing_entry* find(std::string_view name) const;
    // Adds an entry whose name is not in the index yet; false when the table
    // cannot grow (no memory).
    bool add(listing_entry* entry);

private:
    bool grow();

    file_context* context_;
    listing_entry** slots_ = nullptr;
    std::uint32_t capacity_ = 0;  // a power of two
    std::uint32_t count_ = 0;
};

}  // namespace qor
