// Taking the name out of a listing line.
#include "client/listing_line.h"

namespace qor {

namespace {

constexpr int leading_fields = 8;

bool is_blank(char byte) { return byte == ' ' || byte == '\t'; }

char lower(char byte) { return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte; }

// "-rw-r--r--", "drwxr-xr-x", "lrwxrwxrwx", maybe with an ACL mark; either
// letter case, so an upper-cased copy of a reply is read the same way.
bool is_permissions(std::string_view field) {
    if (field.size() != 10 && field.size() != 11) return false;
    if (std::string_view("-dlcbpsn?").find(lower(field[0])) == std::string_view::npos) return false;
    for (std::size_t i = 1; i < 10; ++i) {
        if (std::string_view("-rwxstl").find(lower(field[i])) == std::string_view::npos) return false;
    }
    return field.size() == 10 || std::string_view("+@.").find(field[10]) != std::string_view::npos;
}

bool is_number(std::string_view field) {
    if (field.empty()) return false;
    for (char byte : field) {
        if (byte < '0' || byte > '9') return false;
    }
    return true;
}

// A size field; -1 when it is too large to be a size.
std::int64_t number_of(std::string_view digits) {
    std::int64_t value = 0;
    for (char byte : digits) {
        const int digit = byte - '0';
        if (value > (INT64_MAX - digit) / 10) return -1;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

bool parse_long_listing_line(std::string_view line, std::string_view* name, char* type,
                             std::string_view unknown_links, std::int64_t* size) {
    std::string_view fields[leading_fields];
    std::size_t at = 0;
    for (int i = 0; i < leading_fields; ++i) {
        while (at < line.size() && is_blank(line[at])) ++at;
        std::size_t start = at;
        while (at < line.size() && !is_blank(line[at])) ++at;
        if (at == start) return false;
        fields[i] = line.substr(start, at - start);
    }
    const bool links_known = is_number(fields[1]) || (!unknown_links.empty() && fields[1] == unknown_links);
    if (!is_permissions(fields[0]) || !links_known || !is_number(fields[4])) return false;
    // Exactly one blank separates the time or year from the name.
    if (at >= line.size() || line[at] != ' ') return false;
    *name = line.substr(at + 1);
    *type = lower(fields[0][0]);
    if (size != nullptr) *size = number_of(fields[4]);
    return true;
}

}  // namespace qor
