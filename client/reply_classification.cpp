// What a complete reply says. Each reading skips the lines in which the
// client echoes names, so a file called "failures.txt" or "x: failure" is
// never taken for a refusal.
#include "client/reply_classification.h"

#include "client/listing_line.h"
#include "client/reply_buffer.h"
#include "client/reply_lines.h"

namespace qor {

namespace {

template <class Echoes>
bool refused(const file_context* context, Echoes echoes_names) {
    return for_each_line(reply_upper(context), [&](std::string_view line) {
        if (line.empty() || is_prompt_line(line) || echoes_names(line)) return false;
        return is_refusal_line(line);
    });
}

}  // namespace

bool download_refused(const file_context* context) { return refused(context, is_transfer_line); }

bool upload_refused(const file_context* context) { return refused(context, is_transfer_line); }

bool directory_change_refused(const file_context* context) {
    return refused(context, [](std::string_view line) { return starts_with(line, "REMOTE DIRECTORY IS NOW "); });
}

bool mkdir_refused(const file_context* context) {
    return refused(context,
                   [](std::string_view line) { return starts_with(line, "MKDIR ") && ends_with(line, ": OK"); });
}

bool mkdir_found_existing(const file_context* context) {
    return for_each_line(reply_upper(context),
                         [](std::string_view line) { return !is_prompt_line(line) && ends_with(line, ": FAILURE"); });
}

bool listing_refused(const file_context* context) {
    // The listing's own lines hold names; upper-casing does not change the
    // shape of a long listing line.
    return refused(context, [](std::string_view line) {
        return starts_with(line, "LISTING DIRECTORY ") || is_long_listing_line(line);
    });
}

}  // namespace qor
