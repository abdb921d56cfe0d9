// The host services every slot uses, reached through host_binding.
#include "frame/host_services.h"

#include <cstring>

namespace qor {

// Draws from the binding's default_pool rather than a pool picked per call. The header's default
// flags ask for zero-filled memory.
void* default_alloc(std::int64_t size, std::uint32_t flags) {
    return host().pool_allocate(binding::host_binding->default_pool, size, flags);
}

// Asks the host which pool owns the block before freeing it, so a block from any host pool goes
// back to its own pool. A null block returns before either host call.
void give_back(void* block) {
    if (block == nullptr) return;
    host().pool_free(host().host_pool_of(block), block);
}

// Allocates through the allocator's own ops table with text_flags. A null allocator yields null,
// which text_copy passes on as no memory.
char* text_alloc(host_allocator* allocator, std::int64_t size) {
    if (allocator == nullptr) return nullptr;
    return static_cast<char*>(allocator->ops->alloc(allocator, size, text_flags));
}

void text_free(host_allocator* allocator, void* block) {
    if (allocator == nullptr || block == nullptr) return;
    allocator->ops->free(allocator, block);
}

// Clearing the caller's field after the free means a second release of the same field hits
// text_free's null check and frees nothing.
void text_release(host_allocator* allocator, char*& text) {
    text_free(allocator, text);
    text = nullptr;
}

// A negative length is taken as empty. The size is widened to 64 bits before the NUL byte is
// added, so a length of 2147483647 cannot overflow. For "abc" with length 3, four bytes are
// allocated, three are copied and copy[3] becomes NUL.
char* text_copy(host_allocator* allocator, const char* text, std::int32_t length) {
    if (length < 0) length = 0;
    char* copy = text_alloc(allocator, std::int64_t{length} + 1);
    if (copy == nullptr) return nullptr;
    if (length > 0) std::memcpy(copy, text, static_cast<std::size_t>(length));
    copy[length] = '\0';
    return copy;
}

void set_message_args(std::initializer_list<message_arg> args) {
    host().host_set_message_args(static_cast<std::int32_t>(args.size()), args.begin());
}

void catalog_message(std::int32_t number, std::initializer_list<message_arg> args) {
    host().host_catalog_message(message_set, number, static_cast<std::int32_t>(args.size()), args.begin());
}

void log_line(const char* format, std::initializer_list<message_arg> args) {
    host().host_log_text(format, static_cast<std::int32_t>(args.size()), args.begin());
}

namespace {

// The catalog text goes out with its terminating NUL counted, like every
// argument of status::failed. The host copies arguments when they are set.
status_code attach_formatted(std::int32_t number, std::int32_t count, const message_arg* args) {
    // The buffer holds one byte more than the host may fill, so a NUL fits even when the text is
    // cut. A reported length of 300 becomes 255, the NUL goes at text[255] and the argument length
    // is 256.
    constexpr std::int32_t capacity = 255;
    char text[capacity + 1] = {};
    std::int32_t length = host().host_catalog_text(text, capacity, message_set, number, count, args);
    if (length < 0) length = 0;
    if (length > capacity) length = capacity;
    text[length] = '\0';
    set_message_args({text_arg(text, length + 1)});
    return status::failed;
}

}  // namespace

status_code attach_catalog_text(std::int32_t number, message_arg argument) {
    return attach_formatted(number, 1, &argument);
}

status_code attach_catalog_text(std::int32_t number) { return attach_formatted(number, 0, nullptr); }

// Takes the host's own routine when the session flag asks for it, otherwise the session's byte
// table, otherwise plain ASCII. In the ASCII path only a to z change, so 'q' becomes 'Q' and a
// byte above 0x7F is left as it is.
void uppercase_bytes(char* text, std::int32_t length) {
    if (text == nullptr || length <= 0) return;
    const host_session* current = session();
    if (current != nullptr && (current->flags & session_use_host_uppercase) != 0) {
        host().host_uppercase(text, length);
        return;
    }
    const std::uint8_t* table = current != nullptr ? current->uppercase_table : nullptr;
    for (std::int32_t i = 0; i < length; ++i) {
        // The unsigned cast turns bytes above 0x7F into table indexes 128 to 255 rather than
        // negative ones, so the table must cover all 256 byte values.
        auto byte = static_cast<std::uint8_t>(text[i]);
        if (table != nullptr) {
            text[i] = static_cast<char>(table[byte]);
        } else if (byte >= 'a' && byte <= 'z') {
            text[i] = static_cast<char>(byte - 'a' + 'A');
        }
    }
}

void sleep_milliseconds(std::int32_t milliseconds) { host().host_sleep(milliseconds, 2, 0); }

}  // namespace qor
