// Making and freeing the per-open file_context.
#include "file/release_context.h"

#include <cstring>

#include "assign/release_option_set.h"
#include "file/parallel_fetch.h"
#include "frame/fileref_registry.h"
#include "frame/host_services.h"

namespace qor {

file_context* new_file_context() {
    auto* context = static_cast<file_context*>(default_alloc(sizeof(file_context)));
    if (context == nullptr) return nullptr;
    std::memset(context->temp_fileref, ' ', sizeof context->temp_fileref);
    context->wait_milliseconds = default_wait_milliseconds;
    return context;
}

// The registry anchor must be reachable before anything is freed: the open
// option set can only be released once its fileref's record is looked up.
status_code release_context(file_context* context) {
    if (context == nullptr) return status::success;
    instance_record* anchor = nullptr;
    status_code found = host().host_find_anchor(registry_anchor_name, &anchor, nullptr);
    if (found != status::success) return found;
    release_context_contents(context);
    return status::success;
}

void release_context_contents(file_context* context) {
    if (context == nullptr) return;
    end_parallel_fetch(context);
    if (context->open_options != nullptr && (context->open_option_flags2 & call_host_owns) == 0) {
        // Leaves the option set alone when its fileref is no longer assigned.
        release_option_set(context->fileref_key, context->allocator, context->open_options);
    }
    context->open_options = nullptr;

    text_release(context->allocator, context->path_copy);
    text_release(context->allocator, context->file_name_copy);
    if (context->listing_pool != nullptr) host().host_pool_delete(context->listing_pool);
    context->listing_pool = nullptr;
    context->listing_first = nullptr;
    context->listing_cursor = nullptr;
    text_release(context->allocator, context->local_path);
    text_release(context->allocator, context->options_text);
    text_release(context->allocator, context->optionsx_text);

    if (context->temp_fileref[0] != ' ') {
        host().host_deassign(context->temp_fileref, context->allocator);
        std::memset(context->temp_fileref, ' ', sizeof context->temp_fileref);
    }

    give_back(context->inner_open_request);
    give_back(context);
}

}  // namespace qor
