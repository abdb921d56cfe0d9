/*
 * Checks the server after a chmod, rm or mv whose answer was lost: it opens a fresh client
 * session, lists the temporary name, and then lists the target. It picks one of six log messages
 * from the two findings and the step. Only a lost rename, with the temporary gone and the target
 * present, counts as success. Every other outcome returns `request_failed`, naming the failure
 * subject.
 */
#include "file/replace_in_doubt.h"

#include "assign/message_text.h"
#include "client/client_command_line.h"
#include "client/client_session.h"
#include "file/failure_subject.h"
#include "file/remote_commands.h"
#include "frame/catalog_numbers.h"
#include "frame/host_services.h"

namespace qor {

namespace {

// `unknown` means the listing itself could not be done, not that the name is absent.
enum class found { yes, no, unknown };

found look_for(file_context* context, std::string_view path) {
    std::uint32_t mode = 0;
    bool known = false;
    // Any failing status counts as unknown. Otherwise the `known` flag alone decides, since no
    // type letter is asked for.
    if (read_remote_mode(context, path, failure_subject(context), &mode, &known) != status::success) {
        return found::unknown;
    }
    return known ? found::yes : found::no;
}

void report(const char* lead, std::string_view temporary, std::string_view target, const char* middle,
            const char* tail) {
    message_text text;
    // The target is named before the temporary, in the opposite order from the parameters.
    text.add(lead).add_name(target).add(middle).add_name(temporary).add(tail);
    log_line("%s", {text_arg(text.view())});
}

status_code failed(const file_context* context) {
    const text_piece subject = failure_subject(context);
    return attach_catalog_text(catalog::request_failed, text_arg(subject.text, subject.length));
}

}  // namespace

status_code report_replace_in_doubt(file_context* context, std::string_view temporary, std::string_view target,
                                    replace_step step) {
    found old_name = found::unknown;
    found new_data = found::unknown;
    // The command line and a session must both be ready before listing. If either fails, both
    // findings stay unknown and the last branch reports.
    if (compose_client_command_line(context) == status::success &&
        ensure_client_session(context, context->allocator) == status::success) {
        new_data = look_for(context, temporary);
        // The target is listed only after the temporary's listing worked, so any unknown ends in
        // the final branch.
        if (new_data != found::unknown) old_name = look_for(context, target);
    }
    // Each message names both files and never advises removing either:
    // one of them may hold the only copy of the data.
    if (new_data == found::yes && old_name == found::yes) {
        report("WARNING: The SFTP session ended before the server answered a step of the replace of \"", temporary,
               target, "\"; a new session found that file unchanged, and the complete new data in \"", "\".");
    } else if (new_data == found::yes && old_name == found::no) {
        report("ERROR: The SFTP session ended before the server answered a step of the replace of \"", temporary,
               target, "\"; a new session found no file of that name, and the complete new data in \"",
               "\": give that file the name.");
    } else if (new_data == found::no && old_name == found::yes && step == replace_step::rename) {
        report("NOTE: The SFTP session ended before the server answered the last step of the replace of \"",
               temporary, target, "\"; a new session found the new data in place (\"", "\" is gone).");
        return status::success;
    } else if (new_data == found::no && old_name == found::yes) {
        report("ERROR: The SFTP session ended before the server answered a step of the replace of \"", temporary,
               target, "\"; a new session found that file, but not the new data's \"",
               "\": whether the file holds the old or the new data is unknown.");
    } else if (new_data == found::no && old_name == found::no) {
        report("ERROR: The SFTP session ended before the server answered a step of the replace of \"", temporary,
               target, "\"; a new session found neither that file nor the new data's \"", "\".");
    } else {
        report("ERROR: The SFTP session ended before the server answered a step of the replace of \"", temporary,
               target, "\", and no new session could look: the old file may be gone, and the new data may be "
               "only in \"",
               "\". Look at both names before removing either.");
    }
    return failed(context);
}

}  // namespace qor
