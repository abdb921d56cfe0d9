// The front end's own grammar: the verb, the fileref and the few words each
// verb takes. Everything after them is option text for the access method,
// passed on exactly as typed.
#include <algorithm>
#include <cctype>
#include <optional>

#include "host/frontend/macro_text.h"
#include "host/frontend/program.h"
#include "host/frontend/program_split.h"
#include "host/frontend/reporting.h"

namespace qor_front {

namespace {

// Offset and length are measured in the statement text the parser was given (the text after macro
// substitution), and for a quoted token the length covers both quotes.
struct token {
    enum kind { word, quoted, open_paren, close_paren, comma, equals } kind;
    std::size_t offset = 0;  // in the statement
    std::size_t length = 0;
    std::string value;  // a word as typed; a quoted string without its quotes
};

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
// A word ends at any blank, parenthesis, comma, equals sign or quote, so abc=def reads as the word
// abc, then =, then def.
bool special(char c) { return blank(c) || c == '(' || c == ')' || c == ',' || c == '=' || c == '\'' || c == '"'; }

std::string upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Parses a single statement; cursor_ moves only through take() and take_options(), and once
// failed_ is set every later error is dropped, so each statement reports at most one syntax error.
class statement_parser {
public:
    statement_parser(const statement_text& source, std::size_t source_length, bool substituted, std::size_t first_line,
                     std::vector<syntax_error>& errors)
        : source_(source),
          text_(source.text),
          source_length_(source_length),
          substituted_(substituted),
          first_line_(first_line),
          errors_(errors) {}

    std::optional<statement> parse();

private:
    // The token at the cursor, or none at the end of the statement.
    std::optional<token> peek();
    token take();
    bool at_end() { return !peek().has_value(); }
    bool next_is_word(const char* word);
    bool parse_directory_target(statement& s);
    void fail(std::size_t offset, std::size_t length, std::string message);
    void fail_at_cursor(std::string message);

    bool parse_fileref(statement& s, const char* verb_text);
    bool parse_member(statement& s);
    bool parse_assign(statement& s);
    bool parse_read(statement& s);
    bool parse_write(statement& s);
    bool parse_local_name(statement& s, const char* clause, const char* standard_stream);
    void take_options(statement& s);
    bool expect_end(const char* what);

