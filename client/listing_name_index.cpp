// An open-addressing table of entry pointers in the listing pool.
#include "client/listing_name_index.h"

#include <cstring>

#include "client/list_remote_directory.h"
#include "frame/host_services.h"

namespace qor {

namespace {

constexpr std::uint32_t first_capacity = 256;

std::uint64_t hash_of(std::string_view name) {
    // Starts from a fixed 64-bit value, then xors in each byte and multiplies by a fixed constant;
    // the callers keep only the low bits under the mask.
    std::uint64_t hash = 14695981039346656037ull;
    for (const char byte : name) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string_view name_of(const listing_entry* entry) {
    return std::string_view(entry->text, static_cast<std::size_t>(entry->length));
}

}  // namespace

listing_name_index::~listing_name_index() {
    if (slots_ != nullptr) host().pool_free(context_->listing_pool, slots_);
}

listing_entry* listing_name_index::find(std::string_view name) const {
    if (capacity_ == 0) return nullptr;
    const std::uint32_t mask = capacity_ - 1;
    // Linear probing stops at an empty slot (not found) or at an entry with the same bytes; add
    // keeps the table at most half full, so an empty slot is always met.
    for (std::uint32_t at = static_cast<std::uint32_t>(hash_of(name)) & mask;; at = (at + 1) & mask) {
        listing_entry* entry = slots_[at];
        if (entry == nullptr || name_of(entry) == name) return entry;
    }
}

bool listing_name_index::add(listing_entry* entry) {
    // At most half full, so a search always meets an empty slot.
    if ((count_ + 1) * 2 > capacity_ && !grow()) return false;
    const std::uint32_t mask = capacity_ - 1;
    std::uint32_t at = static_cast<std::uint32_t>(hash_of(name_of(entry))) & mask;
    while (slots_[at] != nullptr) at = (at + 1) & mask;
    slots_[at] = entry;
    ++count_;
    return true;
}

bool listing_name_index::grow() {
    host_pool* pool = listing_pool(context_);
    if (pool == nullptr) return false;
    const std::uint32_t capacity = capacity_ == 0 ? first_capacity : capacity_ * 2;
    auto** slots = static_cast<listing_entry**>(
        host().pool_allocate(pool, static_cast<std::int64_t>(capacity) * sizeof(listing_entry*), zero_filled));
    if (slots == nullptr) return false;
    const std::uint32_t mask = capacity - 1;
    // Slots depend on the mask, so each old entry is placed again before the old array goes back
    // to the pool.
    for (std::uint32_t old = 0; old < capacity_; ++old) {
        listing_entry* entry = slots_[old];
        if (entry == nullptr) continue;
        std::uint32_t at = static_cast<std::uint32_t>(hash_of(name_of(entry))) & mask;
        while (slots[at] != nullptr) at = (at + 1) & mask;
        slots[at] = entry;
    }
    if (slots_ != nullptr) host().pool_free(pool, slots_);
    slots_ = slots;
    capacity_ = capacity;
    return true;
}

}  // namespace qor
