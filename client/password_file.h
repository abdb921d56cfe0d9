// psftp takes a password with -pw on its command line, where every local
// user sees it (ps, /proc/PID/cmdline) for the whole session. A launch
// moves such a password into a file of the host's private TEMP directory and
// gives psftp "-pwfile FILE" instead; the file goes as soon as the login is
// over, whatever its outcome. How a client takes a password is its
// dialect's: OpenSSH's sftp takes none (a -pw is refused before a launch).
#pragma once

#include "frame/file_context.h"

namespace qor {

class login_password_file {
public:
    explicit login_password_file(file_context* context) : context_(context) {}
    ~login_password_file() { remove(); }
    login_password_file(const login_password_file&) = delete;
    login_password_file& operator=(const login_password_file&) = delete;

    // Rewrites the context's command line: the first "-pw VALUE" becomes
    // -pwfile "PATH" of a new file holding the last VALUE given, and any
    // further "-pw VALUE" goes. A command line without -pw, or of a client
    // with no password file option, is left as it is.
    // 0, or a failure with its message (then nothing is left behind).
    status_code take_password();
    // Deassigns the TEMP fileref, and so removes the file; idempotent.
    void remove();

private:
    file_context* context_;
    char temp_fileref_[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    bool assigned_ = false;
};

}  // namespace qor
