// Every status code the module returns or tells apart, by name.
#pragma once

#include "frame/host_contract.h"

namespace qor::status {

inline constexpr status_code success = 0;
inline constexpr status_code end_of_data = 0x801;          // no further record, name or file
inline constexpr status_code no_more_members = 0x802;      // no further directory member
inline constexpr status_code not_found = 0x1006;           // remote file missing / member cannot be opened
inline constexpr status_code skip_listed_file = 0x102D;    // the client refused one listed file
inline constexpr status_code no_memory = 0x80000803;
inline constexpr status_code failed = 0x80000805;          // argument: the complete message text
inline constexpr status_code unsupported = 0x8000080B;
inline constexpr status_code not_assigned = 0x80001004;    // argument: the 8-byte fileref name
inline constexpr status_code cannot_serve = 0x8000100F;
inline constexpr status_code mkdir_refused = 0x80001010;
inline constexpr status_code bad_mget_list = 0x80001011;
inline constexpr status_code unknown_option = 0x80001017; // arguments: token length, token text
inline constexpr status_code bad_option_value = 0x80001018;
inline constexpr status_code stream_request_too_long = 0x8000101A;
inline constexpr status_code still_open = 0x80001024;      // argument: the 8-byte fileref name
inline constexpr status_code nothing_open = 0x80001025;

// Statuses of the client-process channel and of the file engine.
inline constexpr status_code no_output = process_no_output;
inline constexpr status_code output_ended = process_ended;
inline constexpr status_code channel_broken = process_broken;
inline constexpr status_code client_stalled = process_stalled;
inline constexpr status_code client_working = process_working;
inline constexpr status_code entry_not_allocated = 0x803FC002;

// The end of file of an inner file, whatever the host's extra bits.
inline constexpr status_code inner_status_mask = 0x803FFFFF;
inline bool is_end_of_file(status_code code) { return (code & inner_status_mask) == end_of_data; }
inline bool is_skip(status_code code) { return (code & inner_status_mask) == skip_listed_file; }

}  // namespace qor::status
