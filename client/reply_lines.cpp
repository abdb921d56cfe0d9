// The line rules of the client's printout.
#include "client/reply_lines.h"

#include "client/client_dialect.h"

namespace qor {

namespace {

bool is_blank(char byte) { return byte == ' ' || byte == '\t'; }

// Strips blanks and carriage returns from the end, so "PSFTP> \r" becomes "PSFTP>" and a
// CRLF-ended line compares like a bare one.
std::string_view trim_trailing_blanks(std::string_view text) {
    while (!text.empty() && (is_blank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// Only carriage returns go: leading blanks stay part of the line, so indented text never matches a
// start or the prompt.
std::string_view trim_leading_returns(std::string_view text) {
    while (!text.empty() && text.front() == '\r') text.remove_prefix(1);
    return text;
}

}  // namespace

std::string_view unfinished_line(std::string_view text) {
    // With no line feed, the whole text is unfinished; a text ending in a line feed gives an empty
    // view.
    std::size_t last = text.rfind('\n');
    return last == std::string_view::npos ? text : text.substr(last + 1);
}

namespace {

// Only `line` is upper-cased here, so each entry of `upper_texts` must already be upper case to
// match.
bool is_one_of(std::string_view line, std::span<const std::string_view> upper_texts) {
    for (std::string_view text : upper_texts) {
        if (line.size() != text.size()) continue;
        bool same = true;
        for (std::size_t at = 0; same && at < line.size(); ++at) same = upper_ascii(line[at]) == text[at];
        if (same) return true;
    }
    return false;
}

}  // namespace

// Walks back one line at a time, cutting the text before the last line feed. For "ok\nConnection
// closed\n" with "CONNECTION CLOSED" skipped, the lines seen are "", then the skipped one, then
// "ok", which is returned as it stands in `text`.
std::string_view last_spoken_line(std::string_view text, std::span<const std::string_view> skipped) {
    while (!text.empty()) {
        std::size_t last = text.rfind('\n');
        std::string_view line = last == std::string_view::npos ? text : text.substr(last + 1);
        line = trim_trailing_blanks(trim_leading_returns(line));
        if (!line.empty() && !is_one_of(line, skipped)) return line;
        // The first line was just examined and rejected, so nothing is left.
        if (last == std::string_view::npos) break;
        text = text.substr(0, last);
    }
    return {};
}

// A terminal may put a carriage return before the prompt; anything else
// before it (a name such as "/sftp>/x" in a refusal) means it is not the
// prompt.
bool ends_with_prompt(std::string_view upper_text, std::string_view upper_prompt) {
    // An empty prompt never matches, or every text ending in a line feed would count as prompted.
    return !upper_prompt.empty() && trim_leading_returns(unfinished_line(upper_text)) == upper_prompt;
}

bool is_prompt_line(std::string_view upper_line, std::string_view upper_prompt) {
    // A prefix match, because the echoed command follows the prompt on the same line.
    return !upper_prompt.empty() && starts_with(trim_leading_returns(upper_line), upper_prompt);
}

bool is_transfer_line(const client_dialect& dialect, std::string_view upper_line) {
    return dialect.refusals.echoes_names(trim_leading_returns(upper_line));
}

bool is_refusal_line(const client_dialect& dialect, std::string_view upper_line) {
    const std::string_view line = trim_trailing_blanks(trim_leading_returns(upper_line));
    for (std::string_view reason : dialect.refusals.reason_endings) {
        if (ends_with(line, reason)) return true;
    }
    for (std::string_view start : dialect.refusals.error_line_starts) {
        if (starts_with(line, start)) return true;
    }
    for (std::string_view part : dialect.refusals.error_line_parts) {
        if (contains(line, part)) return true;
    }
    // Reached only when no listed text matched; a blank line is still no refusal.
    return dialect.refusals.silent_success && !line.empty();
}

bool is_missing_line(const client_dialect& dialect, std::string_view upper_line) {
    const std::string_view line = trim_trailing_blanks(trim_leading_returns(upper_line));
    for (std::string_view reason : dialect.refusals.missing_endings) {
        if (ends_with(line, reason)) return true;
    }
    return false;
}

// Example: command "ab", line "ax\bb\r". The CR is skipped, 'b' matches, the backspace then skips
// 'x', and 'a' matches, so the result is true.
bool is_echo_of(std::string_view line, std::string_view command) {
    if (command.empty()) return false;
    // Walks the line backwards so that each backspace skips the byte before it.
    std::size_t at = line.size();
    std::size_t expected = command.size();
    std::size_t pending_backspaces = 0;
    while (at > 0) {
        const char byte = line[--at];
        if (byte == '\b') {
            ++pending_backspaces;
            continue;
        }
        if (pending_backspaces > 0) {
            --pending_backspaces;
            continue;
        }
        // Carriage returns are skipped only before any command byte has matched, that is, at the
        // line's end.
        if (byte == '\r' && expected == command.size()) continue;  // the line end's carriage returns
        // Bytes left over before the whole command has matched, such as the prompt, make the line
        // no echo.
        if (expected == 0 || upper_ascii(byte) != upper_ascii(command[expected - 1])) return false;
        --expected;
    }
    return expected == 0;
}

bool is_password_prompt(std::string_view upper_unfinished) {
    std::string_view tail = trim_trailing_blanks(upper_unfinished);
    if (ends_with(tail, "PASSWORD:")) return true;
    return contains(tail, "PASSPHRASE FOR KEY") && ends_with(tail, ":");
}

// A question waits for its answer at the end of an unfinished line that ends
// with a blank ("login as: ", "Store key in cache? (y/n, ...) ").
bool is_question(std::string_view unfinished) {
    // "login as: " counts as a question, while a line of blanks only, or one ending in a carriage
    // return, does not.
    return !trim_trailing_blanks(unfinished).empty() && !unfinished.empty() && is_blank(unfinished.back());
}

}  // namespace qor
