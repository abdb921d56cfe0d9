// Listening to the client: one cycle of sleep, wait and read, and what the
// client process's state says once its output stops.
#pragma once

#include <string_view>

#include "frame/file_context.h"

namespace qor {

inline constexpr std::int32_t output_chunk_size = 8192;

enum class output_event {
    data,     // `count` bytes arrived
    silence,  // nothing within the wait (or an empty read)
    working,  // nothing within the wait, but the client showed life meanwhile (CPU time, bytes moved)
    ended,    // the client's output has ended
    failed,   // the wait or the read failed: `status`
};

// Sleeps the context's wait, waits up to as long for output and reads at most
// `size` bytes of it. A cycle made while the client is known to be busy
// (`busy`) never spins: it waits at least a little.
output_event listen_to_client(file_context* context, char* buffer, std::int32_t size, bool busy, std::int32_t* count,
                              status_code* status);

// Reads, without waiting, up to `size` bytes of output the client has
// ready now; the count, 0 when there is none (or it has ended, or the
// channel failed).
std::int32_t read_output_now(file_context* context, char* buffer, std::int32_t size);

// The time one listen_to_client cycle that found nothing takes when its
// sleep and its wait each run to their end (a host may end the sleep early
// while another of the module's clients has output waiting).
std::int64_t silent_cycle_milliseconds(const file_context* context, bool busy);

// How long the login of the context's client may stay silent while the
// client works (client/login_limit.h).
std::int64_t login_silence_limit(const file_context* context);

// Whether the client process still runs; *exit_status gets its exit status
// once it has ended (-1 while unknown).
bool client_runs(const file_context* context, std::int32_t* exit_status);

// The exit status of a client whose output has ended, waiting a bounded time
// for it to be known; -1 when it is not.
std::int32_t client_exit_status(const file_context* context);

// Writes a chunk of the client's output as message 16 (DEBUG).
void echo_output(const file_context* context, std::string_view chunk);

// Logs that the client ended, with its last line: before its first prompt
// (the login failed), or while a command of a session that had logged in
// ran (the connection or the session was lost), so that a session cut in
// the middle of a transfer does not read as a refused login.
void report_login_ended(const file_context* context, std::string_view reply);
void report_client_ended(const file_context* context, std::string_view reply);

}  // namespace qor
