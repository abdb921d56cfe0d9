// Reading the client's printout line by line, as a person at its terminal
// reads it. The rules work on upper-cased text unless they say otherwise.
#pragma once

#include <cstddef>
#include <string_view>

namespace qor {

// Calls `visit(line)` for each complete line of `text` (one ended by a line
// feed), without the line feed and the carriage returns before it. Stops
// early, and answers true, when `visit` answers true.
template <class Visit>
bool for_each_line(std::string_view text, Visit&& visit) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) return false;
        std::string_view line = text.substr(start, end - start);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (visit(line)) return true;
        start = end + 1;
    }
    return false;
}

// What follows the last line feed: the line the client has not finished,
// which is its prompt once a reply is over.
std::string_view unfinished_line(std::string_view text);

// The last line that holds more than blanks and line ends (finished or not).
std::string_view last_spoken_line(std::string_view text);

// The upper-cased text ends with the client's prompt: its last line (the
// one not yet ended) is exactly the prompt text (`upper_prompt`, e.g.
// "PSFTP> "), nothing before it and nothing after it.
bool ends_with_prompt(std::string_view upper_text, std::string_view upper_prompt);

// A line that begins with the client's prompt text: an echoed command.
bool is_prompt_line(std::string_view upper_line, std::string_view upper_prompt);

// The line the client prints when a transfer starts ("remote:... => local:..."
// for get, "local:... => remote:..." for put); it echoes names.
bool is_transfer_line(std::string_view upper_line);

// A line in which the client reports that an operation failed: the reason
// ends the line (": NO SUCH FILE OR DIRECTORY", ": PERMISSION DENIED",
// ": FAILURE"), or the line is one of the client's own error lines ("ERROR
// WHILE READING...", "UNABLE TO OPEN ...", "... OPEN FOR READ: ..."). Lines
// that echo names (transfer lines, listing lines, "Remote directory is now")
// are told apart by the callers.
bool is_refusal_line(std::string_view upper_line);

// The refusal names a missing file or directory.
bool is_missing_line(std::string_view upper_line);

// The unfinished line is one of the client's questions that only a person
// can answer (a password, a passphrase, a login name, a host key).
bool is_password_prompt(std::string_view upper_unfinished);
bool is_question(std::string_view unfinished);

inline bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}
inline bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}
inline bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace qor
