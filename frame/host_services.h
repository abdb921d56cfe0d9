// Small conveniences over the host's routine vector, used by every slot.
#pragma once

#include <initializer_list>
#include <string_view>

#include "frame/host_binding.h"
#include "frame/status_codes.h"

namespace qor {

inline constexpr std::int32_t message_set = 566;
inline constexpr std::uint32_t zero_filled = 6;
inline constexpr std::uint32_t not_zeroed = 4;
inline constexpr std::uint32_t text_flags = 0x2004;

inline const host_routines& host() { return *binding::host_binding->routines; }
inline host_session* session() { return binding::host_binding->session; }

// A block from the host's default pool (zero-filled unless asked otherwise).
void* default_alloc(std::int64_t size, std::uint32_t flags = zero_filled);
// Gives a block back to the pool it came from; null is ignored.
void give_back(void* block);

// Texts owned by records come from the allocator object given with the call.
char* text_alloc(host_allocator* allocator, std::int64_t size);
void text_free(host_allocator* allocator, void* block);
// Frees an owned text and clears the field that held it.
void text_release(host_allocator* allocator, char*& text);
// A NUL-terminated copy of `length` bytes, or null when there is no memory.
char* text_copy(host_allocator* allocator, const char* text, std::int32_t length);

inline message_arg text_arg(const char* text, std::int32_t length) { return {text, length}; }
inline message_arg text_arg(std::string_view text) { return {text.data(), static_cast<std::int32_t>(text.size())}; }
inline message_arg integer_arg(const std::int32_t* value) { return {value, 4}; }

// Arguments of the message that goes with the status returned next.
void set_message_args(std::initializer_list<message_arg> args);
// Writes message `number` of set 566 at once.
void catalog_message(std::int32_t number, std::initializer_list<message_arg> args = {});
// Logs one line; each "%s" of the format takes the next argument.
void log_line(const char* format, std::initializer_list<message_arg> args = {});
// Formats catalog text `number` and attaches it as the single argument of the
// status returned next; gives status::failed for the caller to return.
status_code attach_catalog_text(std::int32_t number, message_arg argument);
status_code attach_catalog_text(std::int32_t number);

// Uppercases in place the way the host's session says.
void uppercase_bytes(char* text, std::int32_t length);

void sleep_milliseconds(std::int32_t milliseconds);

}  // namespace qor
