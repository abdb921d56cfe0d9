// The assignment option keywords as data: each row names the kind of value the
// keyword takes and the effect that sets its field of the option_set.
#pragma once

#include <cstdint>
#include <span>

#include "frame/option_set.h"

namespace qor {

// The kinds of value token a keyword accepts. `number`, `name` and `any` take
// every token kind and leave the checking to the effect; the others refuse a
// token of another kind before the effect runs.
enum class value_kind {
    none,            // the keyword alone
    number,          // an integer the host can read
    name,            // a name whose first letter matters (RECFM)
    any,             // a quoted string, or any other token taken as typed
    quoted,          // a quoted string only
    name_or_quoted,  // a name or a quoted string
    name_only,       // a name only
};

enum class effect_result { applied, rejected, no_memory };

// What an effect works on.
struct option_call {
    option_set* options;
    host_allocator* allocator;  // the allocator given with the call
    const option_token* value;  // the value token; null for keywords without value
};
using option_effect = effect_result (*)(option_call& call);

struct option_row {
    const char* keyword;
    value_kind value;
    bool open_only;  // tried only for options given with an open
    option_effect effect;
};

// The rows in the order keywords are tried.
std::span<const option_row> option_table();

// The row of a keyword token's text (trailing blanks ignored), or null.
const option_row* find_option(const char* text, std::int32_t length, std::uint32_t call_flags);

// Whether a value token of `kind` may stand for a value of `value`.
bool value_kind_allows(value_kind value, std::uint32_t kind);

}  // namespace qor
