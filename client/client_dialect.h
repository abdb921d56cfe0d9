// What the module must know of the client program it drives: the words it
// prints and expects. The reply rules are the same for every client; only
// this table differs. Two clients are known: PuTTY's psftp (every program
// name but OpenSSH's) and OpenSSH's sftp (a program whose base name is
// "sftp"). Texts the module compares with replies are upper-cased, as the
// replies are when they are compared.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "assign/client_program.h"
#include "client/psftp_wildcards.h"

namespace qor {

// One command the module sends: its word with the blank after it, and
// whether a name beginning with "-" must follow "-- " (the client would
// read it as an option even inside quotes).
struct command_word {
    std::string_view text;
    bool dash_needs_end_of_options;
};

// Writes `text` as one word of the client's command line (at most `room`
// bytes); returns the length the word needs.
using word_writer = std::size_t (*)(std::string_view text, char* out, std::size_t room);
using wildcard_matcher = wildcard_result (*)(std::string_view pattern, std::string_view name);
using wildcard_test = bool (*)(std::string_view text);
using line_rule = bool (*)(std::string_view upper_line);

using text_list = std::span<const std::string_view>;

// How the client reports that a command failed, line by line.
struct refusal_texts {
    text_list reason_endings;     // a refusal: the line ends with one of them
    text_list missing_endings;    // ... one that says the file or directory is missing
    text_list error_line_starts;  // a line of the client's own that begins so
    text_list error_line_parts;   // ... or holds one of them
    line_rule echoes_names;       // lines that repeat the names of a command (never refusals)
    // The client says nothing but those lines when a command succeeds: any
    // other line of its own is a refusal, known words or not.
    bool silent_success;
};

// What the client says before its first prompt when the login cannot go on.
struct login_texts {
    text_list host_key_unknown;  // the server's key is not among the trusted ones
    text_list host_key_changed;  // the server's key differs from the trusted one
    text_list unknown_host;      // the host name does not resolve
    text_list closing_lines;     // lines that only say the connection ended (not its reason)
    std::string_view host_key_advice;  // the log line after an unknown host key: how to trust it
    text_list key_refusals;            // a line that begins so says why a key was not used
    // The line after host_key_advice: how to name the key in OPTIONS; empty
    // for a client that reads known_hosts (the ssh-keyscan line instead).
    std::string_view host_key_option_advice;
    // The client's last line when nothing at the address took the
    // connection (refused, timed out, no route): the server is gone, not
    // refusing the login.
    line_rule unreachable;
};

struct client_dialect {
    std::string_view name;          // the client as messages name it
    std::string_view upper_prompt;  // the prompt, upper-cased, exactly as it begins its line
    std::string_view terminator;    // what ends every command line
    // How the client answers the sync line sent after each command (a word
    // it does not know): the text between its prompt and the word, as the
    // answer's line begins (psftp names the unknown command; sftp's line
    // editor echoes the line, then it says "Invalid command.").
    std::string_view sync_lead;
    // The client's line editor lets the terminal echo a line typed while a
    // command runs: a sync line must never go out on its own then, only in
    // one write with a command (the login's first prompt is taken as it
    // looks, and the first command's sync line frames what follows), and
    // its answer counts only right after the prompt (the terminal's echo
    // never stands there).
    bool echoes_typeahead;

    // ---- the command line: PROGRAM OPTIONS OPTIONSX [fixed_options] [-b FILE] [end_of_options] [USER@]HOST
    std::string_view fixed_options;     // the module's own, after the user's (which win)
    // Written right before [USER@]HOST: the end of the options, so that the
    // destination is never read as one; empty when the client has no such
    // mark (psftp takes "--" for a host).
    std::string_view end_of_options;
    text_list refused_options;          // options refused in OPTIONS and OPTIONSX
    // The option that names a file holding the password, which takes the
    // place of a -pw on the command line; empty when the client has none.
    std::string_view password_file_option;
    std::string_view refused_advice;    // what to use instead

