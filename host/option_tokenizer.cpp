/*
 * Splits one option statement into tokens and a parallel vector of source records when it is
 * constructed, then serves them to the module one at a time through next(). The object itself is
 * handed out as an opaque token source, and from() recognises it again by its magic field. Token
 * texts are owned copies, and records point into statement_. The tokenizer must therefore outlive
 * every token and record it has handed out. Past the last token, next keeps returning the end
 * token, whose record sits at the ';' or the end of the text.
 */
#include "host/option_tokenizer.h"

#include "host/host.h"
#include "host/upper_case.h"

namespace qor_host {

namespace {

constexpr std::uint32_t tokenizer_magic = 0x544F4B53;  // "TOKS"
// Longer tokens mark the statement malformed, so any length next() hands out fits its 16-bit
// length field.
constexpr std::size_t longest_token = 0xFFFF;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// A quote does not end a name, so NAME'x' stays one name token.
bool ends_name(char c) { return is_blank(c) || c == '=' || c == ';'; }

// An empty text or a sign alone is not a number; "+12" is one, while "1.5" becomes a name.
bool is_number(std::string_view text) {
    std::size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    if (i == text.size()) return false;
    for (; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

}  // namespace

option_tokenizer::option_tokenizer(std::string_view statement) : magic_(tokenizer_magic), statement_(statement) {
    tokenize();
}

void option_tokenizer::tokenize() {
    struct span {
        std::size_t offset, length;
    };
    std::vector<span> spans;
    const std::string_view text = statement_;
    std::size_t end = text.size();
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (is_blank(c)) {
            ++i;
            continue;
        }
        if (c == ';') {
            end = i;
            break;
        }
        const std::size_t start = i;
        if (c == '=') {
            tokens_.push_back({0, "="});
            ++i;
        } else if (c == '\'' || c == '"') {
            // The quoted text is kept as typed, quotes and doubled quotes included: 'it''s' yields
            // the text 'it''s'.
            bool closed = false;
            for (++i; i < text.size(); ++i) {
                if (text[i] != c) continue;
                if (i + 1 < text.size() && text[i + 1] == c) {
                    ++i;  // a doubled quote stands for one
                    continue;
                }
                ++i;
                closed = true;
                break;
            }
            tokens_.push_back({qor::token_quoted, std::string(text.substr(start, i - start))});
            // An unterminated quote runs to the end of the text and is still recorded as the last
            // token.
            if (!closed) malformed_ = true;
        } else {
            while (i < text.size() && !ends_name(text[i])) ++i;
            const auto typed = text.substr(start, i - start);
            if (is_number(typed))
                tokens_.push_back({qor::token_number, std::string(typed)});
            else
                tokens_.push_back({qor::token_name, upper_case(typed)});
        }
        spans.push_back({start, i - start});
        if (tokens_.back().text.size() > longest_token) malformed_ = true;
        if (malformed_) {
            // Once the statement is malformed, the end record moves to the end of the text and
            // tokenizing stops.
            end = text.size();
            break;
        }
    }
    // Records are made once all tokens stand, so their addresses never move.
    records_.reserve(spans.size() + 1);
    for (const auto& s : spans)
        records_.push_back({statement_.data() + s.offset, static_cast<std::int32_t>(s.length),
                            static_cast<std::int32_t>(s.offset), 0});
    // The end token's record has length 0 and sits at the ';' or at the end of the text.
    records_.push_back({statement_.data() + end, 0, static_cast<std::int32_t>(end), 0});
}

qor::host_token_source* option_tokenizer::source() { return reinterpret_cast<qor::host_token_source*>(this); }

option_tokenizer* option_tokenizer::from(qor::host_token_source* source) {
    auto* tokenizer = reinterpret_cast<option_tokenizer*>(source);
    if (tokenizer == nullptr || tokenizer->magic_ != tokenizer_magic) return nullptr;
    return tokenizer;
}

qor::status_code option_tokenizer::next(qor::option_token* token) {
    if (token == nullptr) return host_status::bad_statement;
    if (cursor_ >= tokens_.size()) {
        static const char empty[] = "";
        *token = {0, 0, empty, &records_.back()};
        return 0;
    }
    // The malformed token is always the last one. The cursor stops on it without advancing, so
    // this call and every later one fail, while all earlier tokens are served normally.
    if (malformed_ && cursor_ + 1 == tokens_.size()) return host_status::bad_statement;
    const auto& t = tokens_[cursor_];
    *token = {t.kind, static_cast<std::uint16_t>(t.text.size()), t.text.c_str(), &records_[cursor_]};
    ++cursor_;
    return 0;
}

const qor::token_source_record& option_tokenizer::record(std::size_t index) const {
    // Any index past the end is clamped to the end token's record.
    return records_[index < records_.size() ? index : records_.size() - 1];
}

const qor::token_source_record* option_tokenizer::marked() const {
    for (const auto& r : records_)
        if (r.error_mark != 0) return &r;
    return nullptr;
}

}  // namespace qor_host
