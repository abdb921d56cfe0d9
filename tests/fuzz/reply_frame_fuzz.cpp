// Fuzzes where a reply ends (reply_frame): any bytes as the client's output,
// the client's answer to the sync line somewhere in them or not at all, cut
// into pieces where the input says.
//
// The input: byte 0 the dialect (bit 0: sftp's answer, else psftp's), byte 1
// the number of piece lengths (at most 16); then the piece lengths (used in
// turn, 0 an empty piece), then the output. The answer with the frame's word
// is appended to the output when bit 1 of byte 0 is set.
//
// Checked besides crashes: the bytes released are exactly the output up to
// the first place where the answer's marker (the client's lead and the
// word, after the prompt for sftp) stands, with that prompt (all of it when the
// marker is nowhere, less at most the marker's length while no answer has
// come); the frame is complete only when the answer and the prompt after it
// have come; feeding whole and in pieces gives the same.
#include <cstdint>
#include <string>
#include <string_view>

#include "client/reply_frame.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_pieces.h"

namespace {

using qor_fuzz::require;

constexpr std::string_view word = "qorsync-00FF00FF00FF00FF00FF00FF00FF00FF";
constexpr std::size_t most_pieces = 16;

struct dialect {
    std::string_view upper_prompt;
    std::string_view lead;
    std::string_view prompt;
    std::string_view after;  // what follows the word in the answer
    bool prompt_begins_answer;
};
constexpr dialect psftp{"PSFTP> ", "psftp: unknown command \"", "psftp> ", "\"\r\npsftp> ", false};
constexpr dialect sftp{"SFTP> ", "", "sftp> ", "\r\nInvalid command.\r\r\nsftp> ", true};

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::size_t find_marker(std::string_view text, std::string_view marker) {
    for (std::size_t at = 0; at + marker.size() <= text.size(); ++at) {
        bool same = true;
        for (std::size_t i = 0; i < marker.size() && same; ++i) same = upper(text[at + i]) == upper(marker[i]);
        if (same) return at;
    }
    return std::string_view::npos;
}

struct result {
    std::string released;
    bool complete = false;
    bool answered = false;
};

template <class Feed>
result frame_of(const dialect& d, Feed&& feed) {
    qor::reply_frame frame;
    frame.begin(d.upper_prompt, d.lead, word, false, d.prompt_begins_answer);
    result out;
    feed([&](std::string_view piece) {
        const auto got = frame.feed(piece);
        out.released.append(got.held);
        out.released.append(got.fresh);
    });
    out.complete = frame.complete();
    out.answered = frame.answered();
    require(frame.released_count() == out.released.size(), "the released count is what was released");
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const dialect& d = (data[0] & 1) != 0 ? sftp : psftp;
    const std::size_t pieces = std::min<std::size_t>(data[1], most_pieces);
    if (size < 2 + pieces) return 0;
    const std::string_view lengths = input.substr(2, pieces);
    std::string output(input.substr(2 + pieces));
    if ((data[0] & 2) != 0) output += std::string(d.prompt) + std::string(d.lead) + std::string(word) + std::string(d.after);

    const result whole = frame_of(d, [&](auto take) { take(output); });
    const result cut = frame_of(d, [&](auto take) { qor_fuzz::in_pieces(output, lengths, take); });

    std::string marker(d.prompt_begins_answer ? d.prompt : std::string_view());
    const std::size_t kept = marker.size();
    marker += d.lead;
    marker += word;
    const std::size_t at = find_marker(output, marker);
    for (const result* r : {&whole, &cut}) {
        if (at != std::string_view::npos) {
            require(r->answered, "an answer that came is seen");
            require(r->released == output.substr(0, at + kept),
                    "the reply is everything before the answer, with the prompt that begins its line");
        } else {
            require(!r->answered && !r->complete, "no answer, no end");
            require(output.compare(0, r->released.size(), r->released) == 0, "released bytes come in order");
            require(output.size() - r->released.size() < marker.size(), "at most the marker's length is held back");
        }
    }
    require(whole.complete == cut.complete, "whole and in pieces end alike");
    if ((data[0] & 2) != 0 && at + marker.size() == output.size() - d.after.size()) {
        require(whole.complete, "the answer with its prompt ends the reply");
    }
    return 0;
}
