// The client commands an upload uses besides "put": rm, mv (sftp: rename),
// chmod and an ls of one file, in the words of the client's dialect. Each sends one command through send_command (names quoted,
// wildcards escaped where the client would expand them) and reads what the
// client answered.
#pragma once

#include <cstdint>
#include <string_view>

#include "file/remote_names.h"
#include "frame/file_context.h"

namespace qor {

// What the client said about one command.
enum class remote_answer {
    done,     // it did it
    missing,  // "no such file or directory"
    exists,   // psftp's mv: the target exists and the server does not replace it ("failure")
    denied,   // "permission denied"
    refused,  // any other refusal (its words are in the reply)
};

// Each returns 0 when the client answered (the answer tells what it said),
// else the failure of the send or of the wait, with a catalog text naming
// `subject` attached: the session is then in doubt and no further command
// should be sent.

// rm of exactly `path`.
status_code remove_remote(file_context* context, std::string_view path, text_piece subject, remote_answer* answer);

// mv `from` `to` (a replacing rename where the client has one). `landed`
// receives the path the client says the file now has (psftp names it
// absolute, also when the target exists); when the target exists, `target`
// receives the path the client tried (symbolic links resolved); either is
// empty when the reply does not show it.
status_code rename_remote(file_context* context, std::string_view from, std::string_view to, text_piece subject,
                          remote_answer* answer, remote_name* landed, remote_name* target);

// The permission bits of `path` as a listing shows them, and its type letter
// ('-' a file, 'l' a link psftp lists as itself, 'd' ...) into `type` when
// given; *known is false when the listing does not show the name, and
// `type` then 0 when nothing is there, '?' when the client could not be
// asked or refused the listing.
status_code read_remote_mode(file_context* context, std::string_view path, text_piece subject, std::uint32_t* mode,
                             bool* known, char* type = nullptr);

// The permission bits the host's user gives a new file (the host's
// option_new_file_mode); 0600 when the host cannot tell.
std::uint32_t new_file_mode();

// chmod `mode` `path`.
status_code set_remote_mode(file_context* context, std::string_view path, std::uint32_t mode, text_piece subject,
                            remote_answer* answer);

}  // namespace qor
