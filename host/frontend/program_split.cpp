#include "host/frontend/program_split.h"

namespace qor_front {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

bool all_blank(const std::string& text) {
    for (char c : text)
        if (!blank(c)) return false;
    return true;
}

// The first non-blank byte of a statement, or 0.
char first_byte(const std::string& text) {
    for (char c : text)
        if (!blank(c)) return c;
    return 0;
}

}  // namespace

std::vector<statement_text> split_statements(const std::string& source, std::vector<syntax_error>& errors) {
    std::string clean = source;
    std::vector<statement_text> statements;
    std::size_t start = 0;
    char quote = 0;
    std::size_t quote_at = 0;
    for (std::size_t i = 0; i < clean.size(); ++i) {
        const char c = clean[i];
        if (quote != 0) {
            // A doubled quote inside a quoted string closes and reopens it,
            // which leaves the state as it was.
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            quote_at = i;
            continue;
        }
        if (c == '/' && i + 1 < clean.size() && clean[i + 1] == '*') {
            const auto end = clean.find("*/", i + 2);
            if (end == std::string::npos) {
                errors.push_back({i, 2, "The comment is not closed with */.", {}, 0});
                return {};
            }
            for (std::size_t k = i; k < end + 2; ++k)
                if (clean[k] != '\n') clean[k] = ' ';
            i = end + 1;
            continue;
        }
        if (c == ';') {
            std::string text = clean.substr(start, i - start);
            // A "*" statement is dropped only after its ";" is found, so quotes inside it are
            // still tracked and its ";" must lie outside them.
            if (!all_blank(text) && first_byte(text) != '*') statements.push_back({start, std::move(text)});
            start = i + 1;
        }
    }
    if (quote != 0) {
        errors.push_back({quote_at, 1, "The quoted string is not closed.", {}, 0});
        return {};
    }
    // The last statement may end without its ";" (handy with -e).
    std::string rest = clean.substr(start);
    if (!all_blank(rest) && first_byte(rest) != '*') statements.push_back({start, std::move(rest)});
    return statements;
}

}  // namespace qor_front
