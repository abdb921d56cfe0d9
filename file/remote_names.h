// Remote names the upload makes, and names as the client's rm, mv, chmod
// and ls must be given them: psftp's expand "*", "?", "[" and "]" even
// inside quotes, and take a backslash as an escape.
#pragma once

#include <cstdint>
#include <string_view>

#include "assign/text_helpers.h"
#include "client/client_dialect.h"

namespace qor {

// A name built here, in a buffer of its own; empty when it did not fit.
struct remote_name {
    static constexpr std::int32_t capacity = 4096;
    char text[capacity];
    std::int32_t length = 0;

    text_piece piece() const { return {text, length}; }
    std::string_view view() const { return {text, static_cast<std::size_t>(length)}; }
};

// The last name of a remote path (what follows its last "/").
std::string_view last_path_name(std::string_view path);

// The longest name a server's file system takes (NAME_MAX), and what the
// temporary name adds to the remote one: without and with its writer's
// stamp.
inline constexpr std::size_t longest_remote_name = 255;
inline constexpr std::size_t upload_name_extra = 12;
inline constexpr std::size_t upload_random_letters = 6;

// The temporary name an upload of `remote` goes to first: ".NAME.qor-",
// six letters or digits, then the writer's stamp when there is one and the
// name leaves room for it, in the same remote directory. `seed` makes the
// six differ between uploads (the TEMP file's path, which is unique).
bool make_upload_name(std::string_view remote, std::string_view seed, const void* salt, std::string_view stamp,
                      remote_name* out);

// `path` as rm, mv and chmod of the dialect must be given it to act on
// exactly this one name: every wildcard character and backslash escaped
// where they expand wildcards inside quotes (psftp), as it is elsewhere.
bool name_for_command(const client_dialect& dialect, std::string_view path, remote_name* out);

// A pattern that the dialect's ls lists as exactly `path` and nothing else.
// psftp's ls of a plain file name fails: the last name as
// psftp_exact_pattern writes it, the directory part as it is (psftp takes it
// literally); false when the directory part holds a wildcard character. A
// client that lists a plain file itself gets the path. False when it does
// not fit.
bool exact_listing_pattern(const client_dialect& dialect, std::string_view path, remote_name* out);

}  // namespace qor
