// The cd probe of a directory member.
#include "dir/member_probe.h"

#include "assign/text_helpers.h"
#include "client/enter_remote_directory.h"
#include "client/reply_classification.h"
#include "dir/open_listing_context.h"
#include "file/release_context.h"
#include "frame/fileref_record.h"
#include "frame/host_services.h"
#include "frame/catalog_numbers.h"

namespace qor {
namespace {

bool is_dot_name(const char* name, std::int32_t length) {
    return (length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.');
}

// Where the client must stand after the probe: the absolute directory it
// reported when it entered the listed directory. psftp resolves symbolic
// links on cd, so "cd .." after entering a link would land in the target's
// parent; only an absolute path leads back. An absolute DIR path serves when
// the client reported nothing.
text_piece listed_directory(const fileref_record* record) {
    if (record->client_directory != nullptr && record->client_directory_length > 0)
        return {record->client_directory, record->client_directory_length};
    if (record->remote_path != nullptr && record->remote_path_length > 0 && record->remote_path[0] == '/')
        return {record->remote_path, record->remote_path_length};
    return {nullptr, 0};
}

// An earlier probe that failed may have left the client elsewhere, and then
// marked the fileref for a new launch: start the client anew (it enters the
// listed directory) through a listing context of its own.
status_code restart_client(directory_handle* handle) {
    file_context* starter = nullptr;
    status_code started = open_listing_context(&starter, nullptr, handle->fileref_key, handle->allocator);
    if (started != status::success) return started;
    release_context(starter);
    return status::success;
}

}  // namespace

status_code probe_member(directory_handle* handle, const char* name, std::int32_t length, char listed_type,
                         member_info* info) {
    // "." and ".." are directories by name; entering them proves nothing and
    // ".." would leave the listed directory.
    if (is_dot_name(name, length) || listed_type == 'd') {
        info->type_bits |= member_is_directory;
        return status::success;
    }
    if (listed_type == '-') {
        info->type_bits |= member_is_file;
        return status::success;
    }

    fileref_record* record = handle->record;
    if ((record->flags & record_launch_pending) != 0) {
        status_code restarted = restart_client(handle);
        if (restarted != status::success) return restarted;
    }
    const text_piece home = listed_directory(record);
    if (home.length == 0) return attach_catalog_text(catalog::request_failed, text_arg(name, length));

    file_context* context = handle->context;
    bool entered = false;
    status_code probed = change_directory(context, name, length, name, length, false, &entered);
    if (probed != status::success) {
        // Whether the client moved is unknown: the next user starts it anew.
        record->flags |= record_launch_pending;
        return probed;
    }
    if (!entered) {
        info->type_bits |= directory_change_denied(context) ? member_is_directory : member_is_file;
        return status::success;
    }
    info->type_bits |= member_is_directory;

    bool back = false;
    status_code returned = change_directory(context, home.text, home.length, name, length, false, &back);
    if (returned == status::success && !back) returned = attach_catalog_text(catalog::request_failed, text_arg(home.text, home.length));
    if (returned != status::success) {
        // The client stands in the member (or nobody knows where): every later
        // command would run in the wrong place.
        record->flags |= record_launch_pending;
        return returned;
    }
    return status::success;
}

}  // namespace qor
