// Replies a test scripted byte for byte: a command beginning with a prefix
// is answered with exactly the given bytes instead of being run.
//
// File format, one reply per line: TIMES <TAB> PREFIX <TAB> REPLY [<TAB>
// exit], where TIMES is how often the reply may answer in one run (0:
// always), PREFIX and REPLY use the escapes \\ \t \r \n and \xHH, and "exit"
// makes the client end (status 1) right after the reply. "run" instead of
// "exit" makes a command beginning with PREFIX run as usual, whatever later
// lines say (so that a broad prefix such as "ls" leaves it alone).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fake_psftp {

std::string unescape(std::string_view text);

// The writer's side of the file format (the tests' fake_client writes the
// file): inline, so that the test support library shares it without linking
// the stand-in.
inline std::string escape(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\')
            out += "\\\\";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (byte < 0x20 || byte == 0x7F) {
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

class canned_replies {
public:
    // Reads the file; a missing or empty path gives no replies.
    explicit canned_replies(const std::string& path);
    // The reply for a command line (without its line end), used up once.
    std::optional<std::string> answer(std::string_view command);
    // Whether the client ends after the reply answer() gave last.
    bool last_answer_exits() const { return last_exits_; }

private:
    struct entry {
        std::string prefix;
        std::string reply;
        long left;  // -1: no limit
        bool exits;
        bool runs;  // not canned: the command runs
    };
    std::vector<entry> entries_;
    bool last_exits_ = false;
};

}  // namespace fake_psftp
