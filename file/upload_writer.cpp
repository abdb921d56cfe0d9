/*
 * Asks the host's extension kernel for this run's writer stamp and whether an earlier stamp's
 * writer has ended; with no kernel or no such entry, both answer "none" or false.
 */
#include "file/upload_writer.h"

#include "frame/host_binding.h"

namespace qor {

upload_writer_stamp this_upload_writer() {
    upload_writer_stamp stamp;
    extension_kernel* kernel = binding::extension_kernel;
    if (kernel == nullptr || kernel->writer_stamp == nullptr) return stamp;
    const std::int32_t length = kernel->writer_stamp(kernel, stamp.text, writer_stamp_length);
    // A wrong length or any byte outside a-z and 0-9 leaves length 0, meaning no stamp.
    if (length != writer_stamp_length) return stamp;
    for (char byte : std::string_view(stamp.text, sizeof stamp.text)) {
        if (!is_stamp_letter(byte)) return stamp;
    }
    stamp.length = length;
    return stamp;
}

bool upload_writer_gone(std::string_view stamp) {
    extension_kernel* kernel = binding::extension_kernel;
    if (kernel == nullptr || kernel->writer_gone == nullptr || stamp.size() != writer_stamp_length) return false;
    // Only an answer of exactly 1 counts as ended.
    return kernel->writer_gone(kernel, stamp.data(), static_cast<std::int32_t>(stamp.size())) == 1;
}

}  // namespace qor
