/*
 * Finds an ssh ConnectTimeout setting in a client command line and from it works out how long a
 * login may stay silent. The parse is a plain byte scan, not a word split, so the keyword counts
 * wherever it appears.
 */
#include "client/login_limit.h"

#include <algorithm>

namespace qor {

std::int64_t connect_timeout_seconds(std::string_view command_line) {
    constexpr std::string_view keyword = "connecttimeout";
    // Only the first occurrence counts: it returns even when no digits follow, giving 0.
    for (std::size_t at = 0; at + keyword.size() <= command_line.size(); ++at) {
        std::size_t matched = 0;
        while (matched < keyword.size() && (command_line[at + matched] | 0x20) == keyword[matched]) ++matched;
        if (matched < keyword.size()) continue;
        std::size_t next = at + keyword.size();
        while (next < command_line.size() &&
               (command_line[next] == ' ' || command_line[next] == '=' || command_line[next] == '"')) {
            ++next;
        }
        std::int64_t seconds = 0;
        // Digits stop once the value reaches 100000000, keeping the later multiplication by 1000
        // well inside int64.
        while (next < command_line.size() && command_line[next] >= '0' && command_line[next] <= '9' &&
               seconds < 100000000) {
            seconds = seconds * 10 + (command_line[next++] - '0');
        }
        return seconds;
    }
    return 0;
}

std::int64_t login_silence_limit(std::string_view command_line, std::int64_t silent_cycle_milliseconds) {
    std::int64_t limit = login_limit_milliseconds;
    const std::int64_t connect_timeout = connect_timeout_seconds(command_line);
    // With ConnectTimeout=30, (30+10)*1000 = 40000 stays below 60000; with 90 it is 100000.
    if (connect_timeout > 0) limit = std::max(limit, (connect_timeout + connect_timeout_margin_seconds) * 1000);
    return std::max(limit, silent_cycle_milliseconds);
}

}  // namespace qor
