/*
 * Loads the replies file into entries_ in file order; answer() then gives the reply of the first
 * entry with uses left whose prefix starts the command, counts one use down and records in
 * last_exits_ whether the client ends after that reply.
 */
#include "tests/fake_psftp/canned_replies.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fake_psftp {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '\\' || at + 1 >= text.size()) {
            out += text[at];
            continue;
        }
        const char code = text[++at];
        switch (code) {
            case 'r':
                out += '\r';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case '\\':
                out += '\\';
                break;
            // Needs two hex digits: "\x41" gives 'A', while "\x4" at the end falls through,
            // keeping "\x" and then copying the "4" on its own.
            case 'x':
                if (at + 2 < text.size() && hex_value(text[at + 1]) >= 0 && hex_value(text[at + 2]) >= 0) {
                    out += static_cast<char>(hex_value(text[at + 1]) * 16 + hex_value(text[at + 2]));
                    at += 2;
                    break;
                }
                [[fallthrough]];
            default:
                out += '\\';
                out += code;
        }
    }
    return out;
}

canned_replies::canned_replies(const std::string& path) {
    if (path.empty()) return;
    std::ifstream file(path, std::ios::binary);
    std::string line;
    // An unopenable file yields no entries at all; lines with fewer than two tabs are skipped.
    while (std::getline(file, line)) {
        const std::size_t first = line.find('\t');
        if (first == std::string::npos) continue;
        const std::size_t second = line.find('\t', first + 1);
        if (second == std::string::npos) continue;
        // A TIMES of 0, negative or not a number becomes -1, no limit; "2\tls\tok\texit" gives
        // prefix "ls", reply "ok", two uses, exits set.
        const long times = std::strtol(line.substr(0, first).c_str(), nullptr, 10);
        std::size_t end = line.find('\t', second + 1);
        // A fourth field other than exactly "exit" or "run" is dropped.
        const bool exits = end != std::string::npos && line.substr(end + 1) == "exit";
        const bool runs = end != std::string::npos && line.substr(end + 1) == "run";
        if (end == std::string::npos) end = line.size();
        entries_.push_back({unescape(line.substr(first + 1, second - first - 1)),
                            unescape(line.substr(second + 1, end - second - 1)), times > 0 ? times : -1, exits, runs});
    }
}

std::optional<std::string> canned_replies::answer(std::string_view command) {
    for (entry& candidate : entries_) {
        // An empty prefix matches every command.
        if (candidate.left == 0 || command.substr(0, candidate.prefix.size()) != candidate.prefix) continue;
        // A "run" entry ends the search with no reply, using no count and leaving last_exits_ as
        // it was.
        if (candidate.runs) return std::nullopt;
        if (candidate.left > 0) --candidate.left;
        last_exits_ = candidate.exits;
        return candidate.reply;
    }
    return std::nullopt;
}

}  // namespace fake_psftp
