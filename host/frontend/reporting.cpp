#include "host/frontend/reporting.h"

#include <algorithm>
#include <iostream>

namespace qor_front {

void error_line(std::string_view text) { std::cerr << "ERROR: " << text << '\n'; }
void warning_line(std::string_view text) { std::cerr << "WARNING: " << text << '\n'; }
void note_line(std::string_view text) { std::cerr << "NOTE: " << text << '\n'; }

std::size_t line_of(const std::string& source, std::size_t offset) {
    offset = std::min(offset, source.size());
    return 1 + static_cast<std::size_t>(std::count(source.begin(), source.begin() + static_cast<long>(offset), '\n'));
}

namespace {

// The line of `text` that holds `offset`, labelled, and "^" under the part.
void show_line(const std::string& label, const std::string& text, std::size_t offset, std::size_t length) {
    offset = std::min(offset, text.size());
    std::size_t line_start = 0;
    if (offset > 0) {
        const auto newline = text.rfind('\n', offset - 1);
        if (newline != std::string::npos) line_start = newline + 1;
    }
    auto line_end = text.find('\n', offset);
    if (line_end == std::string::npos) line_end = text.size();
    std::string line = text.substr(line_start, line_end - line_start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string prefix = label + ": ";
    // The marker keeps the line's tabs so that it stands under the right bytes.
    std::string marker(prefix.size(), ' ');
    for (std::size_t i = line_start; i < offset; ++i) marker += text[i] == '\t' ? '\t' : ' ';
    const std::size_t room = line_end > offset ? line_end - offset : 1;
    marker.append(std::max<std::size_t>(1, std::min(length, room)), '^');
    std::cerr << prefix << line << '\n' << marker << '\n';
}

}  // namespace

void show_marker(const std::string& program_name, const std::string& source, std::size_t offset, std::size_t length) {
    show_line(program_name + ":" + std::to_string(line_of(source, offset)), source, offset, length);
}

void show_substituted_marker(const std::string& program_name, std::size_t first_line, const std::string& text,
                             std::size_t offset, std::size_t length) {
    const std::size_t line = first_line + line_of(text, offset) - 1;
    show_line(program_name + ":" + std::to_string(line) + " (after substitution)", text, offset, length);
}

}  // namespace qor_front
