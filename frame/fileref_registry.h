// Finding a fileref's record in the list under the anchor "QORXBAMS".
#pragma once

#include "frame/fileref_record.h"

namespace qor {

inline constexpr char registry_anchor_name[8] = {'Q', 'O', 'R', 'X', 'B', 'A', 'M', 'S'};

// The 8 bytes of the name, uppercased.
void make_fileref_key(const char name[8], char key[8]);
bool same_key(const char a[8], const char b[8]);

// The list of an anchor, or null when it has none.
registry_list* registry_of(instance_record* anchor);

// The record of `key` in this anchor's own list (no other anchor is asked).
fileref_record* find_in_registry(instance_record* anchor, const char key[8]);
// Takes a record out of its anchor's list; false when it is not there.
bool unlink_record(instance_record* anchor, fileref_record* record);
// Gives back an anchor's list block once its last record has left it.
void drop_empty_registry(instance_record* anchor);

// Finds the record of `name`; on a miss asks the host once for another anchor.
// Not found: 0x80001004 with the uppercased key as message argument.
status_code find_fileref_record(const char name[8], host_allocator* allocator, fileref_record** record,
                                instance_record** anchor);

}  // namespace qor
