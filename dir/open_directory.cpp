// Slot 26: opens a DIR fileref as a directory whose members slot 25 hands out.
#include "dir/directory_handle.h"
#include "frame/fileref_registry.h"
#include "frame/host_services.h"
#include "frame/slots.h"
#include "frame/catalog_numbers.h"

namespace qor {

// The handle counts as an open of the fileref until slot 22 closes it, so the
// fileref cannot be deassigned meanwhile. No client is needed yet: the first
// read builds the listing.
status_code open_directory(directory_handle** handle_out, char name[8], host_allocator* allocator) {
    if (handle_out == nullptr) return status::nothing_open;
    *handle_out = nullptr;

    fileref_record* record = nullptr;
    instance_record* anchor = nullptr;
    status_code found = find_fileref_record(name, allocator, &record, &anchor);
    if (found != status::success) return found;
    if ((record->flags & record_directory) == 0) {
        catalog_message(catalog::directory_needs_dir, {text_arg("SFTP")});
        return status::cannot_serve;
    }

    auto* handle = static_cast<directory_handle*>(default_alloc(sizeof(directory_handle)));
    if (handle == nullptr) return status::no_memory;
    make_fileref_key(name, handle->fileref_key);
    handle->flags = directory_listing_needed;
    handle->record = record;
    handle->anchor = anchor;
    handle->allocator = allocator;

    *handle_out = handle;
    record->open_count += 1;
    return status::success;
}

}  // namespace qor
