// The upload of an output open at its close. The records go to a temporary
// name beside the remote file first, and take the file's name only once the
// client has reported the transfer complete: a session that dies mid-upload
// (server gone, Ctrl-C, disk full) never costs the old file.
#include "file/upload.h"

#include "client/client_dialect.h"
#include "assign/message_text.h"
#include "client/reply_buffer.h"
#include "client/reply_classification.h"
#include "client/reply_lines.h"
#include "client/secret_mask.h"
#include "file/failure_subject.h"
#include "file/remote_commands.h"
#include "file/remote_names.h"
#include "file/replace_in_doubt.h"
#include "file/upload_leftovers.h"
#include "file/upload_writer.h"
#include "file/transfer_command.h"
#include "frame/catalog_numbers.h"
#include "frame/host_services.h"

namespace qor {

namespace {

text_piece remote_of(const file_context* context) { return {context->file_name_copy, context->file_name_copy_length}; }

std::string_view view_of(text_piece piece) {
    return piece.text != nullptr && piece.length > 0 ? std::string_view(piece.text, static_cast<std::size_t>(piece.length))
                                                      : std::string_view();
}

status_code upload_failed(const file_context* context) {
    const text_piece subject = failure_subject(context);
    return attach_catalog_text(catalog::request_failed, text_arg(subject.text, subject.length));
}

// One line of the module's own about a remote name.
void report(const char* lead, std::string_view name, const char* tail) {
    message_text text;
    text.add(lead).add_name(name).add(tail);
    log_line("%s", {text_arg(text.view())});
}

// The session can no longer be trusted with a command: whatever went to the
// temporary name stays there.
void report_leftover(std::string_view temporary) {
    report("WARNING: The upload did not finish; a partial copy may remain on the server as \"", temporary,
           "\". The remote file itself was not changed.");
}

// Removes the temporary file after a refusal; names it when it stays.
void discard_temporary(file_context* context, std::string_view temporary) {
    remote_answer answer = remote_answer::refused;
    const status_code status = remove_remote(context, temporary, failure_subject(context), &answer);
    if (status == status::success && (answer == remote_answer::done || answer == remote_answer::missing)) return;
    report("WARNING: The temporary file \"", temporary, "\" of the failed upload could not be removed.");
}

// The client could not create the temporary name (the account may write the
// file, not its directory).
bool creation_refused(const file_context* context) {
    const client_dialect& dialect = dialect_of(context);
    return for_each_line(reply_upper(context), [&](std::string_view line) {
        return !is_transfer_line(dialect, line) && starts_with(line, dialect.put_denied_start) &&
               ends_with(line, dialect.put_denied_end);
    });
}

// The client's line that a transfer started: the file was opened.
bool transfer_began(const file_context* context) {
    const client_dialect& dialect = dialect_of(context);
    return for_each_line(reply_upper(context), [&](std::string_view line) { return is_transfer_line(dialect, line); });
}

void note_refusal(const file_context* context) {
    const std::string_view words = refusal_words(context);
    if (!words.empty()) note_client_words(context, "The SFTP client answered: ", words);
}

// The put straight to the remote name, as the only way left.
status_code upload_directly(file_context* context) {
    const status_code status = run_transfer(context, transfer_verb::put,
                                            {context->local_path, context->local_path_length}, remote_of(context),
                                            failure_subject(context));
    if (status != status::success) return status;
    if (upload_refused(context)) return upload_failed(context);
    return status::success;
}

// The temporary file (0600, as the host's TEMP file) takes its final
// permission bits before it takes the name: those of the file at the name,
// or the usual mode of a new file when nothing is there. A name that lists
// as something else (a link psftp shows as itself), or a listing that could
// not tell, leaves it at 0600 (until the file a link leads to is known). *from_file tells whether the bits came
// from a file at the name. A lost answer leaves the session in doubt.
status_code give_final_mode(file_context* context, std::string_view temporary, std::string_view target,
                            bool* from_file) {
    const text_piece remote = failure_subject(context);
    *from_file = false;
    std::uint32_t mode = 0;
    bool known = false;
    char type = 0;
    status_code status = read_remote_mode(context, target, remote, &mode, &known, &type);
    if (status != status::success) return report_replace_in_doubt(context, temporary, target, replace_step::mode);
    // Unknown, or not a file: 0600 stays, the safe side.
    if (known ? type != '-' : type != 0) return status::success;
    if (known) {
        *from_file = true;
    } else {
        mode = new_file_mode();
        if (mode == 0600) return status::success;
    }
    remote_answer answer = remote_answer::refused;
    status = set_remote_mode(context, temporary, mode, remote, &answer);
    if (status != status::success) return report_replace_in_doubt(context, temporary, target, replace_step::mode);
    if (answer != remote_answer::done) {
        report("NOTE: The permission bits of \"", target, "\" could not be given to its new content.");
    }
    return status::success;
}

// The old file may not be removed or replaced (another user's file in a
// sticky directory) yet may be writable: the put goes to the name itself,
// as the only way left.
status_code write_in_place(file_context* context, std::string_view temporary, std::string_view target) {
    note_refusal(context);
    discard_temporary(context, temporary);
    report("NOTE: The old file \"", target,
           "\" may be written but not replaced; it is written in place, and an interrupted upload would leave it "
           "incomplete.");
    return upload_directly(context);
}

// The target exists and the server's rename does not replace it: the
// temporary file takes the old file's permission bits, the old file is
// removed and the temporary one renamed.
status_code replace_existing(file_context* context, std::string_view temporary, std::string_view target,
                             bool mode_given) {
    const text_piece remote = failure_subject(context);
    status_code status = status::success;
    if (!mode_given) {
        bool from_file = false;
        status = give_final_mode(context, temporary, target, &from_file);
        if (status != status::success) return status;
    }
    remote_answer answer = remote_answer::refused;
    status = remove_remote(context, target, remote, &answer);
    if (status != status::success) return report_replace_in_doubt(context, temporary, target, replace_step::remove);
    if (answer == remote_answer::denied) return write_in_place(context, temporary, target);
    if (answer != remote_answer::done && answer != remote_answer::missing) {
        note_refusal(context);
        discard_temporary(context, temporary);
        return upload_failed(context);
    }

    remote_name landed;
    remote_name tried;
    status = rename_remote(context, temporary, target, remote, &answer, &landed, &tried);
    if (status != status::success) return report_replace_in_doubt(context, temporary, target, replace_step::rename);
    if (answer == remote_answer::done) return status::success;
    note_refusal(context);
    report("ERROR: The old remote file was removed, but the data written could not take its name; it is kept on "
           "the server as \"",
           temporary, "\".");
    return upload_failed(context);
}

// A client whose rename replaces the target puts the file in place in one
// step: the name always names a whole file, old or new. (sftp's ls follows
// links, and its rename replaces a symbolic link at the name itself.)
status_code replace_in_one_step(file_context* context, const remote_name& temporary) {
    const std::string_view remote = view_of(remote_of(context));
    bool from_file = false;
    status_code status = give_final_mode(context, temporary.view(), remote, &from_file);
    if (status != status::success) return status;
    remote_answer answer = remote_answer::refused;
    remote_name landed;
    remote_name target;
    status =
        rename_remote(context, temporary.view(), remote, failure_subject(context), &answer, &landed, &target);
    if (status != status::success) {
        return report_replace_in_doubt(context, temporary.view(), remote, replace_step::rename);
    }
    if (answer == remote_answer::done) return status::success;
    if (answer == remote_answer::denied) return write_in_place(context, temporary.view(), remote);
    // A server that cannot replace, or a directory at the name: the old
    // file goes first, as with a client whose rename never replaces.
    if (answer == remote_answer::exists) return replace_existing(context, temporary.view(), target.view(), from_file);
    note_refusal(context);
    discard_temporary(context, temporary.view());
    return upload_failed(context);
}

bool same_directory(std::string_view one, std::string_view other) {
    return one.substr(0, one.size() - last_path_name(one).size()) ==
           other.substr(0, other.size() - last_path_name(other).size());
}

// The name is a link to a file in another directory, perhaps on another
// file system: the temporary file moves beside that file first (or, where
// it cannot, the data is put there again), so that the last rename never
// crosses file systems and the old file is removed only when it will.
status_code replace_beside_target(file_context* context, std::string_view temporary, std::string_view target) {
    const text_piece subject = failure_subject(context);
    const std::string_view seed(context->local_path, static_cast<std::size_t>(context->local_path_length));
    remote_name beside;
    if (last_path_name(target).size() + upload_name_extra > longest_remote_name ||
        !make_upload_name(target, seed, context, this_upload_writer().view(), &beside)) {
        discard_temporary(context, temporary);
        report("ERROR: No temporary file may be made beside \"", target, "\", the file the remote name leads to.");
        return upload_failed(context);
    }
    remote_answer answer = remote_answer::refused;
    remote_name landed;
    remote_name tried;
    status_code status = rename_remote(context, temporary, beside.view(), subject, &answer, &landed, &tried);
    if (status != status::success) return report_replace_in_doubt(context, temporary, target, replace_step::mode);
    if (answer == remote_answer::done) return replace_existing(context, beside.view(), target, false);

    discard_temporary(context, temporary);
    bool sent = false;
    status = run_transfer(context, transfer_verb::put, {context->local_path, context->local_path_length},
                          beside.piece(), subject, &sent);
    if (status != status::success) {
        if (sent) report_leftover(beside.view());
        return status;
    }
    if (upload_refused(context)) {
        if (transfer_began(context)) discard_temporary(context, beside.view());
        return upload_failed(context);
    }
    return replace_existing(context, beside.view(), target, false);
}

// Gives the uploaded temporary file the remote name.
status_code move_into_place(file_context* context, const remote_name& temporary) {
    if (dialect_of(context).rename_replaces) return replace_in_one_step(context, temporary);
    const text_piece remote = remote_of(context);
    bool from_file = false;
    status_code status = give_final_mode(context, temporary.view(), view_of(remote), &from_file);
    if (status != status::success) return status;
    remote_answer answer = remote_answer::refused;
    remote_name landed;
    remote_name target;
    status = rename_remote(context, temporary.view(), view_of(remote), failure_subject(context), &answer, &landed,
                           &target);
    if (status != status::success) {
        return report_replace_in_doubt(context, temporary.view(), view_of(remote), replace_step::rename);
    }
    switch (answer) {
        case remote_answer::done: {
            // A remote name that is a directory takes the file in, under its
            // temporary name.
            const std::string_view temporary_name = last_path_name(temporary.view());
            const std::string_view where = landed.view();
            if (!ends_with(where, temporary_name) || where.size() == temporary_name.size() ||
                where[where.size() - temporary_name.size() - 1] != '/') {
                return status::success;
            }
            report("ERROR: The remote name \"", view_of(remote), "\" is a directory.");
            discard_temporary(context, where);
            return upload_failed(context);
        }
        case remote_answer::exists: {
            // psftp names the file the name leads to, links resolved, and
            // where the temporary file is.
            const std::string_view resolved = target.length > 0 ? target.view() : view_of(remote);
            if (landed.length > 0 && !same_directory(landed.view(), resolved)) {
                return replace_beside_target(context, temporary.view(), resolved);
            }
            return replace_existing(context, temporary.view(), resolved, from_file);
        }
        default:
            note_refusal(context);
            discard_temporary(context, temporary.view());
            return upload_failed(context);
    }
}

}  // namespace

status_code upload(file_context* context) {
    const text_piece remote = remote_of(context);
    remote_name temporary;
    const std::string_view seed(context->local_path, static_cast<std::size_t>(context->local_path_length));
    if (remote.length <= 0) return upload_directly(context);
    if (last_path_name(view_of(remote)).size() + upload_name_extra > longest_remote_name) {
        report("NOTE: The name \"", view_of(remote),
               "\" leaves no room for a temporary name beside it; it is written directly, and an interrupted "
               "upload would leave it incomplete.");
        return upload_directly(context);
    }
    if (!make_upload_name(view_of(remote), seed, context, this_upload_writer().view(), &temporary)) {
        return upload_directly(context);
    }

    bool sent = false;
    const status_code status = run_transfer(context, transfer_verb::put,
                                            {context->local_path, context->local_path_length}, temporary.piece(),
                                            failure_subject(context), &sent);
    if (status != status::success) {
        if (sent) report_leftover(temporary.view());
        return status;
    }
    if (creation_refused(context)) {
        report("NOTE: No temporary file may be made beside \"", view_of(remote),
               "\"; it is written directly, and an interrupted upload would leave it incomplete.");
        return upload_directly(context);
    }
    if (upload_refused(context)) {
        // A put refused before its transfer began made no file.
        if (transfer_began(context)) discard_temporary(context, temporary.view());
        return upload_failed(context);
    }
    const status_code moved = move_into_place(context, temporary);
    if (moved != status::success) return moved;
    // The new data is in place whatever this finds.
    const status_code looked = tidy_upload_leftovers(context, view_of(remote), last_path_name(temporary.view()));
    (void)looked;
    return status::success;
}

}  // namespace qor
