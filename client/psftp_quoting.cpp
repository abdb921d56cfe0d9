// psftp's quoting of command words (see the header for what was measured).
#include "client/psftp_quoting.h"

namespace qor {

std::size_t psftp_quote_word(std::string_view name, char* out, std::size_t room) {
    std::size_t length = 0;
    const auto put = [&](char byte) {
        if (length < room) out[length] = byte;
        ++length;
    };
    // Only a name of quotes alone lets the opening and the closing quote
    // join its own quotes into one run; any other byte keeps them apart.
    const bool quotes_only = name.find_first_not_of('"') == std::string_view::npos;
    if (!quotes_only) put('"');
    for (const char byte : name) {
        put(byte);
        if (byte == '"') put('"');
    }
    if (!quotes_only) put('"');
    return length;
}

}  // namespace qor
