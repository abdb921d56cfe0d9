// Fuzzes the reading of the client's answer to "ls" (listing_parser): any
// bytes, cut into pieces where the input says, under rules the input
// chooses.
//
// The input: byte 0 the rules (bit 0 the LS rule that leaves out names
// beginning with ".", bit 1 the pattern check, bit 2 a short longest name
// given by byte 1), byte 2 the pattern's length (at most 64), byte 3 the
// number of piece lengths (at most 16); then the pattern, then the piece
// lengths (used in turn, 0 an empty piece), then the client's output.
//
// Checked besides crashes: every name handed out is non-empty, holds no line
// feed, carriage return or NUL, is no longer than the longest name, is
// neither "." nor "..", begins with no "." under the LS rule, and is one the
// pattern stands for when it is checked; the output fed whole and fed in
// the input's pieces gives the same events.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/listing_parser.h"
#include "client/psftp_wildcards.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_pieces.h"

namespace {

using qor::listing_event_kind;
using qor_fuzz::require;

constexpr std::size_t header_size = 4;
constexpr std::size_t longest_pattern = 64;
constexpr std::size_t most_pieces = 16;

struct event {
    listing_event_kind kind;
    std::string text;
    char type;
    bool operator==(const event&) const = default;
};

class recording_sink final : public qor::listing_event_sink {
public:
    void take(const qor::listing_event& e) override { events.push_back({e.kind, std::string(e.text), e.type}); }
    std::vector<event> events;
};

void check_name(const qor::listing_rules& rules, const event& e) {
    const std::string_view name = e.text;
    require(!name.empty(), "a name handed out is not empty");
    require(name.find_first_of(std::string_view("\n\r\0", 3)) == std::string_view::npos,
            "a name handed out holds no line feed, carriage return or NUL");
    require(name.size() <= rules.longest_name, "a name handed out fits an entry");
    require(name != "." && name != "..", "\".\" and \"..\" are never handed out");
    require(!rules.skip_dot_names || name.front() != '.', "the LS rule leaves out names beginning with \".\"");
    require(!rules.check_pattern || qor::psftp_wildcard_match(rules.pattern, name) == qor::wildcard_result::match,
            "a name handed out under a pattern check is one the pattern stands for");
    require(e.type != 0, "a name comes with its type letter");
}

std::vector<event> parse(const qor::listing_rules& rules, std::string_view output, std::string_view pieces) {
    recording_sink sink;
    qor::listing_parser parser(rules, sink);
    qor_fuzz::in_pieces(output, pieces, [&parser](std::string_view piece) { parser.feed(piece); });
    parser.finish();
    return sink.events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < header_size) return 0;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::uint8_t flags = data[0];
    const std::size_t pattern_length = data[2] % (longest_pattern + 1);
    const std::size_t piece_count = data[3] % (most_pieces + 1);
    input.remove_prefix(header_size);
    const std::string_view pattern = input.substr(0, pattern_length);
    input.remove_prefix(pattern.size());
    const std::string_view pieces = input.substr(0, piece_count);
    input.remove_prefix(pieces.size());

    qor::listing_rules rules;
    rules.skip_dot_names = (flags & 0x1) != 0;
    rules.check_pattern = (flags & 0x2) != 0;
    rules.pattern = pattern;
    if ((flags & 0x4) != 0) rules.longest_name = data[1];

    const std::vector<event> whole = parse(rules, input, {});
    for (const event& e : whole)
        if (e.kind == listing_event_kind::name) check_name(rules, e);
    require(parse(rules, input, pieces) == whole, "the output cut into pieces gives the events it gives whole");
    return 0;
}
