// Slot 22: ends a directory opened by slot 26.
#include "dir/directory_handle.h"
#include "frame/fileref_record.h"
#include "frame/host_services.h"
#include "frame/slots.h"

namespace qor {

// Gives back the listing still held (a read that stopped before the end) and
// the handle, and lowers the open count the open raised. The client keeps
// running for the fileref.
status_code close_directory(directory_handle* handle) {
    if (handle == nullptr) return status::nothing_open;
    release_directory_listing(handle);
    if (handle->record != nullptr) handle->record->open_count -= 1;
    give_back(handle);
    return status::success;
}

}  // namespace qor
