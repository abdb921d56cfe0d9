// A message text of the module's own, put together in a fixed buffer.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace qor {

// How a name is shown in a message: a control byte is written as \t, \r,
// \n, \0 or \xhh (lower-case hex), so that a name cannot move the
// terminal's cursor or hide text. The host shows text from outside the same
// way. Calls emit(std::string_view) for each piece.
template <class Emit>
constexpr void escape_control_bytes(std::string_view text, Emit&& emit) {
    constexpr char hex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte == '\t') {
            emit(std::string_view("\\t"));
        } else if (byte == '\r') {
            emit(std::string_view("\\r"));
        } else if (byte == '\n') {
            emit(std::string_view("\\n"));
        } else if (byte == '\0') {
            emit(std::string_view("\\0"));
        } else if (byte < 0x20 || byte == 0x7F) {
            const char escaped[4] = {'\\', 'x', hex[byte >> 4], hex[byte & 0xF]};
            emit(std::string_view(escaped, 4));
        } else {
            emit(text.substr(i, 1));
        }
    }
}

class message_text {
public:
    static constexpr std::int32_t capacity = 1024;

    message_text& add(std::string_view text) {
        std::size_t room = capacity - length_;
        std::size_t size = text.size() < room ? text.size() : room;
        std::memcpy(buffer_ + length_, text.data(), size);
        length_ += static_cast<std::int32_t>(size);
        return *this;
    }
    message_text& add(std::int64_t number) {
        char digits[24];
        auto result = std::to_chars(digits, digits + sizeof digits, number);
        return add(std::string_view(digits, result.ptr - digits));
    }
    // A name shown with its control bytes escaped (escape_control_bytes),
    // cut with "..." when it is long.
    message_text& add_name(std::string_view name, std::size_t longest = 200) {
        const std::size_t shown = name.size() < longest ? name.size() : longest;
        escape_control_bytes(name.substr(0, shown), [this](std::string_view piece) { add(piece); });
        if (shown < name.size()) add("...");
        return *this;
    }

    std::string_view view() const { return {buffer_, static_cast<std::size_t>(length_)}; }

private:
    char buffer_[capacity];
    std::int32_t length_ = 0;
};

}  // namespace qor
