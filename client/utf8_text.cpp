// The UTF-8 rules of utf8_text.h.
#include "client/utf8_text.h"

namespace qor {

namespace {

// Walks `text` one character at a time; false at the first malformed one.
template <class Visit>
bool for_each_code_point(std::string_view text, Visit&& visit) {
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t length = 0;
        char32_t code = 0;
        char32_t least = 0;
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
            least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
            least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
            least = 0x10000;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is malformed.
        if (at + length > text.size()) return false;
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            if ((next & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
            code = (code << 6) | (next & 0x3F);
        }
        // Rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values past U+10FFFF that
        // an F4 lead still allows, and surrogates.
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        if (!visit(code)) return false;
        at += length;
    }
    return true;
}

}  // namespace

bool is_line_editor_text(std::string_view text) {
    // Empty text passes; among well-formed code points only U+0080 to U+009F are refused.
    return for_each_code_point(text, [](char32_t code) { return code < 0x80 || code > 0x9F; });
}

}  // namespace qor
