// A message text of the module's own, put together in a fixed buffer.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace qor {

class message_text {
public:
    static constexpr std::int32_t capacity = 1024;

    // Text past the 1024-byte capacity is dropped without a word, so a long message ends cut
    // short.
    message_text& add(std::string_view text) {
        std::size_t room = capacity - length_;
        std::size_t size = text.size() < room ? text.size() : room;
        std::memcpy(buffer_ + length_, text.data(), size);
        length_ += static_cast<std::int32_t>(size);
        return *this;
    }
    message_text& add(std::int64_t number) {
        char digits[24];
        // Twenty-four bytes hold any int64 in decimal, sign included, so to_chars cannot run out
        // of room.
        auto result = std::to_chars(digits, digits + sizeof digits, number);
        return add(std::string_view(digits, result.ptr - digits));
    }
    // A name shown with its control bytes written as \r, \n, \0 or \xHH,
    // cut with "..." when it is long.
    message_text& add_name(std::string_view name, std::size_t longest = 200) {
        static constexpr char hex[] = "0123456789ABCDEF";
        // `longest` counts bytes of the name, not of the output: escapes can take up to four bytes
        // each, and capacity still caps the total.
        std::size_t shown = name.size() < longest ? name.size() : longest;
        for (std::size_t i = 0; i < shown; ++i) {
            unsigned char byte = static_cast<unsigned char>(name[i]);
            if (byte == '\r') {
                add("\\r");
            } else if (byte == '\n') {
                add("\\n");
            } else if (byte == '\0') {
                add("\\0");
            } else if (byte < 0x20 || byte == 0x7F) {
                // For example, byte 0x1B is shown as "\x1B" (high nibble, then low nibble).
                char escaped[4] = {'\\', 'x', hex[byte >> 4], hex[byte & 0xF]};
                add(std::string_view(escaped, 4));
            } else {
                add(std::string_view(name.data() + i, 1));
            }
        }
        // The "..." is added only when bytes were cut, not when the name fits exactly.
        if (shown < name.size()) add("...");
        return *this;
    }

    std::string_view view() const { return {buffer_, static_cast<std::size_t>(length_)}; }

private:
    char buffer_[capacity];
    std::int32_t length_ = 0;
};

}  // namespace qor
