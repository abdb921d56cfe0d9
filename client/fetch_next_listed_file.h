#pragma once

#include "frame/file_context.h"

namespace qor {

struct listing_entry;

// Downloads the entry at listing_cursor into the context's TEMP file.
// Returns 0, status::skip_listed_file (refused by the server, reported in a
// log line), status::end_of_data (no entry left) or a failure (among them a
// download the local side could not store).
status_code fetch_next_listed_file(file_context* context);

// The steps of a fetch, for a get sent ahead and judged later. The entry's
// name becomes the context's file name copy (false without memory for it).
bool take_listed_name(file_context* context, const listing_entry* entry);
// Writes the get of `entry` into the context's TEMP file; no reply awaited.
status_code send_listed_get(file_context* context, const listing_entry* entry);
// Judges the reply to that get as fetch_next_listed_file does, from what
// await_reply gave (`awaited`), with the same messages.
status_code judge_listed_get(file_context* context, const listing_entry* entry, status_code awaited);
// Sends, awaits and judges the get of `entry`.
status_code fetch_listed_file(file_context* context, const listing_entry* entry);

}  // namespace qor
