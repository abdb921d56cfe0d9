// Slot 0: assigns a fileref, or renews its assignment.
//
// Assign takes the option set over exactly when the fileref's record holds it
// on return: on success, and when memory runs out after the record was
// filled in part (the record stays in the registry; deassign frees both).
// Every other failure leaves the option set to the caller, which releases it
// with slot 36 (or itself, when the fileref is not assigned).
#include <cstring>

#include "assign/client_program.h"
#include "assign/record_contents.h"
#include "assign/release_option_set.h"
#include "assign/split_path.h"
#include "frame/fileref_registry.h"
#include "frame/host_services.h"
#include "frame/slots.h"
#include "frame/catalog_numbers.h"

namespace qor {
namespace {

constexpr char default_client[] = "psftp.exe";
constexpr std::int32_t default_client_length = sizeof(default_client) - 1;

bool needs_default_name(const char name[8]) {
    if (name[0] == '\0') return true;
    for (int i = 0; i < 8; ++i) {
        if (name[i] != ' ') return false;
    }
    return true;
}

// The anchor's list, made when the anchor has none yet.
registry_list* registry_for_assign(instance_record* anchor) {
    if (anchor->registry_cell == nullptr) anchor->registry_cell = default_alloc(registry_list_size);
    return registry_of(anchor);
}

// A new record pushed at the front of the list, under the host's name or the
// default name the host makes up for a blank one.
status_code add_record(instance_record* anchor, registry_list* list, char name[8], host_allocator* allocator,
                       fileref_record** added) {
    auto* record = static_cast<fileref_record*>(default_alloc(fileref_record_size));
    if (record == nullptr) return status::no_memory;
    if (needs_default_name(name)) {
        const status_code status = host().host_default_fileref_name(name, allocator, 0x7FFFFFFF);
        if (status != status::success) {
            give_back(record);
            return status;
        }
    }
    make_fileref_key(name, record->key);
    record->anchor = anchor;
    record->next = list->first;
    list->first = record;
    *added = record;
    return status::success;
}

// The path, its split into directory and file name, the remote directory,
// the line terminator and the client program: steps that leave the record
// in the registry with what they filled when memory runs out.
status_code fill_record(fileref_record* record, host_allocator* allocator, const char* path, std::int32_t path_length,
                        option_set* options) {
    record->path = text_copy(allocator, path, path_length);
    if (record->path == nullptr) return status::no_memory;
    record->path_length = path_length;

    const bool directory = (options->flags & option_dir) != 0;
    if (!directory && path_length > 0 && path[0] != '(') {
        const std::int32_t at = split_position(path, path_length);
        const char* file_name = at > 0 ? path + at + 1 : path;
        const std::int32_t file_name_length = at > 0 ? path_length - at - 1 : path_length;
        record->separator_index = at;
        record->file_name = text_copy(allocator, file_name, file_name_length);
        if (record->file_name == nullptr) return status::no_memory;
        record->file_name_length = file_name_length;
    }

    if (directory) {
        // DIR names the directory itself; a CD beside it has no say.
        if ((options->flags & option_cd) != 0) catalog_message(catalog::cd_ignored_with_dir);
        record->remote_path_length = path_length;
        if (path_length != 0) {
            record->remote_path = text_copy(allocator, path, path_length);
            if (record->remote_path == nullptr) return status::no_memory;
        }
        record->flags = record_directory | record_launch_pending;
    } else if ((options->flags & option_cd) != 0) {
        record->remote_path_length = options->cd_path_length;
        if (options->cd_path_length != 0) {
            record->remote_path = text_copy(allocator, options->cd_path, options->cd_path_length);
            if (record->remote_path == nullptr) return status::no_memory;
        }
        text_free(options->allocator, options->cd_path);
        options->cd_path = nullptr;
        record->flags = record_launch_pending;
    } else {
        record->flags = record_launch_pending;
    }

    const bool own_client = options->client_path_length > 0 && options->client_path != nullptr;
    char* source = nullptr;
    std::int32_t source_length = 0;
    if (own_client) {
        source = options->client_path;
        source_length = options->client_path_length;
    } else {
        source = text_alloc(allocator, default_client_length);
        if (source == nullptr) return status::no_memory;
        std::memcpy(source, default_client, default_client_length);
        source_length = default_client_length;
    }
    record->client_program = text_alloc(allocator, source_length);
    if (record->client_program != nullptr) {
        std::memcpy(record->client_program, source, static_cast<std::size_t>(source_length));
        record->client_program_length = source_length;
    }
    if (own_client) {
        if (record->client_program != nullptr) {
            text_free(options->allocator, options->client_path);
            options->client_path = nullptr;
        }
    } else {
        text_free(allocator, source);
    }
    if (record->client_program == nullptr) return status::no_memory;

    // Every command ends as the client reads a line (CR LF for psftp, LF
    // for OpenSSH's sftp, whose line editor would read CR LF as two lines).
    const std::string_view terminator = line_end_of(kind_of_record(record));
    record->terminator = text_alloc(allocator, static_cast<std::int32_t>(terminator.size()));
    if (record->terminator == nullptr) return status::no_memory;
    std::memcpy(record->terminator, terminator.data(), terminator.size());
    record->terminator_length = static_cast<std::int32_t>(terminator.size());
    return status::success;
}

}  // namespace

status_code assign_fileref(char name[8], host_allocator* allocator, const char anchor_name[8], const char* path,
                           std::int32_t path_length, option_set* options) {
    if (options == nullptr) {
        catalog_message(catalog::no_options, {text_arg("SFTP", 4), text_arg("SFTP", 4)});
        set_message_args({text_arg(name, 8)});
        return status::not_assigned;
    }
    if (path_length < 0) path_length = 0;
    char key[8];
    make_fileref_key(name, key);

    const host_session* current = session();
    const bool alternative = current != nullptr && (current->flags & session_use_alt_anchor) != 0;
    instance_record* anchor = nullptr;
    status_code status = alternative ? host().host_find_anchor_alt(anchor_name, &anchor, allocator)
                                     : host().host_find_anchor(anchor_name, &anchor, allocator);
    if (status != status::success) return status;
    registry_list* list = registry_for_assign(anchor);
    if (list == nullptr) return status::no_memory;

    fileref_record* record = find_in_registry(anchor, key);
    if (record != nullptr) {
        // A re-assign renews the record. Open files still use its buffers
        // and client, so it waits until they are closed.
        if (record->open_count > 0) {
            set_message_args({text_arg(name, 8)});
            return status::still_open;
        }
        if (record->options != nullptr && record->options != options) {
            status = release_option_set(name, allocator, record->options);
            if (status != status::success) return status;
        }
        record->options = nullptr;
        release_record_contents(record);
    } else {
        status = add_record(anchor, list, name, allocator, &record);
        if (status != status::success) {
            drop_empty_registry(anchor);
            return status;
        }
    }

    record->anchor = anchor;
    record->allocator = allocator;
    record->options = options;
    record->flags = record_launch_pending;
    record->buffer_size = reply_buffer_size;
    record->buffer_a = text_alloc(allocator, reply_buffer_size);
    record->buffer_b = text_alloc(allocator, reply_buffer_size);
    if (record->buffer_a == nullptr || record->buffer_b == nullptr) {
        unlink_record(anchor, record);
        drop_empty_registry(anchor);
        release_record_contents(record);
        give_back(record);
        return status::no_memory;
    }
    return fill_record(record, allocator, path, path_length, options);
}

}  // namespace qor
