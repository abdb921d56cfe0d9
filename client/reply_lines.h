// Reading the client's printout line by line, as a person at its terminal
// reads it. The rules work on upper-cased text unless they say otherwise.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace qor {

// A byte in upper case: the clients' own texts are ASCII, and any other byte
// (UTF-8 in a name) stays as it is.
inline char upper_ascii(char byte) { return byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 'a' + 'A') : byte; }

struct client_dialect;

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

// The last line that holds more than blanks and line ends (finished or not)
// and, letter case aside, is none of `skipped` (lines that only say the
// connection closed).
std::string_view last_spoken_line(std::string_view text, std::span<const std::string_view> skipped = {});

// The upper-cased text ends with the client's prompt: its last line (the
// one not yet ended) is exactly the prompt text (`upper_prompt`, e.g.
// "PSFTP> "), nothing before it and nothing after it.
bool ends_with_prompt(std::string_view upper_text, std::string_view upper_prompt);

// A line that begins with the client's prompt text: an echoed command.
bool is_prompt_line(std::string_view upper_line, std::string_view upper_prompt);

// A line in which the client repeats the names of a command: the line it
// prints when a transfer starts (psftp: "remote:... => local:...", sftp:
// "Fetching ... to ..."), sftp's "Removing ...".
bool is_transfer_line(const client_dialect& dialect, std::string_view upper_line);

// A line in which the client reports that an operation failed: the reason
// ends the line (psftp: ": NO SUCH FILE OR DIRECTORY", ": PERMISSION DENIED",
// ": FAILURE"), or the line is one of the client's own error lines (psftp:
// "ERROR WHILE READING...", "UNABLE TO OPEN ...", "... OPEN FOR READ: ..."),
// or, for a client that says nothing when a command succeeds (sftp), any
// line with more than blanks. Lines that echo names (transfer lines, listing
// lines, "Remote directory is now") are told apart by the callers.
bool is_refusal_line(const client_dialect& dialect, std::string_view upper_line);

// The refusal names a missing file or directory.
bool is_missing_line(const client_dialect& dialect, std::string_view upper_line);

// The line is the client's echo of `command` (the command as sent, without
// its terminator): equal to it, letter case aside, once the backspaces a
// line editor writes when it wraps a long line have taken their byte back.
bool is_echo_of(std::string_view line, std::string_view command);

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
