// The canonical one-line form of a statement that `qor --parse-only` prints.
#include "host/frontend/program.h"

namespace qor_front {

namespace {

std::string quote(const std::string& text) {
    std::string result = "'";
    for (char c : text) {
        result += c;
        if (c == '\'') result += c;
    }
    return result + "'";
}

}  // namespace

// Builds the verb, the fileref, an optional (member[, extension]) and each verb's own keywords in
// that order; ECHO returns at once with only its quoted text, so it never shows a fileref.
std::string describe(const statement& s) {
    std::string line = verb_name(s.kind);
    if (s.kind == verb::echo) return line + " " + quote(s.echo_text);
    line += " " + s.fileref;
    if (s.member.given) {
        line += "(" + quote(s.member.name);
        if (s.member.has_extension) line += ", " + quote(s.member.extension);
        line += ")";
    }
    if (s.kind == verb::assign) line += " path=" + quote(s.path);
    if (s.kind == verb::read)
        line += s.to_directory ? " to_directory=" + quote(s.local) : s.local_given ? " to=" + quote(s.local) : " to=STDOUT";
    if (s.kind == verb::write) {
        if (s.inline_lines) {
            // Inline lines are counted first and then each is listed quoted, so WRITE f LINES 'a'
            // 'b' shows lines=2 'a' 'b'.
            line += " lines=" + std::to_string(s.lines.size());
            for (const auto& l : s.lines) line += " " + quote(l);
        } else {
            // With no FROM file named, the statement reads standard input and shows from=STDIN.
            line += s.local_given ? " from=" + quote(s.local) : " from=STDIN";
        }
    }
    if (s.split) line += " split";
    // A password in the options is never shown.
    if (!s.options.empty()) line += " options=[" + qor_host::mask_program_passwords(s.options) + "]";
    return line;
}

}  // namespace qor_front
