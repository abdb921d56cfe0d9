// Slot 28: can a member of an open directory be opened for input?
#include "frame/host_services.h"
#include "frame/slots.h"
#include "frame/file_context.h"

namespace qor {

// Opens the member (downloading it), waits, and closes it again as slot 21
// closes an input open. Any failure of the open is answered with 4102 and the
// member's name as message arguments.
status_code check_member(directory_handle* handle, const char* name, std::int32_t length, const char* extension) {
    open_request request{};
    request.open_flags = open_input;
    file_context* context = nullptr;
    status_code opened = open_member(&context, handle, name, length, extension, &request);
    if (opened != status::success) {
        const std::int32_t shown = length > 0 && name != nullptr ? length : 0;
        set_message_args({integer_arg(&shown), text_arg(name, shown)});
        return status::not_found;
    }
    if (context->wait_milliseconds > 0) sleep_milliseconds(context->wait_milliseconds);
    close_file(context, close_keeps_output, nullptr, nullptr);
    return status::success;
}

}  // namespace qor
