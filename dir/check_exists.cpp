// Slot 3: does the remote file of a fileref exist?
#include <cstring>

#include "client/client_dialect.h"
#include "client/enter_remote_directory.h"
#include "client/list_name_alone.h"
#include "client/list_remote_directory.h"
#include "client/listing_entry.h"
#include "client/reply_buffer.h"
#include "client/reply_lines.h"
#include "client/unsendable_text.h"
#include "dir/open_listing_context.h"
#include "file/release_context.h"
#include "file/remote_names.h"
#include "file/temp_file.h"
#include "file/transfer_command.h"
#include "frame/fileref_registry.h"
#include "frame/host_services.h"
#include "frame/slots.h"

namespace qor {
namespace {

enum class listed { exactly, in_other_case, not_at_all };

// How the listing holds the fileref's file name: byte for byte, only in
// another letter case, or not at all. Names compare whole, of any length.
listed find_name(const file_context* context) {
    const std::int32_t length = context->file_name_copy_length;
    if (length <= 0 || context->file_name_copy == nullptr || length > listing_text_size) return listed::not_at_all;
    char wanted[listing_text_size];
    std::memcpy(wanted, context->file_name_copy, static_cast<std::size_t>(length));
    uppercase_bytes(wanted, length);
    listed found = listed::not_at_all;
    for (const listing_entry* entry = context->listing_first; entry != nullptr; entry = entry->next) {
        if (entry->length != length) continue;
        if (std::memcmp(entry->text, context->file_name_copy, static_cast<std::size_t>(length)) == 0) {
            return listed::exactly;
        }
        char upper[listing_text_size];
        std::memcpy(upper, entry->text, static_cast<std::size_t>(length));
        uppercase_bytes(upper, length);
        if (std::memcmp(upper, wanted, static_cast<std::size_t>(length)) == 0) found = listed::in_other_case;
    }
    return found;
}

// The listing holds the name only in another letter case: a case-sensitive
// server would not find the exact name, a case-insensitive one would. The
// server is asked with "get" of the exact name into a local name that can
// never be made (below the TEMP file, a plain file): the client finds the
// remote file first, so its complaint about the local name means the server
// found it, and no byte is transferred.
status_code server_finds_exact_name(file_context* context, bool* found) {
    *found = false;
    status_code status = prepare_temp_file(context);
    if (status != status::success) return status;
    remote_name local;
    const std::string_view temp(context->local_path, static_cast<std::size_t>(context->local_path_length));
    if (temp.size() + 2 > static_cast<std::size_t>(remote_name::capacity)) return status::failed;
    std::memcpy(local.text, temp.data(), temp.size());
    std::memcpy(local.text + temp.size(), "/x", 2);
    local.length = static_cast<std::int32_t>(temp.size() + 2);

    const text_piece name{context->file_name_copy, context->file_name_copy_length};
    status = run_transfer(context, transfer_verb::get, name, local.piece(), name);
    if (status != status::success) return status;
    // A file the account may not read was found too: the listing would show
    // it under this name.
    *found = for_each_line(reply_upper(context), dialect_of(context).get_found_remote);
    return status::success;
}

}  // namespace

// Asks the client about the file-name part of the path in the directory it
// stands in (the name alone where the client can; else the whole directory
// listed, dot names included: a file such as .env exists too). The answer is
// what a read of the fileref would find: the exact name counts; the name in
// another letter case only when the server finds the exact name.
status_code check_exists(char name[8], host_allocator* allocator, void*, void*) {
    fileref_record* record = nullptr;
    instance_record* anchor = nullptr;
    status_code found = find_fileref_record(name, allocator, &record, &anchor);
    if (found != status::success) return found;

    file_context* context = nullptr;
    // The name is asked about with its directory in front: a client started
    // for the check need not move into the directory.
    status_code opened = open_listing_context(&context, nullptr, name, allocator, true);
    if (opened != status::success) return opened;
    // The listing would show such a name in another form than the path's,
    // and no command could fetch it: say so instead of "not found".
    status_code result = refuse_unsendable_text(
        dialect_of(context), std::string_view(context->file_name_copy != nullptr ? context->file_name_copy : "",
                                              static_cast<std::size_t>(context->file_name_copy_length > 0
                                                                           ? context->file_name_copy_length
                                                                           : 0)));
    lone_name answer = lone_name::unclear;
    if (result == status::success) result = list_name_alone(context, &answer);
    // Every other answer is given in the directory, as always: a missing
    // directory fails the check rather than hiding the name.
    if (result == status::success && answer != lone_name::exists && answer != lone_name::compare_entries) {
        result = enter_pending_directory(context);
    }
    if (result == status::success && answer == lone_name::unclear) {
        result = list_remote_directory(context, dot_rule::keep_dot_names);
    }
    if (result == status::success && answer == lone_name::missing) result = status::not_found;
    if (result == status::success && answer != lone_name::exists && answer != lone_name::missing) {
        switch (find_name(context)) {
            case listed::exactly:
                break;
            case listed::in_other_case: {
                bool exact = false;
                result = enter_pending_directory(context);
                if (result == status::success) result = server_finds_exact_name(context, &exact);
                if (result == status::success && !exact) result = status::not_found;
                break;
            }
            case listed::not_at_all:
                result = status::not_found;
                break;
        }
    }
    release_context(context);
    return result;
}

}  // namespace qor