    // ---- commands
    command_word cd, mkdir, get, put, list;
    // How a name holding a line feed is told from lines shaped like entries
    // (line_feed_check.h): a pattern of the names that hold one, listed
    // before the listing (psftp), or a listing of one name per line with
    // the same arguments (sftp). One of them is empty.
    std::string_view line_feed_pattern;
    command_word short_list;
    // Sent once after the login when not empty: turns the progress meter off.
    std::string_view quiet_command;
    std::string_view quiet_done;  // its reply, upper-cased, when the meter is off
    // When not empty, the reply to cd does not tell where the client stands:
    // this command asks, and its reply line begins with where_lead.
    std::string_view where_command;
    std::string_view where_lead;
    std::string_view cd_lead;     // the cd reply line that tells where the client now stands
    std::string_view login_lead;  // the login line that tells where the client stands
    // The cd reply says the directory exists but may not be entered (the
    // reply line begins and ends so); empty when the client never says so.
    std::string_view cd_denied_start;
    std::string_view cd_denied_end;
    std::string_view mkdir_done_start;  // "MKDIR /abs: OK" lines repeat names
    std::string_view mkdir_done_end;

    // ---- the commands that put an upload's temporary file in place
    command_word remove, rename, chmod;
    line_rule remove_done;  // the reply line that says rm did it; null: silence says so
    line_rule chmod_done;   // the same for chmod
    // rename replaces an existing target in one step (OpenSSH's use of the
    // server's posix-rename); otherwise the target has to be removed first.
    bool rename_replaces;
    // A put that may not create its file says so in a line that begins and
    // ends so (upper-cased; an empty start matches every line).
    std::string_view put_denied_start;
    std::string_view put_denied_end;
    // A "get" of a remote name into a local name that can never be made
    // found the remote file: the line (upper-cased) that says so (the local
    // file could not be opened, or the remote one may not be read).
    line_rule get_found_remote;
    // rm, mv and chmod expand wildcards even inside quotes: the names given
    // to them get every wildcard escaped.
    bool names_globbed_in_quotes;

    // ---- quoting and wildcards
    word_writer quote_name;     // a name taken literally
    word_writer quote_pattern;  // an MGET pattern or LSFILE text, wildcards kept
    wildcard_matcher wildcard_match;
    wildcard_test has_wildcard;
    // A pattern that stands for one name alone, for clients whose "ls"
    // cannot list a plain file; null when the client lists it itself.
    word_writer exact_pattern;
    // Whether a byte may be sent inside a name (the client's line editor may
    // give a control byte a meaning of its own).
    bool (*sendable_byte)(unsigned char byte);
    // Whether a whole name may be sent: OpenSSH sftp's line editor reads
    // UTF-8 text only. Null: any name of sendable bytes.
    bool (*sendable_text)(std::string_view name);

    // ---- replies
    refusal_texts refusals;
    login_texts login;

    // ---- the listing
    std::string_view listing_header;   // the line before the listing ("LISTING DIRECTORY /abs")
    text_list listing_refusal_starts;  // refusals of "ls" beside the shared ones
    std::string_view unknown_links;    // the links field when the client does not know it
    // The client prints each name with the path "ls" was given in front of
    // it ("sub/x.txt" for "ls sub") and a "/" after a directory a pattern
    // matched.
    bool names_carry_argument;
    // The client's "ls" of a pattern asks the server about every name it
    // matches (one round trip each), its "ls" of a directory does not: an
    // MGET pattern is matched here against the directory's listing instead.
    bool pattern_listing_asks_each_name = false;

    // ---- downloads
    // Lines that say a download could not store its bytes on the local side
    // (the TEMP file could not be made or written: a full or failing disk).
    text_list local_failure_starts = {};
    // The client shows a byte that is no printable text as "\ooo" (octal),
    // so a listed name holding such a sequence may not be the name itself.
    bool shows_octal_escapes;
};

const client_dialect& psftp_dialect();
const client_dialect& openssh_dialect();

// The table of each kind of client.
const client_dialect& dialect_for(client_kind kind);

// The dialect of a client program (kind_of_program tells which).
const client_dialect& dialect_for_program(std::string_view program);

struct file_context;
struct fileref_record;

// The dialect of the record's client program (psftp's without a record).
const client_dialect& dialect_of(const fileref_record* record);
const client_dialect& dialect_of(const file_context* context);

}  // namespace qor
