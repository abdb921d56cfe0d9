// Composing, sending and awaiting "get" and "put".
#include "file/transfer_command.h"

#include "client/await_reply.h"
#include "client/client_dialect.h"
#include "client/send_command.h"
#include "frame/catalog_numbers.h"
#include "frame/host_services.h"
#include "frame/status_codes.h"

namespace qor {

namespace {

bool looks_like_option(text_piece name) { return name.length > 0 && name.text != nullptr && name.text[0] == '-'; }

}  // namespace

status_code run_transfer(file_context* context, transfer_verb verb, text_piece source, text_piece target,
                         text_piece subject, bool* sent) {
    if (sent != nullptr) *sent = false;
    const client_dialect& dialect = dialect_of(context);
    const command_word& word = verb == transfer_verb::get ? dialect.get : dialect.put;
    // The client reads a leading "-" word as an option, quoted or not; "--"
    // ends its options, so both names after it are taken as names.
    const bool dash = looks_like_option(source) || looks_like_option(target);
    status_code status = send_command(context,
                                      {qor::verb(word), literal(dash ? "-- " : "", dash ? 3 : 0),
                                       quoted_name(source.text, source.length), literal(" ", 1),
                                       quoted_name(target.text, target.length)},
                                      subject);
    if (status != status::success) return status;
    if (sent != nullptr) *sent = true;

    // Only the client's next prompt says the transfer is over: the line it
    // prints when the transfer starts comes while the file is still growing.
    // A client that ran a batch and ended said no such word, whatever its
    // exit status.
    bool client_ended = false;
    const status_code awaited = await_reply(context, reply_stage::command, &client_ended);
    context->last_status = awaited;
    if (awaited == status::success && client_ended) {
        log_line("ERROR: The SFTP client ended without reporting the transfer complete.");
        return attach_catalog_text(catalog::request_failed, text_arg(subject.text, subject.length));
    }
    return judge_reply(awaited, subject.text, subject.length);
}

}  // namespace qor
