#include "host/frontend/reporting.h"

#include <algorithm>
#include <iostream>

#include "host/frontend/message_log.h"
#include "host/frontend/program.h"
#include "host/password_mask.h"
#include "host/shown_text.h"

namespace qor_front {

// Names from outside (local and remote paths, the program's values) are
// part of these lines: control bytes are shown escaped, passwords masked.
void error_line(std::string_view text) { emit_lines("ERROR: " + qor_host::shown_line(text)); }
void warning_line(std::string_view text) { emit_lines("WARNING: " + qor_host::shown_line(text)); }
void note_line(std::string_view text) { emit_lines("NOTE: " + qor_host::shown_line(text)); }

std::size_t line_of(const std::string& source, std::size_t offset) {
    offset = std::min(offset, source.size());
    return 1 + static_cast<std::size_t>(std::count(source.begin(), source.begin() + static_cast<long>(offset), '\n'));
}

namespace {

// How much of a long line is shown on each side of the marked part, so that
// errors in a program written on one line cost no more than elsewhere.
constexpr std::size_t widest_context = 160;
constexpr std::string_view cut_mark = "...";

// The line of `text` that holds `offset`, labelled, and "^" under the part
// [offset, offset + length); each password span is shown as the mask.
void show_line(const std::string& label, std::string_view text, const std::vector<qor_host::text_span>& passwords,
               std::size_t offset, std::size_t length) {
    constexpr auto none = std::string::npos;
    offset = std::min(offset, text.size());
    const std::size_t marked_end = offset + std::max<std::size_t>(length, 1);
    // The line around the part, at most widest_context bytes on each side.
    const std::size_t earliest = offset > widest_context ? offset - widest_context : 0;
    std::size_t line_start = earliest;
    for (std::size_t at = offset; at > earliest; --at)
        if (text[at - 1] == '\n') {
            line_start = at;
            break;
        }
    const bool cut_before = line_start > 0 && text[line_start - 1] != '\n';
    const std::size_t latest = std::min(text.size(), std::max(marked_end, offset) + widest_context);
    std::size_t line_end = offset;
    while (line_end < latest && text[line_end] != '\n') ++line_end;
    const bool cut_after = line_end < text.size() && text[line_end] != '\n';
    if (!cut_after && line_end > line_start && text[line_end - 1] == '\r') --line_end;

    const std::string prefix = label + ": ";
    std::string line(cut_before ? cut_mark : std::string_view());
    // The marker keeps the line's tabs so that it stands under the right bytes.
    std::string lead(prefix.size() + line.size(), ' ');
    std::size_t marker_begin = none;  // in `line`
    std::size_t marker_end = none;
    auto password = std::partition_point(passwords.begin(), passwords.end(),
                                         [&](const qor_host::text_span& span) { return span.end <= line_start; });
    std::size_t at = line_start;
    while (at < line_end) {
        if (marker_begin == none && at >= offset) marker_begin = line.size();
        if (marker_end == none && at >= marked_end) marker_end = line.size();
        if (password != passwords.end() && password->begin <= at) {
            line += qor_host::password_mask;
            if (marker_begin == none) lead.append(qor_host::password_mask.size(), ' ');
            at = password->end;
            ++password;
            continue;
        }
        if (marker_begin == none) lead += text[at] == '\t' ? '\t' : ' ';
        line += text[at++];
    }
    if (marker_begin == none) marker_begin = line.size();
    if (marker_end == none) marker_end = line.size();
    if (cut_after) line += cut_mark;
    const std::size_t carets = marker_end > marker_begin ? marker_end - marker_begin : 1;
    emit_lines(prefix + line + '\n' + lead + std::string(carets, '^'));
}

}  // namespace

void show_marker(const program& p, std::size_t offset, std::size_t length) {
    show_line(p.name + ":" + std::to_string(p.line_of(offset)), p.source, p.passwords, offset, length);
}

void show_substituted_marker(const std::string& program_name, std::size_t first_line, const std::string& text,
                             std::size_t offset, std::size_t length) {
    const std::size_t line = first_line + line_of(text, offset) - 1;
    show_line(program_name + ":" + std::to_string(line) + " (after substitution)", text,
              qor_host::program_password_spans(text), offset, length);
}

}  // namespace qor_front
