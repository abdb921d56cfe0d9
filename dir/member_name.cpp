// The remote name a member open uses with "get" and "put".
#include "dir/member_name.h"

#include <cstring>

#include "assign/text_helpers.h"
#include "dir/directory_handle.h"
#include "frame/host_services.h"

namespace qor {
namespace {

// FILEEXT undoes the split of slot 25: a name handed out without its
// extension gets it back.
bool takes_extension(const file_context* context, const char* name, std::int32_t length, const char* extension) {
    if ((context->option_flags & option_fileext) == 0 || extension == nullptr) return false;
    return find_byte(name, length, '.') <= 0;
}

}  // namespace

status_code make_member_name(file_context* context, const char* name, std::int32_t length, const char* extension) {
    if (!takes_extension(context, name, length, extension)) {
        if (length == 0) return status::success;
        context->file_name_copy = text_copy(context->allocator, name, length);
        if (context->file_name_copy == nullptr) return status::no_memory;
        context->file_name_copy_length = length;
        return status::success;
    }

    // The field is blank padded; a NUL ends it too (it could never be sent).
    std::int32_t extension_length = 0;
    while (extension_length < extension_field_size && extension[extension_length] != ' ' &&
           extension[extension_length] != '\0')
        ++extension_length;
    const std::int32_t total = length + 1 + extension_length;
    char* joined = text_alloc(context->allocator, std::int64_t{total} + 1);
    if (joined == nullptr) return status::no_memory;
    if (length > 0) std::memcpy(joined, name, static_cast<std::size_t>(length));
    joined[length] = '.';
    if (extension_length > 0)
        std::memcpy(joined + length + 1, extension, static_cast<std::size_t>(extension_length));
    joined[total] = '\0';
    context->file_name_copy = joined;
    context->file_name_copy_length = total;
    return status::success;
}

}  // namespace qor
