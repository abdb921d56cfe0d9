/*
 * Reports the size of a remote file just before its download. It asks the client to list that one
 * name and passes the size, or -1, to the host's extension kernel. It does nothing when the kernel
 * lacks either entry or does not want the size.
 */
#include "file/download_size.h"

#include "client/list_remote_directory.h"
#include "frame/host_binding.h"
#include "frame/status_codes.h"

namespace qor {

status_code announce_download_size(file_context* context, text_piece remote) {
    extension_kernel* kernel = binding::extension_kernel;
    if (kernel == nullptr || kernel->download_size_wanted == nullptr || kernel->download_size == nullptr) {
        return status::success;
    }
    // A batch run has no prompt to frame a listing's reply by.
    if ((context->option_flags & option_batch) != 0 || kernel->download_size_wanted(kernel) != 1) {
        return status::success;
    }
    std::int64_t size = -1;
    const status_code status = remote_file_size(
        context, std::string_view(remote.text, static_cast<std::size_t>(remote.length > 0 ? remote.length : 0)),
        &size);
    // A failed size lookup still reaches the host as -1, while the lookup's own status goes back
    // to the caller.
    kernel->download_size(kernel, status == status::success ? size : -1);
    return status;
}

}  // namespace qor
