// The dialect table of the client programs the module knows. Every text here
// was measured against the real client (docs/client-facts.md).
#include "client/client_dialect.h"

#include "client/openssh_quoting.h"
#include "client/openssh_wildcards.h"
#include "client/psftp_quoting.h"
#include "client/utf8_text.h"

namespace qor {

namespace {

bool starts(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// ---- psftp 0.78

constexpr std::string_view psftp_reason_endings[] = {": NO SUCH FILE OR DIRECTORY", ": PERMISSION DENIED", ": FAILURE"};
constexpr std::string_view psftp_missing_endings[] = {": NO SUCH FILE OR DIRECTORY"};
constexpr std::string_view psftp_error_starts[] = {"ERROR WHILE READING", "ERROR WHILE WRITING", "LOCAL: UNABLE TO OPEN",
                                                   "UNABLE TO OPEN"};
constexpr std::string_view psftp_error_parts[] = {": OPEN FOR READ:", ": OPEN FOR WRITE:", "CANNOT DOWNLOAD",
                                                  "CANONICALISE"};
constexpr std::string_view psftp_host_key_unknown[] = {"HOST KEY IS NOT CACHED"};
constexpr std::string_view psftp_unknown_host[] = {"HOST DOES NOT EXIST", "SSH_INIT: NAME OR SERVICE NOT KNOWN"};
constexpr std::string_view psftp_listing_refusals[] = {"MULTIPLE-LEVEL WILDCARDS ARE NOT SUPPORTED"};
constexpr std::string_view psftp_local_failures[] = {"LOCAL: UNABLE TO OPEN", "ERROR WHILE WRITING LOCAL FILE"};

// "remote:/abs => local:L" (get) and "local:L => remote:/abs" (put).
bool psftp_echoes_names(std::string_view upper_line) {
    if (upper_line.find(" => ") == std::string_view::npos) return false;
    if (starts(upper_line, "REMOTE:")) return true;
    return starts(upper_line, "LOCAL:") && upper_line.size() > 6 && upper_line[6] != ' ';
}

// "rm /abs: OK".
bool psftp_removed(std::string_view upper_line) { return starts(upper_line, "RM ") && upper_line.ends_with(": OK"); }

// The system's reasons for a connection that nothing took.
constexpr std::string_view unreachable_reasons[] = {"CONNECTION REFUSED", "CONNECTION TIMED OUT",
                                                    "NETWORK IS UNREACHABLE", "NO ROUTE TO HOST"};

bool is_unreachable_reason(std::string_view upper_text) {
    for (std::string_view reason : unreachable_reasons)
        if (upper_text == reason) return true;
    return false;
}

// "FATAL ERROR: Connection refused" (older psftp: "FATAL ERROR: Network
// error: Connection refused"), the whole line and nothing else, so that no
// text of the server's that psftp quotes in a fatal line reads as one.
bool psftp_unreachable(std::string_view upper_line) {
    constexpr std::string_view fatal = "FATAL ERROR: ";
    constexpr std::string_view network = "NETWORK ERROR: ";
    if (!starts(upper_line, fatal)) return false;
    upper_line.remove_prefix(fatal.size());
    if (starts(upper_line, network)) upper_line.remove_prefix(network.size());
    return is_unreachable_reason(upper_line);
}

// psftp: Unable to use key file "k" (unable to open file); OpenSSH: Warning:
// Identity file k not accessible: No such file or directory.
constexpr std::string_view psftp_key_refusals[] = {"UNABLE TO USE KEY FILE"};
constexpr std::string_view openssh_key_refusals[] = {"WARNING: IDENTITY FILE", "LOAD KEY "};

bool any_byte(unsigned char) { return true; }

// psftp opens the remote file first: "local: unable to open L", or
// "/abs: open for read: permission denied".
bool psftp_get_found_remote(std::string_view upper_line) {
    return starts(upper_line, "LOCAL: UNABLE TO OPEN") || upper_line.ends_with(": OPEN FOR READ: PERMISSION DENIED");
}

constexpr client_dialect psftp{
    .name = "PSFTP",
    .upper_prompt = "PSFTP> ",
    .terminator = psftp_line_end,
    .sync_lead = "psftp: unknown command \"",
    .echoes_typeahead = false,
    .fixed_options = "",
    .end_of_options = "",
    .refused_options = {},
    .password_file_option = "-pwfile",
    .refused_advice = "",
    .cd = {"cd ", false},
    .mkdir = {"mkdir ", false},
    .get = {"get ", true},
    .put = {"put ", true},
    .list = {"ls ", false},
    // Bytes 0x01-0x09 and 0x0b-0xff excluded: a line feed (or a NUL) is
    // left. The pseudo-terminal gives no control byte a meaning of its own.
    .line_feed_pattern = "*[^\x01-\x09\x0b-\xff]*",
    .short_list = {"", false},
    .quiet_command = "",
    .quiet_done = "",
    .where_command = "",
    .where_lead = "",
    .cd_lead = "Remote directory is now ",
    .login_lead = "Remote working directory is ",
    .cd_denied_start = "DIRECTORY ",
    .cd_denied_end = ": PERMISSION DENIED",
    .mkdir_done_start = "MKDIR ",
    .mkdir_done_end = ": OK",
    .remove = {"rm ", false},
    .rename = {"mv ", false},
    .chmod = {"chmod ", false},
    .remove_done = psftp_removed,
    // psftp prints "NAME: OLD -> NEW" for a change and nothing when the mode
    // stays as it is: only a refusal says chmod failed.
    .chmod_done = nullptr,
    .rename_replaces = false,
    .put_denied_start = "",
    .put_denied_end = ": OPEN FOR WRITE: PERMISSION DENIED",
    .get_found_remote = psftp_get_found_remote,
    .names_globbed_in_quotes = true,
    .quote_name = psftp_quote_word,
    .quote_pattern = psftp_quote_word,
    .wildcard_match = psftp_wildcard_match,
    .has_wildcard = psftp_has_wildcard,
    .exact_pattern = psftp_exact_pattern,
    .sendable_byte = any_byte,
    .sendable_text = nullptr,
    .refusals = {psftp_reason_endings, psftp_missing_endings, psftp_error_starts, psftp_error_parts,
                 psftp_echoes_names, false},
    .login = {psftp_host_key_unknown, {}, psftp_unknown_host, {},
              "ERROR: Use PuTTY outside QOR to add the host to the cache and try again.", psftp_key_refusals,
              "ERROR: Or name the server's key in OPTIONS: -hostkey SHA256:... with the fingerprint the server's "
              "administrator confirms (psftp shows the one it was offered).",
              psftp_unreachable},
    .listing_header = "LISTING DIRECTORY ",
    .listing_refusal_starts = psftp_listing_refusals,
    .unknown_links = "",
    .names_carry_argument = false,
    .local_failure_starts = psftp_local_failures,
    .shows_octal_escapes = false,
};

// ---- OpenSSH 9.2 sftp

// 'File "/abs" not found.' (get), 'Can't ls: "/abs" not found', 'remote open
// "/abs": Permission denied', 'download /abs/: not a regular file', 'remote
// mkdir "/abs": Failure', 'realpath /abs: No such file' (cd), 'Can't change
// directory: "/abs" is not a directory', and the SFTP protocol's other
// status words. sftp prints nothing else when a command succeeds, so any
// other line counts as a refusal as well (silent_success).
constexpr std::string_view openssh_reason_endings[] = {
    ": NO SUCH FILE OR DIRECTORY", ": NO SUCH FILE",     ": PERMISSION DENIED",     ": FAILURE",
    ": NOT A REGULAR FILE",        ": BAD MESSAGE",      ": NO CONNECTION",         ": CONNECTION LOST",
    ": OPERATION UNSUPPORTED",     ": UNKNOWN STATUS",   "\" NOT FOUND.",           "\" NOT FOUND",
    "\" IS NOT A DIRECTORY"};
constexpr std::string_view openssh_missing_endings[] = {": NO SUCH FILE OR DIRECTORY", ": NO SUCH FILE",
                                                        "\" NOT FOUND.", "\" NOT FOUND"};
constexpr std::string_view openssh_error_starts[] = {"CAN'T CHANGE DIRECTORY:", "CAN'T LS:"};
constexpr std::string_view openssh_host_key_unknown[] = {" HOST KEY IS KNOWN FOR "};
constexpr std::string_view openssh_host_key_changed[] = {"REMOTE HOST IDENTIFICATION HAS CHANGED"};
constexpr std::string_view openssh_unknown_host[] = {"COULD NOT RESOLVE HOSTNAME"};
constexpr std::string_view openssh_closing_lines[] = {"CONNECTION CLOSED", "CONNECTION CLOSED."};
constexpr std::string_view openssh_refused_options[] = {"-pw"};
// "ssh: connect to host H port P: Connection refused": ssh's own line for
// a connection nothing took (the host and port are the user's own).
bool openssh_unreachable(std::string_view upper_line) {
    if (!starts(upper_line, "SSH: CONNECT TO HOST ")) return false;
    const std::size_t colon = upper_line.rfind(": ");
    return is_unreachable_reason(upper_line.substr(colon + 2));
}

// 'open local "L": No space left on device', 'write local "L": ...', and the
// other steps of sftp's download on the local file.
constexpr std::string_view openssh_local_failures[] = {"OPEN LOCAL \"", "WRITE LOCAL \"", "LOCAL FTRUNCATE \"",
                                                       "LOCAL SYNC \"", "CLOSE LOCAL \""};

// "Fetching /abs to L", "Uploading L to /abs", "Removing /abs", "Changing
// mode on /abs", "Remote working directory: /abs".
bool openssh_echoes_names(std::string_view upper_line) {
    return starts(upper_line, "FETCHING ") || starts(upper_line, "UPLOADING ") || starts(upper_line, "REMOVING ") ||
           starts(upper_line, "CHANGING MODE ON ") || starts(upper_line, "REMOTE WORKING DIRECTORY: ");
}

// sftp finds the remote file before it opens the local one ('File "/abs"
// not found.' when it does not): 'open local "L": Not a directory', or
// 'remote open "/abs": Permission denied'.
bool openssh_get_found_remote(std::string_view upper_line) {
    return starts(upper_line, "OPEN LOCAL \"") ||
           (starts(upper_line, "REMOTE OPEN \"") && upper_line.ends_with("\": PERMISSION DENIED"));
}

constexpr client_dialect openssh{
    .name = "OpenSSH sftp",
    .upper_prompt = "SFTP> ",
    // sftp reads commands through its line editor: a CR LF would be a
    // command and an empty one, whose prompt would follow the reply.
    .terminator = openssh_line_end,
    .sync_lead = "",
    .echoes_typeahead = true,
    // The first of two -o settings of one keyword wins: the user's go first.
    .fixed_options = " -o StrictHostKeyChecking=yes -o BatchMode=yes",
    .end_of_options = " --",
    .refused_options = openssh_refused_options,
    .password_file_option = "",
    .refused_advice =
        ", psftp's password option: OpenSSH's sftp takes no password on its command line. Log in with a key "
        "(-i key) that the server accepts, or through an ssh agent.",
    .cd = {"cd ", true},
    .mkdir = {"mkdir ", true},
    .get = {"get ", true},
    .put = {"put ", true},
    .list = {"ls -la ", true},
    .line_feed_pattern = "",
    .short_list = {"ls -1a ", true},
    .quiet_command = "progress",
    .quiet_done = "PROGRESS METER DISABLED",
    .where_command = "pwd",
    .where_lead = "Remote working directory: ",
    .cd_lead = "",
    .login_lead = "",
    .cd_denied_start = "",
    .cd_denied_end = "",
    .mkdir_done_start = "",
    .mkdir_done_end = "",
    .remove = {"rm ", true},
    .rename = {"rename ", true},
    .chmod = {"chmod ", true},
    .remove_done = nullptr,
    .chmod_done = nullptr,
    .rename_replaces = true,
    .put_denied_start = "DEST OPEN \"",
    .put_denied_end = "\": PERMISSION DENIED",
    .get_found_remote = openssh_get_found_remote,
    .names_globbed_in_quotes = false,
    .quote_name = openssh_quote_word,
    .quote_pattern = openssh_quote_pattern,
    .wildcard_match = openssh_wildcard_match,
    .has_wildcard = psftp_has_wildcard,
    .exact_pattern = nullptr,
    .sendable_byte = openssh_sendable_byte,
    .sendable_text = is_line_editor_text,
    .refusals = {openssh_reason_endings, openssh_missing_endings, openssh_error_starts, {}, openssh_echoes_names,
                 true},
    .login = {openssh_host_key_unknown, openssh_host_key_changed, openssh_unknown_host, openssh_closing_lines,
              "ERROR: Add the host's key to the known_hosts file outside QOR and try again: log in once with ssh "
              "and compare the fingerprint it shows with the server's.",
              openssh_key_refusals, {}, openssh_unreachable},
    .listing_header = "",
    .listing_refusal_starts = {},
    .unknown_links = "?",
    .names_carry_argument = true,
    .pattern_listing_asks_each_name = true,
    .local_failure_starts = openssh_local_failures,
    .shows_octal_escapes = true,
};

}  // namespace

const client_dialect& psftp_dialect() { return psftp; }
const client_dialect& openssh_dialect() { return openssh; }

const client_dialect& dialect_for(client_kind kind) { return kind == client_kind::openssh ? openssh : psftp; }

const client_dialect& dialect_for_program(std::string_view program) { return dialect_for(kind_of_program(program)); }

}  // namespace qor
