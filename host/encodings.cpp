/*
 * Maps an encoding name as a user writes it, or an identifier the module stores, to one entry of a
 * fixed table by linear search. The entry also carries the name iconv uses.
 */
#include "host/encodings.h"

#include <cctype>

namespace qor_host {

namespace {

// Several spellings share one identifier, and each spelling has its own entry. A lookup by
// identifier returns the first entry in table order, so 20 yields the "utf-8" spelling rather than
// "utf8".
const encoding known_encodings[] = {
    {20, "utf-8", "UTF-8"},         {20, "utf8", "UTF-8"},
    {1, "latin1", "ISO-8859-1"},    {1, "iso-8859-1", "ISO-8859-1"},
    {3, "latin9", "ISO-8859-15"},   {3, "iso-8859-15", "ISO-8859-15"},
    {2, "wlatin1", "WINDOWS-1252"}, {2, "windows-1252", "WINDOWS-1252"},
    {4, "us-ascii", "ASCII"},       {4, "ascii", "ASCII"},
    {5, "utf-16le", "UTF-16LE"},    {6, "ebcdic1047", "IBM1047"},
};

// Compares letters case-insensitively through tolower on unsigned char, which keeps bytes above
// 127 valid arguments. Names of different length never match.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

const encoding* find_encoding(std::string_view name) {
    for (const auto& known : known_encodings)
        if (same_name(name, known.name)) return &known;
    return nullptr;
}

const encoding* find_encoding(std::uint32_t id) {
    for (const auto& known : known_encodings)
        if (known.id == id) return &known;
    return nullptr;
}

}  // namespace qor_host
