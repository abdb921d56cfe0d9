/*
 * Builds the texts given when a fileref is assigned. assignment_warnings runs two independent
 * checks. When the client is taken to be psftp, the first OPTIONS word starting with ~ yields a
 * warning that proposes a full path. When the summary says listing, it explains which directory LS
 * will list. unsendable_name looks at the path before CD=, so the path is the one reported when
 * both hold a line end or NUL.
 */
#include "host/frontend/assignment_advice.h"

#include <string_view>

namespace qor_front {

namespace {

// psftp is the client unless PATH= names a program called sftp.
bool client_is_psftp(const option_summary& summary) {
    // Only the last path component is compared, and exactly: "/usr/bin/sftp" gives "sftp" and so
    // not psftp, while "sftp2" or an empty PATH= counts as psftp.
    const std::string& program = summary.client_program;
    if (program.empty()) return true;
    const auto slash = program.rfind('/');
    return std::string_view(program).substr(slash == std::string::npos ? 0 : slash + 1) != "sftp";
}

// Splits on space or tab only and returns the first word that begins with ~, not just the first
// word. For "-i ~/k.ppk -v" it returns "~/k.ppk". It returns empty when there is none.
std::string first_word_at_home(const std::string& options) {
    std::size_t at = 0;
    while (at < options.size()) {
        const auto start = options.find_first_not_of(" \t", at);
        if (start == std::string::npos) break;
        auto end = options.find_first_of(" \t", start);
        if (end == std::string::npos) end = options.size();
        if (options[start] == '~') return options.substr(start, end - start);
        at = end;
    }
    return {};
}

std::string home_warning(const std::string& word, const std::string& home) {
    std::string text = "psftp does not expand ~ in OPTIONS: it looks for a file named \"" + word +
                       "\" as written, and will not find it. Write the full path";
    // Only a "~/" word gets a suggested path, with the ~ replaced by HOME less one trailing slash:
    // HOME "/home/u/" and "~/k.ppk" give "/home/u/k.ppk". A "~user" word or an empty HOME ends the
    // sentence at "path.".
    if (word.rfind("~/", 0) == 0 && !home.empty())
        text += ": " + (home.back() == '/' ? home.substr(0, home.size() - 1) : home) + word.substr(1);
    return text + ".";
}

bool has_wildcard(std::string_view text) { return text.find_first_of("*?[") != std::string_view::npos; }

std::string listing_warning(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string listed =
        "LS lists the directory part of its path, " + (directory.empty() ? "the working directory" : directory);
    if (has_wildcard(last))
        return listed + ", and applies no pattern: \"" + last + "\" is not used. To list the names that match it, " +
               "write the path '" + directory + "' with LSFILE='" + last + "'.";
    return listed + "; the last part \"" + last + "\" is not used. To list the directory " + last +
           ", end the path with \"/\": '" + path + "/'.";
}

}  // namespace

namespace {

bool is_unsendable(const std::string& name) {
    // The explicit length of 3 keeps the NUL in the set; the bare literal would end before it.
    return name.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

}  // namespace

std::string unsendable_name(const std::string& path, const option_summary& summary) {
    if (is_unsendable(path)) return path;
    if (is_unsendable(summary.cd)) return summary.cd;
    return {};
}

std::string unsendable_name_error(const std::string& name) {
    return "The remote name \"" + name + "\" holds a line end or a NUL byte, which no command of the SFTP client can carry.";
}

std::vector<std::string> assignment_warnings(const std::string& path, const option_summary& summary,
                                             const std::string& home) {
    std::vector<std::string> warnings;
    if (client_is_psftp(summary)) {
        const std::string word = first_word_at_home(summary.client_options);
        if (!word.empty()) warnings.push_back(home_warning(word, home));
    }
    // A path beginning with '(' is treated as a name list. Neither a name list, an empty path nor
    // a path ending in '/' gets the listing warning.
    const bool name_list = !path.empty() && path.front() == '(';
    if (summary.listing && !name_list && !path.empty() && path.back() != '/') warnings.push_back(listing_warning(path));
    return warnings;
}

}  // namespace qor_front
