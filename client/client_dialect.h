// What the module must know of the client program it drives: the words it
// prints and expects. The reply rules are the same for every client; only
// this table differs.
#pragma once

#include <string_view>

namespace qor {

struct file_context;
struct fileref_record;

struct client_dialect {
    std::string_view name;          // the client as messages name it
    std::string_view upper_prompt;  // the prompt, upper-cased, exactly as it begins its line
};

// psftp's dialect, the one every client program speaks unless it is known
// to be another.
const client_dialect& psftp_dialect();

// The dialect of the record's client program.
const client_dialect& dialect_of(const fileref_record* record);
const client_dialect& dialect_of(const file_context* context);

}  // namespace qor
