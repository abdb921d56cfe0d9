// The host's cursor over one option statement, handed to slot 30 as the
// token source.
//
// Tokens: a quoted string in either quote, a doubled quote standing for one
// (kind 3, its text with the quotes); "=" (kind 0); a number, an optional
// sign and digits (kind 4); anything else is a name (kind 2) that runs to the
// next blank, "=", ";" or the end, its text upper-cased while its source
// record keeps it as typed. A ";" outside quotes ends the statement. After
// the last token the cursor gives an end token: kind 0, length 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frame/host_contract.h"

namespace qor_host {

class option_tokenizer {
public:
    struct token {
        std::uint32_t kind;
        std::string text;  // as handed to the module
    };

    explicit option_tokenizer(std::string_view statement);
    option_tokenizer(const option_tokenizer&) = delete;
    option_tokenizer& operator=(const option_tokenizer&) = delete;

    qor::host_token_source* source();
    // The tokenizer behind a token source; null for anything else.
    static option_tokenizer* from(qor::host_token_source* source);

    // Fills the token at the cursor and advances; at the end, the end token.
    // A statement with an unterminated quote, or a token longer than 65535
    // bytes, fails there with host_status::bad_statement.
    qor::status_code next(qor::option_token* token);

    std::size_t cursor() const { return cursor_; }
    void set_cursor(std::size_t cursor) { cursor_ = cursor < tokens_.size() ? cursor : tokens_.size(); }
    std::size_t size() const { return tokens_.size(); }  // tokens before the end
    const std::vector<token>& tokens() const { return tokens_; }
    const qor::token_source_record& record(std::size_t index) const;  // index size() is the end token's
    // The first token (the end token included) the module marked, or null.
    const qor::token_source_record* marked() const;
    const std::string& statement() const { return statement_; }

private:
    void tokenize();

    std::uint32_t magic_;
    std::string statement_;
    std::vector<token> tokens_;
    std::vector<qor::token_source_record> records_;  // one per token, then the end token's
    bool malformed_ = false;                         // the last token is unterminated or too long
    std::size_t cursor_ = 0;
};

}  // namespace qor_host
