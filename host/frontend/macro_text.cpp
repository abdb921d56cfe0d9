/*
 * Holds the %LET variables and does substitution: define reads "%let NAME = text", runs the text
 * after "=" through expand, trims it and stores it under the upper-cased name, keeping a running
 * total of every stored byte. expand walks a statement byte by byte, tracking single and double
 * quotes, and replaces &name references and %sysget(NAME) calls outside single quotes. Substituted
 * text is appended to the result and not scanned again, so a value that holds "&" stays as it is.
 * Both report failures through out-parameters whose offsets point into the text they were given.
 */
#include "host/frontend/macro_text.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace qor_front {

namespace {

// The longest name define accepts; a longer name is refused, not cut short.
constexpr std::size_t longest_name = 32;

bool name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool name_byte(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::size_t skip_blanks(const std::string& text, std::size_t i) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    return i;
}

// Matches a lowercase word at `at` whatever the text's letter case, and requires that no name byte
// follows: "%let" matches "%LET x" but not "%letter". Only the text is folded, so `word` must be
// written in lowercase.
bool starts_with_word(const std::string& text, std::size_t at, const char* word) {
    std::size_t k = 0;
    for (; word[k] != '\0'; ++k)
        if (at + k >= text.size() || std::tolower(static_cast<unsigned char>(text[at + k])) != word[k]) return false;
    return at + k >= text.size() || !name_byte(text[at + k]);
}

// Whether `adding` more bytes keep the substituted text within the bound;
// otherwise the error points at the reference [at, at + length).
bool fits(const std::string& result, std::size_t adding, std::size_t at, std::size_t length, std::string& error,
          std::size_t& error_offset, std::size_t& error_length) {
    // Written as a subtraction so nothing overflows: with adding 10 and result.size() at 16 MiB -
    // 5, the bound 16 MiB - 10 is smaller, so the reference is refused.
    if (adding <= longest_macro_text && result.size() <= longest_macro_text - adding) return true;
    error = "Macro substitution would make the statement longer than 16 MiB.";
    error_offset = at;
    error_length = length;
    return false;
}

}  // namespace

bool macro_table::define(const std::string& statement, std::string& error, std::size_t& error_offset) {
    error.clear();
    std::size_t i = skip_blanks(statement, 0);
    // Not a %let at all: false with `error` left empty, which tells the caller this from a
    // malformed %let.
    if (!starts_with_word(statement, i, "%let")) return false;
    i = skip_blanks(statement, i + 4);
    const std::size_t name_at = i;
    if (i >= statement.size() || !name_start(statement[i])) {
        error = "A macro variable name is expected after %LET.";
        error_offset = i;
        return false;
    }
    while (i < statement.size() && name_byte(statement[i])) ++i;
    const std::string name = statement.substr(name_at, i - name_at);
    if (name.size() > longest_name) {
        error = "A macro variable name has at most 32 bytes.";
        error_offset = name_at;
        return false;
    }
    i = skip_blanks(statement, i);
    if (i >= statement.size() || statement[i] != '=') {
        error = "\"=\" is expected after the macro variable name.";
        error_offset = i;
        return false;
    }
    std::size_t length = 0;
    std::string value = statement.substr(i + 1);
    // The value is expanded once, here, so "%let b = &a;" copies a's present value and a later
    // %let of a leaves b alone. The length expand reports is not used.
    auto expanded = expand(value, error, error_offset, length);
    if (!expanded) {
        // expand counted from the byte after "="; adding i + 1 turns that into an offset in the
        // whole statement.
        error_offset += i + 1;
        return false;
    }
    value = std::move(*expanded);
    const auto first = value.find_first_not_of(" \t\r\n");
    const auto last = value.find_last_not_of(" \t\r\n");
    value = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
    // Each variable is bounded, and so are all of them together: a short
    // program that fills one variable after another would otherwise take
    // all memory.
    const std::string key = upper(name);
    const auto existing = values_.find(key);
    // The bytes of every other variable: a redefinition takes its old value out of the total
    // first, so a 10 MiB variable set again to 10 MiB is not counted twice.
    const std::size_t others = total_ - (existing == values_.end() ? 0 : existing->second.size());
    // The second test is a subtraction so it cannot overflow. others never exceeds
    // longest_macro_total, because total_ is only updated after this check has passed.
    if (value.size() > longest_macro_text || value.size() > longest_macro_total - others) {
        error = "A macro variable holds at most 16 MiB, and all of them together at most 64 MiB.";
        error_offset = name_at;
        return false;
    }
    total_ = others + value.size();
    values_[key] = std::move(value);
    return true;
}

std::optional<std::string> macro_table::expand(const std::string& text, std::string& error, std::size_t& error_offset,
                                               std::size_t& error_length) const {
    std::string result;
    bool in_single = false;
    bool in_double = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A quote of the other kind inside a quoted run is plain text. The quote byte itself is
        // copied below: an opening single quote through the in_single branch, a closing one by the
        // last line of the loop.
        if (c == '\'' && !in_double) in_single = !in_single;
        if (c == '"' && !in_single) in_double = !in_double;
        if (in_single) {
            result += c;
            continue;
        }
        // Only "&" followed by a letter or "_" starts a reference; "&" alone, "&&" or "&1" is
        // copied as text.
        if (c == '&' && i + 1 < text.size() && name_start(text[i + 1])) {
            std::size_t k = i + 1;
            while (k < text.size() && name_byte(text[k])) ++k;
            const std::string name = text.substr(i + 1, k - i - 1);
            const auto found = values_.find(upper(name));
            if (found == values_.end()) {
                error = "The macro variable &" + name + " is not defined (define it with %LET).";
                error_offset = i;
                error_length = k - i;
                return std::nullopt;
            }
            if (!fits(result, found->second.size(), i, k - i, error, error_offset, error_length)) return std::nullopt;
            result += found->second;
            // One dot after the name is eaten: with dir set to /a, "&dir..csv" gives "/a.csv" and
            // "&dir.txt" gives "/atxt".
            if (k < text.size() && text[k] == '.') ++k;  // "&name." ends the name before text
            // The loop's ++i then lands on k, the first byte after the reference.
            i = k - 1;
            continue;
        }
        // Also resolved inside double quotes, as & is; blanks may stand between %sysget and "(".
        if (c == '%' && starts_with_word(text, i, "%sysget")) {
            std::size_t k = skip_blanks(text, i + 7);
            // The name runs to the first ")" after "(", so an environment variable name cannot
            // itself hold ")".
            const auto close = k < text.size() && text[k] == '(' ? text.find(')', k) : std::string::npos;
            if (close == std::string::npos) {
                error = "%SYSGET(NAME) names an environment variable in parentheses.";
                error_offset = i;
                error_length = 7;
                return std::nullopt;
            }
            std::string name = text.substr(k + 1, close - k - 1);
            const auto first = name.find_first_not_of(" \t");
            const auto last = name.find_last_not_of(" \t");
            name = first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
            // An empty name and an unset variable both fail as "not set"; a variable set to an
            // empty string expands to nothing.
            const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
            if (value == nullptr) {
                error = "The environment variable " + name + " is not set.";
                error_offset = i;
                error_length = close + 1 - i;
                return std::nullopt;
            }
            if (!fits(result, std::strlen(value), i, close + 1 - i, error, error_offset, error_length))
                return std::nullopt;
            result += value;
            i = close;
            continue;
        }
        result += c;
    }
    return result;
}

}  // namespace qor_front
