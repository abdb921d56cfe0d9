// The rules of login_names.h.
#include "assign/login_names.h"

namespace qor {

namespace {

// Digits and the letters a to f in either case.
bool is_hex_digit(char byte) {
    return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'f') || (byte >= 'A' && byte <= 'F');
}

// A zone name may hold letters, digits, '.', '_' and '-'.
bool is_zone_byte(char byte) {
    return is_hex_digit(byte) || (byte >= 'g' && byte <= 'z') || (byte >= 'G' && byte <= 'Z') || byte == '.' ||
           byte == '_' || byte == '-';
}

// "[::1]", "[fe80::1%eth0]": hex digits, ":" and "." (an embedded IPv4
// address), then perhaps "%" and a zone name.
bool is_bracketed_ipv6(std::string_view host) {
    // Four bytes is the shortest accepted form, as in "[::]"; "[:]" or an unbracketed address is
    // refused here.
    if (host.size() < 4 || host.front() != '[' || host.back() != ']') return false;
    const std::string_view inside = host.substr(1, host.size() - 2);
    // Without a '%', find gives npos and substr(0, npos) takes the whole inside as the address.
    const std::size_t zone = inside.find('%');
    const std::string_view address = inside.substr(0, zone);
    if (address.find(':') == std::string_view::npos) return false;
    for (const char byte : address) {
        if (!is_hex_digit(byte) && byte != ':' && byte != '.') return false;
    }
    if (zone == std::string_view::npos) return true;
    // For "[fe80::1%eth0]" the zone is "eth0"; "[::1%]" leaves an empty zone and is refused.
    const std::string_view name = inside.substr(zone + 1);
    if (name.empty()) return false;
    for (const char byte : name) {
        if (!is_zone_byte(byte)) return false;
    }
    return true;
}

// What both values must avoid: the launcher splits words at blanks and
// groups them at quotes, and a leading "-" is an option to every client.
std::string_view common_fault(std::string_view value) {
    // The leading '-' is tested before the bytes, so "-x y" reports the option, not the blank.
    if (!value.empty() && value.front() == '-') return "a leading \"-\", which the client would read as an option";
    for (const char byte : value) {
        // Cast to unsigned so bytes above 0x7F are not negative and do not count as control bytes.
        const auto code = static_cast<unsigned char>(byte);
        if (code == ' ') return "a blank, which would split it into two arguments";
        if (code < 0x20 || code == 0x7F) return "a control byte";
        if (byte == '"' || byte == '\'') return "a quote, which would change the client's arguments";
    }
    // An empty view means no fault; the callers test for empty.
    return {};
}

}  // namespace

// Tests run in order: the common faults, '@', then ':' or brackets outside a bracketed IPv6
// address, then '/'. "example.org:22" stops at the colon test; "[::1]" and "host.example" pass
// every test.
std::string_view host_name_fault(std::string_view host) {
    if (const std::string_view fault = common_fault(host); !fault.empty()) return fault;
    if (host.find('@') != std::string_view::npos) {
        return "\"@\", which the client would read as the end of an account name (give the account with USER=)";
    }
    // An unbalanced "[::1" fails is_bracketed_ipv6 and is then refused for its bracket.
    if (!is_bracketed_ipv6(host) && host.find_first_of(":[]") != std::string_view::npos) {
        return "\":\" (or a bracket) outside an IPv6 address in brackets such as [::1]; the client would read what "
               "follows as a remote path or a port (give the port in OPTIONS, -P 2222)";
    }
    if (host.find('/') != std::string_view::npos) return "\"/\", which no host name or address holds";
    return {};
}

// An account name may still hold brackets and '/'; only the common faults, '@' and ':' refuse it.
std::string_view user_name_fault(std::string_view user) {
    if (const std::string_view fault = common_fault(user); !fault.empty()) return fault;
    if (user.find('@') != std::string_view::npos) return "\"@\", which the client would read as the start of the host";
    if (user.find(':') != std::string_view::npos) {
        return "\":\", which the client would read as the start of a password or a remote path";
    }
    return {};
}

}  // namespace qor
