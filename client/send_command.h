#pragma once

#include <initializer_list>
#include <string_view>

#include "assign/text_helpers.h"
#include "client/client_dialect.h"
#include "frame/file_context.h"

namespace qor {

// A piece of a command sent to the client.
enum class piece_kind {
    literal,        // written as is ("get ", a blank)
    quoted_name,    // outside input written as one word the client reads literally
    pattern,        // an MGET pattern or LSFILE text: one word whose wildcards the client expands
};
struct command_piece {
    piece_kind kind;
    const char* text;
    std::int32_t length;
};
inline command_piece literal(const char* text, std::int32_t length) { return {piece_kind::literal, text, length}; }
inline command_piece quoted_name(const char* text, std::int32_t length) {
    return {piece_kind::quoted_name, text, length};
}
inline command_piece pattern_word(const char* text, std::int32_t length) { return {piece_kind::pattern, text, length}; }
// The command's word, as the client's dialect spells it ("get ").
inline command_piece verb(const command_word& word) {
    return literal(word.text.data(), static_cast<std::int32_t>(word.text.size()));
}
// "-- " when the command reads a name beginning with "-" as an option even
// inside quotes, else nothing. Goes before the first name.
inline command_piece end_of_options_before(const command_word& word, const char* name, std::int32_t length) {
    bool dash = word.dash_needs_end_of_options && name != nullptr && length > 0 && name[0] == '-';
    return literal(dash ? "-- " : "", dash ? 3 : 0);
}

// Composes the pieces and the record's terminator into command_buffer and
// writes them to the client. A quoted_name becomes one word of the client's
// command line that the client reads as exactly the name (the dialect's
// quote_name), a pattern one that the client expands (quote_pattern); each
// carries its own quotes, so no literal around it adds any. An empty name, a
// name holding CR, LF, NUL or a byte the dialect cannot send, or a command
// that does not fit the buffer, is refused with a message (status::failed)
// and nothing is sent. A failed write attaches catalog text
// 139 with `subject` (the command text itself when subject.text is null) and
// writes message 16. command_length counts the bytes sent; a NUL follows
// them. Returns 0 or status::failed.
status_code send_command(file_context* context, std::initializer_list<command_piece> pieces, text_piece subject);

// The command last composed in command_buffer, without its terminator.
std::string_view sent_command(const file_context* context);

}  // namespace qor
