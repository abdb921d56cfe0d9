/*
 * Reads an option text into an option_summary in two steps. It first cuts the text into words
 * (quoted strings, "=", and names ended by blanks, "=" or ";"), then scans those words for known
 * names, either alone or followed by "=" and a value. Unknown names and malformed values are
 * passed over and never reported. The helpers at the end turn the RECFM bits into the choice
 * between fixed, stream and the default V.
 */
#include "host/frontend/option_summary.h"

#include <cctype>
#include <charconv>
#include <string>
#include <vector>

namespace qor_front {

namespace {

// text is what gets matched or used as a value; typed keeps the bytes as they appeared, quotes
// included for a quoted string.
struct word {
    bool quoted = false;
    bool equals = false;
    std::string text;  // names upper-cased; quoted strings without their quotes
    std::string typed;
};

bool ends_name(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '=' || c == ';'; }

// Cut like the host's option tokenizer cuts: quoted strings, "=", names.
std::vector<word> words_of(std::string_view text) {
    std::vector<word> words;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
        } else if (c == '=') {
            words.push_back({false, true, "=", "="});
            ++i;
        } else if (c == '\'' || c == '"') {
            word w{true, false, {}, {}};
            // A quoted string that is never closed takes the rest of the text.
            std::size_t k = i + 1;
            while (k < text.size()) {
                if (text[k] == c) {
                    // Inside a quoted string a doubled quote stands for one quote character, so
                    // 'it''s' gives the text it's.
                    if (k + 1 < text.size() && text[k + 1] == c) {
                        w.text += c;
                        k += 2;
                        continue;
                    }
                    ++k;
                    break;
                }
                w.text += text[k++];
            }
            w.typed = std::string(text.substr(i, k - i));
            words.push_back(std::move(w));
            i = k;
        } else {
            std::size_t k = i;
            while (k < text.size() && !ends_name(text[k])) ++k;
            // A ";" ends a name without being part of one, so when the cursor sits on it the word
            // would be empty and the byte is skipped.
            if (k == i) {  // a ";" on its own
                ++i;
                continue;
            }
            word w{false, false, std::string(text.substr(i, k - i)), std::string(text.substr(i, k - i))};
            for (auto& ch : w.text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            words.push_back(std::move(w));
            i = k;
        }
    }
    return words;
}

}  // namespace

option_summary summarize_options(std::string_view text) {
    option_summary summary;
    const auto words = words_of(text);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto& w = words[i];
        if (w.quoted || w.equals) continue;
        if (w.text == "NONBYTE") summary.names_nbyte = true;
        if (w.text == "DIR") summary.dir = true;
        if (w.text == "LS" || w.text == "LSA") summary.listing = true;
        if (w.text == "FILEEXT") summary.fileext = true;
        if (w.text == "MGET") summary.mget = true;
        // A name takes a value only when the very next word is "=" and a word follows it. For
        // LRECL = 80 the words are LRECL, = and 80, and the loop then jumps past the last two.
        const bool has_value = i + 2 < words.size() && words[i + 1].equals;
        if (!has_value) continue;
        const auto& value = words[i + 2];
        // USER and HOST keep the case they were typed in.
        const std::string as_typed = value.quoted ? value.text : value.typed;
        if (w.text == "HOST" || w.text == "HOSTNAME") summary.host = as_typed;
        if (w.text == "USER") summary.user = as_typed;
        if (w.text == "CD") summary.cd = as_typed;
        if (w.text == "LSFILE") summary.lsfile = true;
        if (w.text == "PATH") summary.client_program = as_typed;
        if (w.text == "OPTIONS" || w.text == "OPTIONSX")
            summary.client_options += (summary.client_options.empty() ? "" : " ") + as_typed;
        if (w.text == "NBYTE") summary.names_nbyte = true;
        if (w.text == "LRECL") {
            // An unreadable number is the access method's to reject.
            std::int32_t number = 0;
            const auto* end = value.text.data() + value.text.size();
            const auto [stop, error] = std::from_chars(value.text.data(), end, number);
            // The value must be a number with nothing after it, within int32 range: "80" gives 80,
            // while "80x" or a number too large gives 0.
            summary.lrecl = error == std::errc() && stop == end ? number : 0;
        }
        if (w.text == "RECFM" && !value.text.empty()) {
            // Only the first letter counts, in either case, so RECFM=VB sets the V bit. Repeated
            // RECFM options combine their bits through |=.
            switch (std::toupper(static_cast<unsigned char>(value.text[0]))) {
                case 'F':
                    summary.record_format |= 0x08;
                    break;
                case 'S':
                    summary.record_format |= 0x02;
                    break;
                case 'V':
                    summary.record_format |= 0x20;
                    break;
                default:
                    break;
            }
        }
        // Skips the "=" and the value so the value is never read as a name of its own; a flag name
        // such as DIR followed by "=" skips them too.
        i += 2;
    }
    return summary;
}

std::uint32_t record_format_in_force(const option_summary& open, const option_summary& assignment) {
    // For example, an open without RECFM under an assignment with RECFM=F yields 0x08, and with
    // neither set the result is V (0x20).
    if (open.record_format != 0) return open.record_format;
    if (assignment.record_format != 0) return assignment.record_format;
    return 0x20;
}

bool is_fixed(std::uint32_t record_format) { return (record_format & 0x08) != 0; }
// With F and S both set (0x0A), is_fixed is true and is_stream is false.
bool is_stream(std::uint32_t record_format) { return !is_fixed(record_format) && (record_format & 0x02) != 0; }

}  // namespace qor_front
