// The numbers of the host's message catalog (set 566) that the module uses.
// The texts are the host's; the module names only the number and its
// arguments.
#pragma once

#include <cstdint>

namespace qor::catalog {

inline constexpr std::int32_t exchange_text = 16;            // a reply chunk (DEBUG) or a command that failed to go out
inline constexpr std::int32_t stream_request_too_long = 25;  // bytes asked, record length
inline constexpr std::int32_t nbyte_not_bound = 92;
inline constexpr std::int32_t unknown_host = 123;            // host name
inline constexpr std::int32_t cd_ignored_with_dir = 138;
inline constexpr std::int32_t request_failed = 139;          // what the request was about
inline constexpr std::int32_t directory_needs_dir = 140;     // access method name
inline constexpr std::int32_t mget_no_match = 143;
inline constexpr std::int32_t password_requested = 144;
inline constexpr std::int32_t lsfile_missing = 145;          // LSFILE text
inline constexpr std::int32_t no_answer = 146;
inline constexpr std::int32_t no_extension_kernel = 147;
inline constexpr std::int32_t no_launcher = 148;
inline constexpr std::int32_t no_converter = 149;
inline constexpr std::int32_t client_not_started = 150;
inline constexpr std::int32_t ls_lsa_conflict = 158;         // the keyword noted
inline constexpr std::int32_t client_failed = 168;           // client name
inline constexpr std::int32_t no_options = 169;              // access method name twice
inline constexpr std::int32_t batch_file_failed = 187;       // batch file name
inline constexpr std::int32_t no_journal = 188;
inline constexpr std::int32_t no_launch_pool = 189;
inline constexpr std::int32_t batch_failed = 198;
inline constexpr std::int32_t host_unreachable = 199;        // host name, the client's last line

}  // namespace qor::catalog