    const statement_text& source_;
    const std::string& text_;
    std::size_t source_length_;
    bool substituted_;
    std::size_t first_line_;
    std::vector<syntax_error>& errors_;
    std::size_t cursor_ = 0;
    bool failed_ = false;
};

std::optional<token> statement_parser::peek() {
    // Blanks are skipped on a copy of the cursor, so peek() can be called any number of times
    // without consuming anything.
    std::size_t i = cursor_;
    while (i < text_.size() && blank(text_[i])) ++i;
    if (i >= text_.size()) return std::nullopt;
    token t{token::word, i, 1, {}};
    const char c = text_[i];
    switch (c) {
        case '(':
            t.kind = token::open_paren;
            return t;
        case ')':
            t.kind = token::close_paren;
            return t;
        case ',':
            t.kind = token::comma;
            return t;
        case '=':
            t.kind = token::equals;
            return t;
        default:
            break;
    }
    // A doubled quote inside a quoted token stands for one quote character: for 'it''s' the value
    // becomes it's and the length is 7.
    if (c == '\'' || c == '"') {
        t.kind = token::quoted;
        std::size_t k = i + 1;
        while (k < text_.size()) {
            if (text_[k] == c) {
                if (k + 1 < text_.size() && text_[k + 1] == c) {
                    t.value += c;
                    k += 2;
                    continue;
                }
                break;
            }
            t.value += text_[k++];
        }
        // When no closing quote is found, the token's value runs to the end of the statement.
        t.length = k + 1 - i;  // the splitter has seen the closing quote
        return t;
    }
    // The first character is neither blank nor special here, so a word token is always at least
    // one character long.
    std::size_t k = i;
    while (k < text_.size() && !special(text_[k])) ++k;
    t.length = k - i;
    t.value = text_.substr(i, k - i);
    return t;
}

token statement_parser::take() {
    // Callers take a token only after peek() has shown one; the cursor then moves just past that
    // token.
    auto t = *peek();
    cursor_ = t.offset + t.length;
    return t;
}

bool statement_parser::next_is_word(const char* word) {
    auto t = peek();
    // The comparison is case-insensitive only because the typed word is upper-cased; the constant
    // passed in must already be upper case.
    return t && t->kind == token::word && upper(t->value) == word;
}

void statement_parser::fail(std::size_t offset, std::size_t length, std::string message) {
    if (failed_) return;
    failed_ = true;
    // Text changed by a macro is marked in the expanded text, kept with its first line, while
    // unchanged text gets an offset in the whole program source; a zero length widens to 1 so the
    // marker stays visible.
    if (substituted_)
        errors_.push_back({offset, length == 0 ? 1 : length, std::move(message), text_, first_line_});
    else
        errors_.push_back({source_.offset + offset, length == 0 ? 1 : length, std::move(message), {}, 0});
}

void statement_parser::fail_at_cursor(std::string message) {
    auto t = peek();
    if (t)
        fail(t->offset, t->length, std::move(message));
    else
        fail(text_.size(), 1, std::move(message));
}

// A fileref has 1 to 8 characters, begins with a letter or an underscore and then uses letters,
// digits or underscores: _IN2 passes, while 2IN and the nine-letter MYFILEREF fail.
bool valid_fileref(const std::string& name) {
    if (name.empty() || name.size() > 8) return false;
    if (!(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

bool statement_parser::parse_fileref(statement& s, const char* verb_text) {
    auto t = peek();
    if (!t || t->kind != token::word) {
        fail_at_cursor(std::string("A fileref name is expected after ") + verb_text + ".");
        return false;
    }
    if (!valid_fileref(t->value)) {
        fail(t->offset, t->length,
             "A fileref name has 1 to 8 letters, digits or underscores and does not begin with a digit.");
        return false;
    }
    // Filerefs are stored upper-cased, so myIn and MYIN name the same fileref.
    s.fileref = upper(take().value);
    return true;
}

// fref(name) or fref(name, extension); the name may be quoted.
bool statement_parser::parse_member(statement& s) {
    auto t = peek();
    // Without an opening parenthesis there is no member, which is not an error.
    if (!t || t->kind != token::open_paren) return true;
    take();
    auto name = peek();
    // An empty quoted name is refused, but the extension check below accepts an empty quoted
    // extension.
    if (!name || (name->kind != token::word && name->kind != token::quoted) || name->value.empty()) {
        fail_at_cursor("A member name is expected inside the parentheses.");
        return false;
    }
    take();
    s.member.given = true;
    s.member.name = name->value;
    auto next = peek();
    if (next && next->kind == token::comma) {
        take();
        auto extension = peek();
        if (!extension || (extension->kind != token::word && extension->kind != token::quoted)) {
            fail_at_cursor("An extension is expected after the comma.");
            return false;
        }
        // The 8-byte limit applies to the value after any doubled quotes are undone.
        if (extension->value.size() > 8) {
            fail(extension->offset, extension->length, "A member extension has at most 8 bytes.");
            return false;
        }
        take();
        s.member.has_extension = true;
        s.member.extension = extension->value;
        next = peek();
    }
    if (!next || next->kind != token::close_paren) {
        fail_at_cursor("A closing parenthesis is expected after the member name.");
        return false;
    }
    take();
    return true;
}

// Everything from the next token to the end of the statement, with trailing blanks trimmed,
// becomes the option text exactly as typed, quotes included; the cursor jumps to the end so no
// token remains after the options.
void statement_parser::take_options(statement& s) {
    auto t = peek();
    // With no options left, the text is empty and its offset is the statement's length.
    const std::size_t start = t ? t->offset : text_.size();
    std::size_t end = text_.size();
    while (end > start && blank(text_[end - 1])) --end;
    s.options = text_.substr(start, end - start);
    s.options_offset = start;
    cursor_ = text_.size();
}

bool statement_parser::expect_end(const char* what) {
    if (at_end()) return true;
    fail_at_cursor(std::string("Nothing more is expected after ") + what + ".");
    return false;
}

bool statement_parser::parse_assign(statement& s) {
    if (!parse_fileref(s, "FILENAME")) return false;
    // CLEAR is checked before the access method, so FILENAME f CLEAR becomes its own verb and must
    // end the statement.
    if (next_is_word("CLEAR")) {
        take();
        s.kind = verb::clear;
        return expect_end("CLEAR");
    }
    auto engine = peek();
    if (!engine || engine->kind != token::word) {
        fail_at_cursor("The access method SFTP (or CLEAR) is expected after the fileref name.");
        return false;
    }
    if (upper(engine->value) != "SFTP") {
        fail(engine->offset, engine->length, "Only the SFTP access method is available.");
        return false;
    }
    take();
    auto path = peek();
    if (path && path->kind == token::quoted) {
        take();
        s.path = path->value;
    } else if (path && path->kind == token::open_paren) {
        // An MGET list goes to the access method as its parenthesised text.
        std::size_t depth = 0;
        const std::size_t start = path->offset;
        // Parentheses are counted so nested lists close properly: for (a (b) c) the depth goes 1,
        // 2, 1, 0; a quoted name is taken as one token, so a ) inside quotes does not close the
        // list.
        for (;;) {
            auto t = peek();
            if (!t) {
                // An unclosed list is marked at its opening parenthesis.
                fail(start, 1, "The list of remote names is not closed with \")\".");
                return false;
            }
            take();
            if (t->kind == token::open_paren) ++depth;
            if (t->kind == token::close_paren && --depth == 0) break;
        }
        // The list keeps its parentheses and inner spacing, from the opening ( to the closing ).
        s.path = text_.substr(start, cursor_ - start);
    } else {
        fail_at_cursor("A quoted remote path, or a parenthesised list of remote names, is expected after SFTP.");
        return false;
    }
    s.kind = verb::assign;
    take_options(s);
    return true;
}

bool statement_parser::parse_local_name(statement& s, const char* clause, const char* standard_stream) {
    // This consumes the TO or FROM keyword itself before looking at the target.
    take();
    auto t = peek();
    // DIRECTORY is honoured only after READ's TO; after WRITE FROM it falls through to the error
    // below.
    if (s.kind == verb::read && t && t->kind == token::word && upper(t->value) == "DIRECTORY")
        return parse_directory_target(s);
    if (t && t->kind == token::quoted && !t->value.empty()) {
        take();
        s.local_given = true;
        s.local = t->value;
        return true;
    }
    // Naming STDOUT or STDIN leaves local_given false, which is the same as giving no clause.
    if (t && t->kind == token::word && upper(t->value) == standard_stream) {
        take();
        return true;
    }
    fail_at_cursor(std::string("A quoted local file name or ") + standard_stream + " is expected after " + clause +
                   ".");
    return false;
}

bool statement_parser::parse_read(statement& s) {
    if (!parse_fileref(s, "READ") || !parse_member(s)) return false;
    // TO is optional; without it, local_given stays false and the records go to standard output.
    if (next_is_word("TO") && !parse_local_name(s, "TO", "STDOUT")) return false;
    take_options(s);
    return true;
}

// READ d TO DIRECTORY 'dir/': every member to a file of its own there.
bool statement_parser::parse_directory_target(statement& s) {
    take();
    auto t = peek();
    if (!t || t->kind != token::quoted || t->value.empty()) {
        fail_at_cursor("A quoted local directory name is expected after TO DIRECTORY.");
        return false;
    }
    // This test comes after the quoted name is found, so a missing name is reported before a
    // member given with TO DIRECTORY.
    if (s.member.given) {
        fail_at_cursor("TO DIRECTORY reads every member of the fileref: name no member.");
        return false;
    }
    take();
    s.to_directory = true;
    s.local = t->value;
    return true;
}

bool statement_parser::parse_write(statement& s) {
    if (!parse_fileref(s, "WRITE") || !parse_member(s)) return false;
    // FROM, LINES or neither may follow; with neither, local_given stays false and the records
    // come from standard input.
    if (next_is_word("FROM")) {
        if (!parse_local_name(s, "FROM", "STDIN")) return false;
    } else if (next_is_word("LINES")) {
        take();
        s.inline_lines = true;
        // Consecutive quoted strings become lines, and the first token that is not quoted starts
        // the option text.
        for (auto t = peek(); t && t->kind == token::quoted; t = peek()) s.lines.push_back(take().value);
        if (s.lines.empty()) {
            fail_at_cursor("Quoted lines are expected after LINES.");
            return false;
        }
    }
    take_options(s);
    return true;
}

std::optional<statement> statement_parser::parse() {
    statement s;
    // The statement keeps its source offset and its length before expansion, so markers can point
    // at the text as it was typed.
    s.offset = source_.offset;
    s.source_length = source_length_;
    s.text = text_;
    s.substituted = substituted_;
    auto first = peek();
    if (!first || first->kind != token::word) {
        fail_at_cursor("A statement begins with a verb such as FILENAME, READ or WRITE.");
        return std::nullopt;
    }
    s.first_line = first_line_;
    // The verb's line is the statement's first line plus the lines before the verb inside the
    // text, which lets a statement start after blank lines.
    s.line = first_line_ + line_of(text_, first->offset) - 1;
    const std::string word = upper(take().value);
    bool ok = false;
    if (word == "FILENAME") {
        ok = parse_assign(s);
    } else if (word == "READ") {
        s.kind = verb::read;
        ok = parse_read(s);
    } else if (word == "WRITE") {
        s.kind = verb::write;
        ok = parse_write(s);
    } else if (word == "MEMBERS") {
        s.kind = verb::members;
        ok = parse_fileref(s, "MEMBERS");
        // SPLIT is the only word MEMBERS takes after the fileref; anything else fails expect_end.
        if (ok && next_is_word("SPLIT")) {
            take();
            s.split = true;
        }
        ok = ok && expect_end("the fileref");
    } else if (word == "CHECK") {
        s.kind = verb::check;
        ok = parse_fileref(s, "CHECK") && parse_member(s);
        // A CHECK with no member is marked at the next token, or just past the end.
        if (ok && !s.member.given) {
            fail_at_cursor("CHECK needs a member: CHECK fref(name).");
            ok = false;
        }
        ok = ok && expect_end("the member");
    } else if (word == "EXISTS" || word == "INFO") {
        s.kind = word == "EXISTS" ? verb::exists : verb::info;
        // The upper-cased verb word is used in the message, so the error reads after EXISTS. or
        // after INFO.
        ok = parse_fileref(s, word.c_str()) && expect_end("the fileref");
    } else if (word == "ECHO") {
        s.kind = verb::echo;
        auto t = peek();
        if (t && t->kind == token::quoted) {
            s.echo_text = take().value;
            ok = expect_end("the text");
        } else {
            fail_at_cursor("ECHO takes one quoted text.");
        }
    } else {
        // Any other leading word is marked in full and the known verbs are listed.
        fail(first->offset, first->length,
             "Statement " + word + " is not known. Known: FILENAME, READ, WRITE, MEMBERS, CHECK, EXISTS, INFO, ECHO.");
    }
    // A failed statement yields nothing, and its error is already in errors_.
    if (!ok) return std::nullopt;
    return s;
}

}  // namespace

// These are the names describe() prints; "?" is returned only for a value that is none of the
// listed verbs.
const char* verb_name(verb kind) {
    switch (kind) {
        case verb::assign:
            return "FILENAME";
        case verb::clear:
            return "FILENAME CLEAR";
        case verb::read:
            return "READ";
        case verb::write:
            return "WRITE";
        case verb::members:
            return "MEMBERS";
        case verb::check:
            return "CHECK";
        case verb::exists:
            return "EXISTS";
        case verb::info:
            return "INFO";
        case verb::echo:
            return "ECHO";
    }
    return "?";
}

// The line number is 1-based: with line starts {0, 10, 25}, offset 12 gives 2 because upper_bound
// stops at 25, offset 10 gives 2 and offset 0 gives 1.
std::size_t program::line_of(std::size_t offset) const {
    return static_cast<std::size_t>(std::upper_bound(line_starts.begin(), line_starts.end(), offset) -
                                    line_starts.begin());
}

program parse_program(std::string name, std::string source, std::vector<syntax_error>& errors) {
    program result;
    result.name = std::move(name);
    result.source = std::move(source);
    result.line_starts.push_back(0);
    for (std::size_t at = result.source.find('\n'); at != std::string::npos; at = result.source.find('\n', at + 1))
        result.line_starts.push_back(at + 1);
    result.passwords = qor_host::program_password_spans(result.source);
    macro_table macros;
    for (auto text : split_statements(result.source, errors)) {
        std::string error;
        std::size_t error_offset = 0;
        std::size_t error_length = 1;
        // A macro definition is consumed and produces no statement; a false return with no error
        // text means an ordinary statement.
        if (macros.define(text.text, error, error_offset)) continue;
        if (!error.empty()) {
            errors.push_back({text.offset + error_offset, 1, std::move(error), {}, 0});
            continue;
        }
        auto expanded = macros.expand(text.text, error, error_offset, error_length);
        if (!expanded) {
            errors.push_back({text.offset + error_offset, error_length, std::move(error), {}, 0});
            continue;
        }
        // The statement counts as substituted only when expansion changed its text, and only then
        // are errors marked in the expanded text.
        const bool substituted = *expanded != text.text;
        const std::size_t source_length = text.text.size();
        text.text = std::move(*expanded);
        // The line passed in is the line of the statement's start in the program source.
        statement_parser parser(text, source_length, substituted, result.line_of(text.offset), errors);
        if (auto s = parser.parse()) result.statements.push_back(std::move(*s));
    }
    // A single error anywhere, including in a statement that parsed, clears every statement, so
    // nothing from the program runs.
    if (!errors.empty()) result.statements.clear();
    return result;
}

void show_syntax_error(const program& p, const syntax_error& error) {
    // An error without substituted text is marked at its place in the program source; otherwise
    // the expanded text is shown with the marker on it.
    if (error.substituted_text.empty())
        show_marker(p, error.offset, error.length);
    else
        show_substituted_marker(p.name, error.first_line, error.substituted_text, error.offset, error.length);
}

}  // namespace qor_front
