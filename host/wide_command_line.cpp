// Conversions and splitting of the launcher's command line.
#include "host/wide_command_line.h"

#include "client/command_words.h"

namespace qor_host {

namespace {

// A byte that is not valid UTF-8 becomes 0xDC00 + byte. Bytes below 0x80 always decode, so escaped
// bytes are 0x80..0xFF and land in 0xDC80..0xDCFF, the only lone surrogates narrow_text turns back
// into bytes.
constexpr char16_t escape_base = 0xDC00;

// Length of the valid UTF-8 sequence at `at` and its code point; 0 when the
// bytes there are not one (overlong forms, surrogates and values above
// U+10FFFF are not valid).
std::size_t decode_one(std::string_view bytes, std::size_t at, char32_t* code) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    std::size_t length;
    char32_t value;
    char32_t least;
    if (lead < 0x80) {
        *code = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        // Example: C3 A9 gives length 2 and value 0x03; the loop makes (0x03 << 6) | 0x29 = 0xE9.
        // The floor `least` rejects overlong forms such as C0 80, whose value 0 is below 0x80.
        length = 2, value = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the bytes counts as invalid, so each of its bytes is
    // escaped on its own.
    if (at + length > bytes.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    // Encoded surrogates are refused as well. A decoded U+DC80 could not be told apart from the
    // escape of byte 0x80.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *code = value;
    return length;
}

void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace

std::u16string widen_text(std::string_view bytes) {
    std::u16string out;
    for (std::size_t at = 0; at < bytes.size() && bytes[at] != '\0';) {
        char32_t code = 0;
        const std::size_t length = decode_one(bytes, at, &code);
        if (length == 0) {
            // Only the one bad byte is consumed. The next byte is tried again as the start of a
            // sequence.
            out += static_cast<char16_t>(escape_base + static_cast<unsigned char>(bytes[at]));
            ++at;
            continue;
        }
        // Example: U+1F600 minus 0x10000 is 0xF600, which gives 0xD83D (0xD800 + 0x3D) followed by
        // 0xDE00 (0xDC00 + 0x200).
        if (code >= 0x10000) {
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
        at += length;
    }
    return out;
}

std::optional<std::string> narrow_text(const char16_t* text, std::size_t limit) {
    std::string out;
    for (std::size_t at = 0; at < limit && text[at] != 0; ++at) {
        const char16_t unit = text[at];
        // A pair is joined only when its low half lies inside `limit`. A high surrogate in the
        // last place falls through and makes the text unusable.
        if (unit >= 0xD800 && unit <= 0xDBFF && at + 1 < limit && text[at + 1] >= 0xDC00 && text[at + 1] <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[at + 1] - 0xDC00));
            ++at;
        } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
            out += static_cast<char>(unit - escape_base);
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            return std::nullopt;
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

std::vector<std::string> split_command_line(std::string_view line) {
    std::vector<std::string> words;
    std::size_t at = 0;
    qor::command_word_extent extent;
    // next_command_word moves `at` and hands over the word's characters one at a time through the
    // lambda. The word is cleared after each push, and the loop ends when no word is left.
    for (std::string word; qor::next_command_word(line, at, extent, [&word](char c) { word += c; }); word.clear())
        words.push_back(word);
    return words;
}

}  // namespace qor_host
