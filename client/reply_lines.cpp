// The line rules of the client's printout.
#include "client/reply_lines.h"

namespace qor {

namespace {

constexpr std::string_view reason_endings[] = {": NO SUCH FILE OR DIRECTORY", ": PERMISSION DENIED", ": FAILURE"};
constexpr std::string_view error_line_starts[] = {"ERROR WHILE READING", "ERROR WHILE WRITING", "LOCAL: UNABLE TO OPEN",
                                                  "UNABLE TO OPEN"};
constexpr std::string_view error_line_parts[] = {": OPEN FOR READ:", ": OPEN FOR WRITE:", "CANNOT DOWNLOAD",
                                                 "CANONICALISE"};

bool is_blank(char byte) { return byte == ' ' || byte == '\t'; }

std::string_view trim_trailing_blanks(std::string_view text) {
    while (!text.empty() && (is_blank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

std::string_view trim_leading_returns(std::string_view text) {
    while (!text.empty() && text.front() == '\r') text.remove_prefix(1);
    return text;
}

}  // namespace

std::string_view unfinished_line(std::string_view text) {
    std::size_t last = text.rfind('\n');
    return last == std::string_view::npos ? text : text.substr(last + 1);
}

std::string_view last_spoken_line(std::string_view text) {
    while (!text.empty()) {
        std::size_t last = text.rfind('\n');
        std::string_view line = last == std::string_view::npos ? text : text.substr(last + 1);
        line = trim_trailing_blanks(trim_leading_returns(line));
        if (!line.empty()) return line;
        if (last == std::string_view::npos) break;
        text = text.substr(0, last);
    }
    return {};
}

// A terminal may put a carriage return before the prompt; anything else
// before it (a name such as "/sftp>/x" in a refusal) means it is not the
// prompt.
bool ends_with_prompt(std::string_view upper_text, std::string_view upper_prompt) {
    return !upper_prompt.empty() && trim_leading_returns(unfinished_line(upper_text)) == upper_prompt;
}

bool is_prompt_line(std::string_view upper_line, std::string_view upper_prompt) {
    return !upper_prompt.empty() && starts_with(trim_leading_returns(upper_line), upper_prompt);
}

bool is_transfer_line(std::string_view upper_line) {
    if (!contains(upper_line, " => ")) return false;
    if (starts_with(upper_line, "REMOTE:")) return true;
    return starts_with(upper_line, "LOCAL:") && upper_line.size() > 6 && upper_line[6] != ' ';
}

bool is_refusal_line(std::string_view upper_line) {
    std::string_view line = trim_trailing_blanks(upper_line);
    for (std::string_view reason : reason_endings) {
        if (ends_with(line, reason)) return true;
    }
    for (std::string_view start : error_line_starts) {
        if (starts_with(line, start)) return true;
    }
    for (std::string_view part : error_line_parts) {
        if (contains(line, part)) return true;
    }
    return false;
}

bool is_missing_line(std::string_view upper_line) {
    return ends_with(trim_trailing_blanks(upper_line), reason_endings[0]);
}

bool is_password_prompt(std::string_view upper_unfinished) {
    std::string_view tail = trim_trailing_blanks(upper_unfinished);
    if (ends_with(tail, "PASSWORD:")) return true;
    return contains(tail, "PASSPHRASE FOR KEY") && ends_with(tail, ":");
}

// A question waits for its answer at the end of an unfinished line that ends
// with a blank ("login as: ", "Store key in cache? (y/n, ...) ").
bool is_question(std::string_view unfinished) {
    return !trim_trailing_blanks(unfinished).empty() && !unfinished.empty() && is_blank(unfinished.back());
}

}  // namespace qor
