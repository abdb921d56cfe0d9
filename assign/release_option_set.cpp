// Freeing an option_set with every text it owns.
#include "assign/release_option_set.h"

#include "frame/fileref_registry.h"
#include "frame/host_services.h"

namespace qor {
namespace {

void discard_option_set(option_set* options) {
    if (options == nullptr) return;
    if (options->allocator == nullptr && session() != nullptr) options->allocator = session()->task_allocator;
    host_allocator* allocator = options->allocator;
    text_release(allocator, options->batch_file);
    text_release(allocator, options->options_text);
    text_release(allocator, options->optionsx_text);
    // Assign takes these two over and clears them; whatever is still here
    // (DIR given with CD, an open's own options) belongs to nobody else.
    text_release(allocator, options->cd_path);
    text_release(allocator, options->client_path);
    give_back(options);
}

}  // namespace

status_code release_option_set(const char name[8], host_allocator* allocator, option_set* options) {
    if (options == nullptr) return status::success;
    if (options->allocator == nullptr && session() != nullptr) options->allocator = session()->task_allocator;
    fileref_record* record = nullptr;
    const status_code status = find_fileref_record(name, allocator, &record, nullptr);
    if (status != status::success) return status;
    // Whether the record holds this set is asked before the set is freed.
    const bool held_by_record = record->options == options;
    discard_option_set(options);
    if (held_by_record) record->options = nullptr;
    return status::success;
}

}  // namespace qor
