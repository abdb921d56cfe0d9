// The explicit MGET list: a parenthesised sequence of names separated by
// blanks, each name bare or enclosed in single or double quotes.
#include "file/mget_list.h"

#include "client/list_remote_directory.h"
#include "frame/host_services.h"

namespace qor {

namespace {

status_code malformed(const char* why) {
    log_line("ERROR: The MGET list %s.", {text_arg(std::string_view(why))});
    return status::bad_mget_list;
}

}  // namespace

status_code parse_mget_list(file_context* context) {
    const char* text = context->path_copy;
    const std::int32_t length = context->path_copy_length;
    std::int32_t at = 1;  // after the opening parenthesis
    for (;;) {
        while (at < length && text[at] == ' ') ++at;
        if (at >= length || text[at] == ')') return status::success;

        std::int32_t start = at;
        std::int32_t end = at;
        bool last = false;
        const char quote = text[at];
        if (quote == '\'' || quote == '"') {
            start = at + 1;
            end = start;
            while (end < length && text[end] != quote) ++end;
            if (end >= length) return malformed("has a name without its closing quote");
            // The byte after the closing quote separates; a parenthesis there
            // also ends the list.
            at = end + 1;
            if (at < length) {
                last = text[at] == ')';
                ++at;
            }
        } else {
            while (end < length && text[end] != ' ' && text[end] != ')') ++end;
            at = end;
            if (at < length) {
                last = text[at] == ')';
                ++at;
            }
        }
        if (end == start) return malformed("has an empty name");

        const status_code status = append_listing_entry(context, text + start, end - start);
        if (status != status::success) return status;
        if (last) return status::success;
    }
}

}  // namespace qor
