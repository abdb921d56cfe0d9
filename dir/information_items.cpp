// Slots 9, 10, 23 and 24: the "Filename" item of an open file and the
// "Directory" item of an open directory.
#include "dir/directory_handle.h"
#include "frame/file_context.h"
#include "frame/fileref_record.h"
#include "frame/host_services.h"
#include "frame/slots.h"

namespace qor {
namespace {

enum item_kind : std::uint32_t { item_directory = 1, item_filename = 2 };

constexpr char filename_item_name[] = "Filename";
constexpr char directory_item_name[] = "Directory";
constexpr char listing_value[] = "LS generated list of files";

information_item* new_item(std::int64_t size, std::uint32_t kind, const char* name, std::uint32_t name_length) {
    auto* item = static_cast<information_item*>(default_alloc(size));
    if (item == nullptr) return nullptr;
    item->kind = kind;
    item->name = name;
    item->name_length = name_length;
    return item;
}

}  // namespace

// The value points into the context (or at a constant text): the host reads
// it only while the open lasts. The context remembers the item so that close
// can give back one the host kept.
status_code make_filename_item(file_context* context, information_item** item_out) {
    if (context == nullptr || item_out == nullptr) return status::nothing_open;
    information_item* item = new_item(filename_item_size, item_filename, filename_item_name,
                                      sizeof filename_item_name - 1);
    if (item == nullptr) return status::no_memory;
    if ((context->option_flags & option_dir) != 0) {
        item->value = context->file_name_copy;
        item->value_length = static_cast<std::uint32_t>(context->file_name_copy_length);
    } else if ((context->option_flags & option_ls) != 0) {
        item->value = listing_value;
        item->value_length = sizeof listing_value - 1;
    } else {
        item->value = context->path_copy;
        item->value_length = static_cast<std::uint32_t>(context->path_copy_length);
    }
    *item_out = item;
    context->filename_item = item;
    return status::success;
}

status_code release_filename_item(file_context* context, information_item* item) {
    if (context == nullptr) return status::nothing_open;
    if (item == nullptr) return status::success;
    give_back(item);
    context->filename_item = nullptr;
    return status::success;
}

// The value is the fileref's path, which outlives every handle.
status_code make_directory_item(directory_handle* handle, information_item** item_out) {
    if (handle == nullptr || item_out == nullptr) return status::nothing_open;
    information_item* item = new_item(directory_item_size, item_directory, directory_item_name,
                                      sizeof directory_item_name - 1);
    if (item == nullptr) return status::no_memory;
    if (handle->record != nullptr) {
        item->value = handle->record->path;
        item->value_length = static_cast<std::uint32_t>(handle->record->path_length);
    }
    *item_out = item;
    return status::success;
}

status_code release_directory_item(void*, information_item* item) {
    give_back(item);
    return status::success;
}

}  // namespace qor
