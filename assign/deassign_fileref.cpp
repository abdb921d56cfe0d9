// Slot 1: ends an assignment and frees everything it owns, the client
// session included.
#include "assign/record_contents.h"
#include "assign/release_option_set.h"
#include "frame/fileref_registry.h"
#include "frame/host_services.h"
#include "frame/slots.h"

namespace qor {

status_code deassign_fileref(char name[8], host_allocator* allocator, void* /*unused*/) {
    char key[8];
    make_fileref_key(name, key);
    instance_record* anchor = nullptr;
    const status_code status = host().host_find_anchor(registry_anchor_name, &anchor, allocator);
    if (status != status::success) return status;

    // Only the module's own anchor is searched: a fileref of another scope is
    // not this call's to end.
    fileref_record* record = find_in_registry(anchor, key);
    if (record == nullptr) {
        set_message_args({text_arg(name, 8)});
        return status::not_assigned;
    }
    if (record->open_count > 0) {
        set_message_args({text_arg(name, 8)});
        return status::still_open;
    }
    if (record->options != nullptr) {
        const status_code released = release_option_set(name, allocator, record->options);
        if (released != status::success) return released;
    }

    unlink_record(anchor, record);
    drop_empty_registry(anchor);
    release_record_contents(record);
    give_back(record);
    return status::success;
}

}  // namespace qor
