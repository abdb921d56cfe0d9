#include "host/record_conversion.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

namespace qor_host {

namespace {

const iconv_t no_descriptor = reinterpret_cast<iconv_t>(-1);

iconv_t as_iconv(void* descriptor) { return descriptor == nullptr ? no_descriptor : static_cast<iconv_t>(descriptor); }

}  // namespace

text_converter::~text_converter() {
    if (descriptor_ != nullptr) iconv_close(as_iconv(descriptor_));
}

bool text_converter::open(const char* from, const char* to) {
    iconv_t descriptor = iconv_open(to, from);
    if (descriptor == no_descriptor) return false;
    if (descriptor_ != nullptr) iconv_close(as_iconv(descriptor_));
    descriptor_ = descriptor;
    return true;
}

bool text_converter::is_open() const { return descriptor_ != nullptr; }

void text_converter::reset() {
    if (descriptor_ != nullptr) iconv(as_iconv(descriptor_), nullptr, nullptr, nullptr, nullptr);
}

// The output grows in steps sized by what the rest of the input can become,
// not by the room the caller allows: a room of LRECL bytes (perhaps
// gigabytes) costs nothing until bytes are really converted.
conversion_result text_converter::convert(const char* input, std::size_t length, std::string& out, std::size_t room) {
    constexpr std::size_t widest_growth = 4;  // output bytes per input byte, with room for any encoding here
    constexpr std::size_t step_slack = 16;
    std::size_t consumed = 0;
    std::size_t produced = 0;
    for (;;) {
        const std::size_t room_left = room - produced;
        const std::size_t input_left = length - consumed;
        const std::size_t step = std::min(room_left, input_left * widest_growth + step_slack);
        const std::size_t start = out.size();
        out.resize(start + step);
        char* source = const_cast<char*>(input + consumed);  // iconv's signature lacks the const
        std::size_t source_left = input_left;
        char* target = out.data() + start;
        std::size_t target_left = step;
        const std::size_t result = iconv(as_iconv(descriptor_), &source, &source_left, &target, &target_left);
        const int error = errno;
        out.resize(start + step - target_left);
        consumed += input_left - source_left;
        produced += step - target_left;
        const bool progressed = source_left < input_left || target_left < step;

        if (result != static_cast<std::size_t>(-1)) {
            // A count above 0 means iconv substituted something: that is damage.
            if (result != 0) return {conversion_outcome::invalid, consumed};
            return {conversion_outcome::complete, consumed};
        }
        switch (error) {
            case E2BIG:
                // Only this step's share ran out: go on.
                if (step < room_left && progressed) continue;
                if (produced == 0 && consumed < length) {
                    conversion_result one = convert_one_character(input + consumed, length - consumed, out);
                    one.consumed += consumed;
                    return one;
                }
                return {conversion_outcome::output_full, consumed};
            case EINVAL:
                return {conversion_outcome::incomplete, consumed};
            default:
                return {conversion_outcome::invalid, consumed};
        }
    }
}

// The room is smaller than the next character: widen the input one byte at a
// time until exactly one character comes out.
conversion_result text_converter::convert_one_character(const char* input, std::size_t length, std::string& out) {
    constexpr std::size_t longest_sequence = 16;
    char buffer[64];
    for (std::size_t take = 1; take <= std::min(length, longest_sequence); ++take) {
        char* source = const_cast<char*>(input);
        std::size_t source_left = take;
        char* target = buffer;
        std::size_t target_left = sizeof buffer;
        const std::size_t result = iconv(as_iconv(descriptor_), &source, &source_left, &target, &target_left);
        const int error = errno;
        if (result == static_cast<std::size_t>(-1) && error == EINVAL) continue;
        if (result != 0) return {conversion_outcome::invalid, 0};
        out.append(buffer, sizeof buffer - target_left);
        return {conversion_outcome::output_full, take};
    }
    return {length < longest_sequence ? conversion_outcome::incomplete : conversion_outcome::invalid, 0};
}

conversion_result text_converter::convert_all(const char* input, std::size_t length, std::string& out) {
    std::size_t consumed = 0;
    std::size_t room = std::max<std::size_t>(length * 2, 16);
    for (;;) {
        conversion_result step = convert(input + consumed, length - consumed, out, room);
        consumed += step.consumed;
        if (step.outcome != conversion_outcome::output_full) return {step.outcome, consumed};
        // No progress with ample room: iconv is stuck on this input.
        if (step.consumed == 0 && room > 64 * (length + 16)) return {conversion_outcome::invalid, consumed};
        room *= 2;
    }
}

}  // namespace qor_host
