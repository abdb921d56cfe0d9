// Conversion of record bytes between a file's encoding and the host's UTF-8,
// with the C library's iconv. Bytes that cannot be converted are reported,
// never replaced or dropped.
#pragma once

#include <cstddef>
#include <string>

namespace qor_host {

enum class conversion_outcome {
    complete,     // every input byte was converted
    output_full,  // the room ran out; the rest of the input waits
    incomplete,   // the input ends inside a character; the tail waits for more bytes
    invalid,      // a byte sequence is invalid or has no form in the target encoding
};

struct conversion_result {
    conversion_outcome outcome;
    std::size_t consumed;  // input bytes converted
};

class text_converter {
public:
    text_converter() = default;
    ~text_converter();
    text_converter(const text_converter&) = delete;
    text_converter& operator=(const text_converter&) = delete;

    // False (errno set) when iconv knows no such conversion.
    bool open(const char* from, const char* to);
    bool is_open() const;
    // Back to the initial shift state (at the start of a record of its own).
    void reset();

    // Appends the conversion of `input` to `out`, adding at most `room` bytes.
    // When the room is too small for even the first character, that one
    // character is converted anyway: a character is never split.
    conversion_result convert(const char* input, std::size_t length, std::string& out, std::size_t room);
    // The same without a limit on the output.
    conversion_result convert_all(const char* input, std::size_t length, std::string& out);

private:
    conversion_result convert_one_character(const char* input, std::size_t length, std::string& out);

    void* descriptor_ = nullptr;  // iconv_t, kept opaque here
};

}  // namespace qor_host
