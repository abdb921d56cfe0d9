// Slot 8: what the host may know about an assigned or open fileref.
#include <cstring>

#include "frame/file_context.h"
#include "frame/fileref_registry.h"
#include "frame/slots.h"
#include "frame/status_codes.h"

namespace qor {
namespace {

// kind_of reports kind_directory only for a non-null record carrying the directory flag; a null
// record, and every other record, reports kind_file.
constexpr std::uint32_t kind_directory = 2;
constexpr std::uint32_t kind_file = 4;

std::uint32_t kind_of(const fileref_record* record) {
    return record != nullptr && (record->flags & record_directory) != 0 ? kind_directory : kind_file;
}

}  // namespace

// An open file's context takes precedence: its fields answer directly. Without one, the fileref is
// looked up by name and only the kind and path are filled. The engine name is written first, so it
// is set even when the lookup fails.
status_code file_information(file_context* context, char name[8], host_allocator* allocator, void* /*unused_a*/,
                             void* /*unused_b*/, file_information_record* info) {
    std::memcpy(info->engine_name, "SFTP    ", 8);
    if (context != nullptr) {
        // kind_bits is ORed into, so bits the host already set in the record are kept.
        info->kind_bits |= kind_of(context->record);
        info->path = context->path_copy;
        info->path_length = context->path_copy_length;
        info->record_length = context->lrecl_inner;
        std::memset(info->reserved_32, 0, sizeof info->reserved_32);
        // A record format with the fixed bit reports 8; every other format, variable and stream
        // included, reports 32.
        info->record_format = (context->record_format & recfm_fixed) != 0 ? 8 : 32;
        return status::success;
    }
    fileref_record* record = nullptr;
    const status_code status = find_fileref_record(name, allocator, &record, nullptr);
    // On a failed lookup only the engine name has been written, and the lookup's status is passed
    // back.
    if (status != status::success) return status;
    info->kind_bits |= kind_of(record);
    info->path = record->path;
    info->path_length = record->path_length;
    return status::success;
}

}  // namespace qor
