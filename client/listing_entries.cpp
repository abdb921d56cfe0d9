// The entries of a listing, kept in the context's private pool.
#include <cstring>

#include "assign/message_text.h"
#include "client/list_remote_directory.h"
#include "frame/host_services.h"

namespace qor {

namespace {

constexpr std::int64_t listing_pool_size = 1024;

}  // namespace

host_pool* listing_pool(file_context* context) {
    if (context->listing_pool == nullptr) {
        // The pool is made once and kept in the context, so entries and the name index share it;
        // if creation fails the field stays null and the next call tries again.
        context->listing_pool = host().host_pool_create(nullptr, listing_pool_size, 0);
    }
    return context->listing_pool;
}

listing_entry* make_listing_entry(file_context* context, const char* name, std::int32_t length, char type) {
    // Lengths from 0 to 515 fit; anything else gives null here, while append_listing_entry checks
    // the same bound first so it can report status::failed.
    if (length < 0 || length > listing_text_size) return nullptr;
    host_pool* pool = listing_pool(context);
    if (pool == nullptr) return nullptr;
    auto* entry = static_cast<listing_entry*>(host().pool_allocate(pool, listing_entry_block, zero_filled));
    if (entry == nullptr) return nullptr;
    entry->next = nullptr;
    entry->length = length;
    entry->type = type;
    entry->size = -1;
    if (length > 0) std::memcpy(entry->text, name, length);
    // A 515-byte name fills text exactly and gets no NUL after it.
    if (length < listing_text_size) entry->text[length] = '\0';
    return entry;
}

status_code append_listing_entry(file_context* context, const char* name, std::int32_t length, listing_entry** tail) {
    if (length < 0 || length > listing_text_size) {
        message_text text;
        text.add("The name \"")
            .add_name(std::string_view(name, length > 0 ? length : 0))
            .add("\" is longer than the ")
            .add(std::int64_t{listing_text_size})
            .add(" bytes a listed name can hold.");
        set_message_args({text_arg(text.view())});
        return status::failed;
    }
    listing_entry* entry = make_listing_entry(context, name, length, type_unknown);
    if (entry == nullptr) return status::no_memory;
    if (context->listing_first == nullptr) {
        context->listing_first = entry;
    } else {
        // A caller that appends many names keeps the tail, so each append
        // costs the same however long the chain is.
        listing_entry* last = tail != nullptr && *tail != nullptr ? *tail : context->listing_first;
        while (last->next != nullptr) last = last->next;
        last->next = entry;
    }
    if (tail != nullptr) *tail = entry;
    // Only a cursor that is still null takes the new entry.
    if (context->listing_cursor == nullptr) context->listing_cursor = entry;
    return status::success;
}

}  // namespace qor
