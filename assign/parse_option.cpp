// Slot 30: one assignment option into the option_set.
#include "assign/option_table.h"
#include "frame/host_services.h"
#include "frame/slots.h"

namespace qor {
namespace {

// Marks the token the host should point at, hands over its length and text,
// and closes the token source; the status named is the call's answer.
status_code reject(option_token& token, std::int32_t* consumed, std::int32_t count, status_code status) {
    // The count tells the host how many tokens were used before the bad one: 0 for an unknown
    // keyword, 1 for a missing "=", 2 for a refused value.
    if (consumed != nullptr) *consumed = count;
    if (token.source != nullptr) token.source->error_mark = 1;
    const std::int32_t length = token.length;
    // The text argument is given one byte more than the token's length, and a null text goes as a
    // one-byte empty string.
    set_message_args(
        {integer_arg(&length), token.text != nullptr ? text_arg(token.text, length + 1) : text_arg("", 1)});
    // Every reject closes the token source, as the success path does at its end.
    host().host_options_end(&token);
    return status;
}

// Only the host-owns bit of call_flags is kept. byte_mode starts at 1, so only a NONBYTE option
// turns it to 0.
option_set* new_option_set(host_allocator* allocator, std::uint32_t call_flags) {
    auto* options = static_cast<option_set*>(default_alloc(option_set_size));
    if (options == nullptr) return nullptr;
    options->allocator = allocator;
    options->call_flags = call_flags & call_host_owns;
    options->byte_mode = 1;
    return options;
}

}  // namespace

status_code parse_option(void* /*unused_a*/, host_allocator* allocator, void* /*unused_b*/, std::uint32_t call_flags,
                         host_token_source* source, std::int32_t* consumed, option_set** options) {
    if (options == nullptr) return status::failed;
    // A set that already exists is added to, so the options of several calls gather in one set.
    // With a null source the call only makes the set.
    if (*options == nullptr) {
        *options = new_option_set(allocator, call_flags);
        if (*options == nullptr) return status::no_memory;
    }
    if (source == nullptr) return status::success;

    const host_routines& routines = host();
    option_token token{};
    status_code status = routines.host_options_begin(&token);
    if (status != status::success) return status;
    status = routines.host_options_next(call_flags, source, &token);
    if (status != status::success) return status;

    // Open-only rows such as NBYTE are skipped unless call_flags has call_allows_nbyte, so the
    // same keyword outside an open is unknown.
    const option_row* row = find_option(token.text, token.length, call_flags);
    if (row == nullptr) return reject(token, consumed, 0, status::unknown_option);

    option_call call{*options, allocator, nullptr};
    std::int32_t used = 1;
    // A keyword with a value spans three tokens: keyword, "=", value. The one token object is
    // reused, so a reject after this point reports the latest token read.
    if (row->value != value_kind::none) {
        status = routines.host_options_next(call_flags, source, &token);
        if (status != status::success) return status;
        // Only the first byte is checked, so a token that merely starts with "=" passes.
        if (token.text == nullptr || token.length == 0 || token.text[0] != '=') {
            return reject(token, consumed, 1, status::bad_option_value);
        }
        status = routines.host_options_next(call_flags, source, &token);
        if (status != status::success) return status;
        if (!value_kind_allows(row->value, token.kind)) return reject(token, consumed, 2, status::bad_option_value);
        call.value = &token;
        used = 3;
    }
    switch (row->effect(call)) {
        case effect_result::no_memory:
            return status::no_memory;
        case effect_result::rejected:
            // A valueless keyword rejected by its effect still reports a count of 2.
            return reject(token, consumed, 2, status::bad_option_value);
        case effect_result::applied:
            break;
    }
    if (consumed != nullptr) *consumed = used;
    // On success the answer is whatever closing the token source returns.
    return routines.host_options_end(&token);
}

}  // namespace qor
