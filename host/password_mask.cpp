#include "host/password_mask.h"

#include <cctype>

#include "client/command_words.h"

namespace qor_host {

namespace {

constexpr std::string_view password_option = "-pw";

bool word_byte(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }

// A piece of text as the client would read it, and where each of its bytes
// was typed: a quoted string of a program loses its doubled quotes, so one
// byte may stand for two.
class readable_text {
public:
    // The text as it stands.
    static readable_text as_is(std::string_view text, std::size_t at) {
        readable_text piece;
        piece.as_is_ = text;
        piece.base_ = at;
        return piece;
    }
    // Built byte by byte.
    void add(char byte, std::size_t typed_at, std::size_t typed_width) {
        bytes_ += byte;
        typed_at_.push_back(typed_at);
        typed_end_.push_back(typed_at + typed_width);
    }
    std::string_view view() const { return as_is_.data() != nullptr ? as_is_ : std::string_view(bytes_); }
    // The typed span of the bytes [begin, end) of view().
    text_span typed(std::size_t begin, std::size_t end) const {
        if (as_is_.data() != nullptr) return {base_ + begin, base_ + end};
        return {typed_at_[begin], typed_end_[end - 1]};
    }

private:
    std::string_view as_is_;
    std::size_t base_ = 0;
    std::string bytes_;
    std::vector<std::size_t> typed_at_;
    std::vector<std::size_t> typed_end_;
};

// Adds the span of every value that follows "-pw" and blanks in `piece`.
// `awaiting` says on entry that the piece before ended with "-pw" and
// blanks, so the piece begins with a value; on return, that this piece so
// ends.
void find_passwords(const readable_text& piece, std::vector<text_span>& spans, bool& awaiting) {
    const std::string_view text = piece.view();
    std::size_t at = 0;
    while (at < text.size()) {
        if (!awaiting) {
            const std::size_t option = text.find(password_option, at);
            if (option == std::string_view::npos) return;
            at = option + password_option.size();
            if (option > 0 && word_byte(text[option - 1])) continue;
            if (at >= text.size() || !qor::is_command_blank(text[at])) continue;
            awaiting = true;
        }
        qor::command_word_extent value;
        if (!qor::next_command_word(text, at, value, [](char) {})) return;
        awaiting = false;
        if (text[value.begin] == '\'') {
            // A value in single quotes, as a shell user writes it.
            const std::size_t close = text.find('\'', value.begin + 1);
            const std::size_t end = close == std::string_view::npos ? text.size() : close + 1;
            if (end > value.end) value.end = end;
        }
        spans.push_back(piece.typed(value.begin, value.end));
        at = value.end;
    }
}

}  // namespace

std::vector<text_span> password_spans(std::string_view text) {
    std::vector<text_span> spans;
    bool awaiting = false;
    find_passwords(readable_text::as_is(text, 0), spans, awaiting);
    return spans;
}

// Quoted strings are read with their doubled quotes undone; comments are
// skipped; the text between strings is read as it stands, a piece ending at
// each ";". A "-pw" right before a quoted string takes the string's first
// word as its value.
std::vector<text_span> program_password_spans(std::string_view text) {
    std::vector<text_span> spans;
    bool awaiting = false;
    std::size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (c == '\'' || c == '"') {
            readable_text value;
            std::size_t k = at + 1;
            for (; k < text.size(); ++k) {
                if (text[k] != c) {
                    value.add(text[k], k, 1);
                } else if (k + 1 < text.size() && text[k + 1] == c) {
                    value.add(c, k, 2);
                    ++k;
                } else {
                    break;
                }
            }
            find_passwords(value, spans, awaiting);
            at = k + 1;
        } else if (c == '/' && at + 1 < text.size() && text[at + 1] == '*') {
            const std::size_t close = text.find("*/", at + 2);
            at = close == std::string_view::npos ? text.size() : close + 2;
        } else {
            std::size_t end = at;
            while (end < text.size() && text[end] != '\'' && text[end] != '"' && text[end] != ';' &&
                   !(text[end] == '/' && end + 1 < text.size() && text[end + 1] == '*'))
                ++end;
            if (end == at) {  // a ";" ends what a "-pw" waits for
                awaiting = false;
                ++end;
            }
            find_passwords(readable_text::as_is(text.substr(at, end - at), at), spans, awaiting);
            at = end;
        }
    }
    return spans;
}

std::string mask_spans(std::string_view text, const std::vector<text_span>& spans) {
    std::string shown;
    shown.reserve(text.size());
    std::size_t at = 0;
    for (const text_span& span : spans) {
        if (span.begin < at || span.end > text.size()) continue;
        shown.append(text.substr(at, span.begin - at));
        shown.append(password_mask);
        at = span.end;
    }
    shown.append(text.substr(at));
    return shown;
}

std::string mask_passwords(std::string_view text) { return mask_spans(text, password_spans(text)); }

std::string mask_program_passwords(std::string_view text) { return mask_spans(text, program_password_spans(text)); }

}  // namespace qor_host
