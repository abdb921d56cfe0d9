// The refusal of unsendable_text.h.
#include "client/unsendable_text.h"

#include "assign/message_text.h"
#include "frame/host_services.h"

namespace qor {

status_code refuse_unsendable_text(const client_dialect& dialect, std::string_view name) {
    // A dialect without a sendable_text test accepts every name; otherwise that test alone
    // decides, and success sets no message.
    if (dialect.sendable_text == nullptr || dialect.sendable_text(name)) return status::success;
    message_text text;
    text.add("The name \"")
        .add_name(name)
        .add("\" is not UTF-8 text (or holds a C1 control character). OpenSSH's sftp reads commands through a line "
             "editor that drops such bytes or takes them for editing keys, so it would act on another name; no "
             "command naming it is sent. PuTTY's psftp (the default PATH=) reads such names.");
    // The explanation becomes the message argument that goes with status::failed, so the caller
    // reports why the name was refused instead of just failing.
    set_message_args({text_arg(text.view())});
    return status::failed;
}

}  // namespace qor
