#pragma once

#include <cstdint>
#include <string_view>

#include "client/listing_entry.h"
#include "client/listing_parser.h"
#include "frame/file_context.h"

namespace qor {

// keep_dot_names lists names beginning with "." even in LS mode (the
// existence check); "." and ".." are never listed.
enum class dot_rule { by_options, keep_dot_names };

// Sends "ls" (plain, LSFILE or the MGET pattern, each as one word of the
// client's command line), reads the listing to the prompt and appends one
// listing_entry per name, with the listing's type letter. Names a pattern
// listing gives are checked against the pattern; a name listed twice is
// handed out once. A name the client cannot have printed faithfully, that no
// entry can hold or that the pattern does not stand for is left out and
// named in a log line; lines of the client's own before the listing are
// logged, never taken for names. An LSFILE naming a plain file (which the
// client's "ls" refuses) is listed again as a pattern standing for that name
// alone. 0 or status::failed.
status_code list_remote_directory(file_context* context, dot_rule rule = dot_rule::by_options);

// The size of the plain file `name` (as "get" would be given it), from a
// listing of that one name: *size is -1 when the listing does not show it
// (no such file, not a plain file, a refusal). One round trip; the status
// is not 0 only when the client could not be asked (its failure reported).
status_code remote_file_size(file_context* context, std::string_view name, std::int64_t* size);

// Sends "ls" with `argument` (a pattern word when `as_pattern`, else a name
// taken literally) and reads its listing into `sink` by `rules` (dialect,
// argument, echo and sync word are filled in here), with no check of names
// holding a line feed: only for an argument whose listing can show no such
// name, or whose every line means the same. *entry_lines tells how many
// lines shaped as listing entries came ("." included). 0 or status::failed.
status_code list_unchecked(file_context* context, std::string_view argument, bool as_pattern, listing_rules rules,
                           listing_event_sink& sink, int* entry_lines);

// Appends an entry (name bytes, a NUL after them when they fit) at the end of
// the chain that begins at listing_first, from the context's listing pool,
// creating the pool on first use; the first entry also becomes
// listing_cursor. Names longer than an entry holds are refused
// (status::failed with a message); no memory gives status::no_memory. A
// caller that appends many names passes `tail` (null at first): the walk to
// the end then starts there, and it receives the new entry.
status_code append_listing_entry(file_context* context, const char* name, std::int32_t length,
                                 listing_entry** tail = nullptr);

// The context's listing pool, created on first use; null when it cannot be.
host_pool* listing_pool(file_context* context);

// A new, unlinked entry from the context's listing pool; null when there is
// no memory. The name must fit (at most listing_text_size bytes).
listing_entry* make_listing_entry(file_context* context, const char* name, std::int32_t length, char type);

}  // namespace qor
