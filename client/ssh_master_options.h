// What OpenSSH's ssh is given to hold a connection that several sftp
// sessions share: sftp's options in ssh's form, and whether the user's own
// settings already choose how connections are shared. Pure units.
#pragma once

#include <cstdint>
#include <string_view>

namespace qor {

// A command line being composed in the launcher's word rules
// (client/command_words.h). Writes nothing past `room` bytes (the last kept
// for a NUL); `overflow` tells that something did not fit.
struct command_line_writer {
    char* buffer;
    std::int32_t room;
    std::int32_t length = 0;
    bool overflow = false;

    void raw(std::string_view text);
    // A blank, then the value as one word (in double quotes, inner ones doubled).
    void word(std::string_view value);
    // NUL-terminates; false when something did not fit.
    bool finish();
};

// Adds to `out` the ssh options that stand for sftp's options (OPTIONS,
// then OPTIONSX, in the launcher's word rules). False when the connection
// is not to be shared: a word whose ssh form is not certain, another ssh
// program or no ssh at all (-S, -D), or the user's own choice about
// sharing or local commands (-o ControlMaster, ControlPath, ControlPersist,
// LocalCommand, PermitLocalCommand).
bool add_ssh_options_of_sftp(std::string_view sftp_options, command_line_writer& out);

// Whether `ssh -G`'s report of the settings in force leaves sharing to the
// access method: ControlMaster no, no ControlPath, ControlPersist no (the
// user's ~/.ssh/config chose none of them).
bool settings_leave_sharing(std::string_view ssh_settings);

}  // namespace qor
