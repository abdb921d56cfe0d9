// Slot 3: does the remote file of a fileref exist?
#include <cstring>

#include "client/list_remote_directory.h"
#include "client/listing_entry.h"
#include "dir/open_listing_context.h"
#include "file/release_context.h"
#include "frame/fileref_registry.h"
#include "frame/host_services.h"
#include "frame/slots.h"

namespace qor {
namespace {

// Whether the listing holds the fileref's file name, letter case aside. Both
// the listing and the name copy belong to the context, which goes right after,
// so they are uppercased in place: names of any length compare whole.
bool name_listed(file_context* context) {
    const std::int32_t length = context->file_name_copy_length;
    if (length <= 0 || context->file_name_copy == nullptr || length > listing_text_size) return false;
    uppercase_bytes(context->file_name_copy, length);
    for (listing_entry* entry = context->listing_first; entry != nullptr; entry = entry->next) {
        if (entry->length != length) continue;
        uppercase_bytes(entry->text, length);
        if (std::memcmp(entry->text, context->file_name_copy, static_cast<std::size_t>(length)) == 0) return true;
    }
    return false;
}

}  // namespace

// Lists the directory the client stands in, dot names included (a file such
// as .env exists too), and looks for the file-name part of the path.
status_code check_exists(char name[8], host_allocator* allocator, void*, void*) {
    fileref_record* record = nullptr;
    instance_record* anchor = nullptr;
    status_code found = find_fileref_record(name, allocator, &record, &anchor);
    if (found != status::success) return found;

    file_context* context = nullptr;
    status_code opened = open_listing_context(&context, nullptr, name, allocator);
    if (opened != status::success) return opened;
    status_code listed = list_remote_directory(context, dot_rule::keep_dot_names);
    if (listed != status::success) {
        release_context(context);
        return listed;
    }
    const status_code result = name_listed(context) ? status::success : status::not_found;
    release_context(context);
    return result;
}

}  // namespace qor
