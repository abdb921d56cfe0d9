// Cutting the client's output, which comes in pieces, into lines.
#pragma once

#include <cstddef>
#include <string_view>

namespace qor {

// Cuts bytes that come in pieces into lines: visit(line, overflow) for each,
// its LF and the CRs before it taken off; a line longer than longest_line
// comes cut there, with overflow set.
class line_gatherer {
public:
    static constexpr std::size_t longest_line = 4096;

    template <class Visit>
    void feed(std::string_view bytes, Visit&& visit) {
        for (const char byte : bytes) {
            if (byte != '\n') {
                if (length_ < longest_line) {
                    line_[length_++] = byte;
                } else {
                    overflow_ = true;
                }
                continue;
            }
            std::string_view line(line_, length_);
            while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            visit(line, overflow_);
            length_ = 0;
            overflow_ = false;
        }
    }

    // Drops the unfinished line (the prompt).
    void reset() {
        length_ = 0;
        overflow_ = false;
    }

private:
    char line_[longest_line];
    std::size_t length_ = 0;
    bool overflow_ = false;
};

}  // namespace qor
