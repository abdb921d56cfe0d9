// The fileref registry: records in a list under the host's anchor "QORXBAMS".
#include "frame/fileref_registry.h"

#include <cstring>

#include "frame/host_services.h"

namespace qor {

// Copies first, so the caller's name stays as given while the key is uppercased.
void make_fileref_key(const char name[8], char key[8]) {
    std::memcpy(key, name, 8);
    uppercase_bytes(key, 8);
}

// Compares all 8 bytes as one 64-bit word each; memcpy avoids assuming the char arrays are aligned
// for a uint64_t load.
bool same_key(const char a[8], const char b[8]) {
    std::uint64_t left = 0;
    std::uint64_t right = 0;
    std::memcpy(&left, a, 8);
    std::memcpy(&right, b, 8);
    return left == right;
}

registry_list* registry_of(instance_record* anchor) {
    return anchor != nullptr ? static_cast<registry_list*>(anchor->registry_cell) : nullptr;
}

fileref_record* find_in_registry(instance_record* anchor, const char key[8]) {
    registry_list* list = registry_of(anchor);
    // A null anchor or an anchor without a list gives no records; the first match wins, so a later
    // duplicate key is never found.
    for (fileref_record* record = list != nullptr ? list->first : nullptr; record != nullptr; record = record->next) {
        if (same_key(record->key, key)) return record;
    }
    return nullptr;
}

bool unlink_record(instance_record* anchor, fileref_record* record) {
    registry_list* list = registry_of(anchor);
    if (list == nullptr) return false;
    // Walking the link rather than the record unlinks the head and inner records the same way.
    for (fileref_record** link = &list->first; *link != nullptr; link = &(*link)->next) {
        if (*link == record) {
            *link = record->next;
            // Clears the record's link so it no longer reaches into the list.
            record->next = nullptr;
            return true;
        }
    }
    return false;
}

void drop_empty_registry(instance_record* anchor) {
    registry_list* list = registry_of(anchor);
    if (list == nullptr || list->first != nullptr) return;
    give_back(list);
    // Nulled so that registry_of answers null afterwards instead of reaching the freed block.
    anchor->registry_cell = nullptr;
}

status_code find_fileref_record(const char name[8], host_allocator* allocator, fileref_record** record,
                                instance_record** anchor) {
    char key[8];
    make_fileref_key(name, key);

    instance_record* current = nullptr;
    status_code status = host().host_find_anchor(registry_anchor_name, &current, allocator);
    if (status != status::success) return status;

    // A fileref of another scope lives under the anchor the host creates on
    // request; the host is asked for it once per lookup.
    for (int tries = 0;; ++tries) {
        if (fileref_record* found = find_in_registry(current, key)) {
            *record = found;
            // The anchor is optional; it tells the caller which anchor's list holds the record.
            if (anchor != nullptr) *anchor = current;
            return status::success;
        }
        // Trace: tries 0 misses under QORXBAMS, so the host's other anchor is fetched; tries 1
        // misses there too, so the lookup gives not_assigned.
        if (tries >= 1) {
            set_message_args({text_arg(key, 8)});
            return status::not_assigned;
        }
        status = host().host_create_anchor(key, allocator, &current);
        if (status != status::success) return status;
    }
}

}  // namespace qor
