// The explicit MGET list: a parenthesised sequence of names separated by
// blanks, each name bare or enclosed in single or double quotes.
#include "file/mget_list.h"

#include "assign/message_text.h"
#include "client/list_remote_directory.h"
#include "client/listing_entry.h"
#include "frame/host_services.h"

namespace qor {

namespace {

status_code malformed(const message_text& why) {
    log_line("ERROR: The MGET list %s", {text_arg(why.view())});
    return status::bad_mget_list;
}
status_code malformed(std::string_view why) {
    message_text text;
    text.add(why);
    return malformed(text);
}

// One name of the list: its text (a quoted name with each doubled quote
// made one) and where it stood in the list.
struct list_name {
    char text[listing_text_size + 1];
    std::int32_t length = 0;       // may exceed the room: then only `raw` is whole
    const char* raw = nullptr;
    std::int32_t raw_length = 0;

    void put(char byte) {
        if (length < listing_text_size + 1) text[length] = byte;
        ++length;
    }
    bool fits() const { return length <= listing_text_size; }
};

}  // namespace

status_code parse_mget_list(file_context* context) {
    const char* text = context->path_copy;
    const std::int32_t length = context->path_copy_length;
    listing_entry* tail = nullptr;
    std::int32_t at = 1;  // after the opening parenthesis
    for (;;) {
        while (at < length && text[at] == ' ') ++at;
        if (at >= length || text[at] == ')') return status::success;

        list_name name;
        bool last = false;
        const char quote = text[at];
        if (quote == '\'' || quote == '"') {
            // As everywhere in the language, a doubled quote inside the name
            // stands for one quote.
            bool closed = false;
            name.raw = text + at + 1;
            for (++at; at < length; ++at) {
                if (text[at] != quote) {
                    name.put(text[at]);
                } else if (at + 1 < length && text[at + 1] == quote) {
                    name.put(quote);
                    ++at;
                } else {
                    closed = true;
                    break;
                }
            }
            if (!closed) return malformed("has a name without its closing quote.");
            name.raw_length = static_cast<std::int32_t>(text + at - name.raw);
            ++at;  // the closing quote
            // Only a blank, ")" or the end may follow: a name glued to the
            // quote would otherwise be lost without a word.
            if (at < length && text[at] != ' ' && text[at] != ')') {
                message_text why;
                why.add("has \"")
                    .add_name(std::string_view(text + at, 1))
                    .add("\" right after the closing quote of the name \"")
                    .add_name(std::string_view(name.raw, static_cast<std::size_t>(name.raw_length)))
                    .add("\"; names are separated by blanks.");
                return malformed(why);
            }
        } else {
            name.raw = text + at;
            while (at < length && text[at] != ' ' && text[at] != ')') name.put(text[at++]);
            name.raw_length = static_cast<std::int32_t>(text + at - name.raw);
            if (at < length) {
                last = text[at] == ')';
                ++at;
            }
        }
        if (name.length == 0) return malformed("has an empty name.");

        const status_code status = name.fits() ? append_listing_entry(context, name.text, name.length, &tail)
                                               : append_listing_entry(context, name.raw, name.raw_length, &tail);
        if (status != status::success) return status;
        if (last) return status::success;
    }
}

}  // namespace qor
