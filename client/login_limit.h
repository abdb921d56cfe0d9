// How long a login may stay silent while its client works (ssh logging in
// on a busy machine) before it is given up.
#pragma once

#include <cstdint>
#include <string_view>

namespace qor {

inline constexpr std::int64_t login_limit_milliseconds = 60000;
// ssh gives up on its own at its ConnectTimeout: a little later the module does.
inline constexpr std::int64_t connect_timeout_margin_seconds = 10;

// The seconds of an ssh ConnectTimeout setting in a command line
// ("-o ConnectTimeout=30", "-oConnectTimeout 30", any letter case); 0 when none.
std::int64_t connect_timeout_seconds(std::string_view command_line);

// login_limit_milliseconds; longer when the command line gives ssh a longer
// ConnectTimeout (then that and the margin), so that ssh reports its own
// failure; never less than one silent wait cycle (the bound of a login that
// shows no life).
std::int64_t login_silence_limit(std::string_view command_line, std::int64_t silent_cycle_milliseconds);

}  // namespace qor
