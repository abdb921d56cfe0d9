// What a complete reply says. Each reading skips the lines in which the
// client echoes names, so a file called "failures.txt" or "x: failure" is
// never taken for a refusal.
#include "client/reply_classification.h"

#include "client/client_dialect.h"
#include "client/listing_line.h"
#include "client/reply_buffer.h"
#include "client/reply_lines.h"
#include "client/secret_mask.h"
#include "frame/host_services.h"

namespace qor {

namespace {

// Shows the user the client's own words for a refused transfer: the
// catalog text names only the file, the client's line says why.
void report_refusal(const file_context* context, std::string_view upper_line) {
    const std::string_view upper = reply_upper(context);
    const std::string_view received = reply_as_received(context);
    const auto at = static_cast<std::size_t>(upper_line.data() - upper.data());
    if (received.size() != upper.size() || at + upper_line.size() > received.size()) return;
    note_client_words(context, "The SFTP client answered: ", received.substr(at, upper_line.size()));
}

enum class report { quietly, to_user };

template <class Echoes>
bool refused(const file_context* context, Echoes echoes_names, report how = report::quietly) {
    const std::string_view prompt = dialect_of(context).upper_prompt;
    return for_each_line(reply_upper(context), [&](std::string_view line) {
        if (line.empty() || is_prompt_line(line, prompt) || echoes_names(line)) return false;
        if (!is_refusal_line(line)) return false;
        if (how == report::to_user) report_refusal(context, line);
        return true;
    });
}

}  // namespace

bool download_refused(const file_context* context) { return refused(context, is_transfer_line, report::to_user); }

bool upload_refused(const file_context* context) { return refused(context, is_transfer_line, report::to_user); }

bool directory_change_refused(const file_context* context) {
    return refused(context, [](std::string_view line) { return starts_with(line, "REMOTE DIRECTORY IS NOW "); });
}

bool directory_change_denied(const file_context* context) {
    const std::string_view prompt = dialect_of(context).upper_prompt;
    return for_each_line(reply_upper(context), [prompt](std::string_view line) {
        return !is_prompt_line(line, prompt) && starts_with(line, "DIRECTORY ") &&
               ends_with(line, ": PERMISSION DENIED");
    });
}

bool mkdir_refused(const file_context* context) {
    return refused(context,
                   [](std::string_view line) { return starts_with(line, "MKDIR ") && ends_with(line, ": OK"); });
}

bool mkdir_found_existing(const file_context* context) {
    const std::string_view prompt = dialect_of(context).upper_prompt;
    return for_each_line(reply_upper(context), [prompt](std::string_view line) {
        return !is_prompt_line(line, prompt) && ends_with(line, ": FAILURE");
    });
}

bool listing_refused(const file_context* context) {
    // The listing's own lines hold names; upper-casing does not change the
    // shape of a long listing line.
    return refused(context, [](std::string_view line) {
        return starts_with(line, "LISTING DIRECTORY ") || is_long_listing_line(line);
    });
}

std::string_view refusal_words(const file_context* context) {
    const std::string_view upper = reply_upper(context);
    const std::string_view received = reply_as_received(context);
    if (received.size() != upper.size()) return {};
    const std::string_view prompt = dialect_of(context).upper_prompt;
    std::string_view words;
    for_each_line(upper, [&](std::string_view line) {
        if (line.empty() || is_prompt_line(line, prompt) || is_transfer_line(line) ||
            starts_with(line, "REMOTE DIRECTORY IS NOW ") || !is_refusal_line(line)) {
            return false;
        }
        words = received.substr(static_cast<std::size_t>(line.data() - upper.data()), line.size());
        return true;
    });
    return words;
}

}  // namespace qor
