// Slot 25: hands out the members of an open directory one at a time.
#include <cstring>

#include "assign/text_helpers.h"
#include "client/list_remote_directory.h"
#include "client/listing_entry.h"
#include "dir/directory_handle.h"
#include "dir/member_probe.h"
#include "dir/open_listing_context.h"
#include "frame/file_context.h"
#include "frame/host_services.h"
#include "frame/slots.h"

namespace qor {
namespace {

// Lists the directory anew into a fresh listing context of the handle; the
// first entry, or null for an empty directory.
status_code start_listing(directory_handle* handle, listing_entry** first) {
    release_directory_listing(handle);
    file_context* context = nullptr;
    status_code opened = open_listing_context(&context, handle, handle->fileref_key, handle->allocator);
    if (opened != status::success) return opened;
    handle->context = context;
    status_code listed = list_remote_directory(context);
    if (listed != status::success) {
        release_directory_listing(handle);
        return listed;
    }
    handle->flags &= ~directory_listing_needed;
    *first = context->listing_first;
    return status::success;
}

// The index in the name where its extension begins, or -1 when the name is to
// be handed out whole. The FILEEXT rule of a member open joins name and
// extension again only for an extension that fills the field at most and holds
// no blank, so anything else stays unsplit rather than lead that open to
// another remote file.
std::int32_t extension_start(const char* name, std::int32_t length) {
    const std::int32_t dot = find_byte(name, length, '.');
    if (dot <= 0) return -1;
    const std::int32_t extension_length = length - dot - 1;
    if (extension_length > extension_field_size) return -1;
    if (find_byte(name + dot + 1, extension_length, ' ') >= 0) return -1;
    return dot + 1;
}

}  // namespace

// The first read after open (and after the end of a listing) lists the
// directory; later reads take the entry the caller's cursor holds. At the end
// the listing goes back to the host and 0x802 is answered; the read after
// that starts again from a fresh listing.
status_code read_directory_member(void** cursor, directory_handle* handle, char* name_buffer,
                                  std::int32_t* name_length, char extension[8], std::uint32_t request,
                                  member_info* info) {
    if (cursor == nullptr || handle == nullptr || name_buffer == nullptr || name_length == nullptr)
        return status::nothing_open;

    listing_entry* entry = nullptr;
    if ((handle->flags & directory_listing_needed) != 0) {
        status_code started = start_listing(handle, &entry);
        if (started != status::success) return started;
    } else {
        entry = static_cast<listing_entry*>(*cursor);
    }
    if (entry == nullptr) {
        handle->flags |= directory_listing_needed;
        release_directory_listing(handle);
        *cursor = nullptr;
        return status::no_more_members;
    }

    *cursor = entry->next;
    std::int32_t length = entry->length;
    if (length < 0) length = 0;
    if (length > listing_text_size) length = listing_text_size;
    if (length > 0) std::memcpy(name_buffer, entry->text, static_cast<std::size_t>(length));
    *name_length = length;
    if (extension != nullptr) std::memset(extension, ' ', extension_field_size);

    if ((request & request_member_info) != 0) {
        if (info == nullptr) return status::nothing_open;
        std::memcpy(info->engine_name, "SFTP    ", sizeof info->engine_name);
        info->name_length = static_cast<std::uint32_t>(length);
        if (length != 0) info->name = entry->text;
        status_code probed = probe_member(handle, name_buffer, length, entry->type, info);
        if (probed != status::success) return probed;
    }

    const bool split = (request & request_split_extension) != 0;
    if ((split || (request & request_copy_extension) != 0) && extension != nullptr) {
        const std::int32_t start = extension_start(name_buffer, length);
        if (start > 0) {
            std::memcpy(extension, name_buffer + start, static_cast<std::size_t>(length - start));
            if (split) *name_length = start - 1;
        }
    }
    return status::success;
}

}  // namespace qor
