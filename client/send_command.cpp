// Writing one command line to the client.
#include "client/send_command.h"

#include <cstring>
#include <string_view>

#include "client/launch_client.h"
#include "assign/message_text.h"
#include "client/client_dialect.h"
#include "client/secret_mask.h"
#include "client/reply_lines.h"
#include "client/sync_line.h"
#include "client/unsendable_text.h"
#include "frame/fileref_record.h"
#include "frame/host_services.h"
#include "frame/catalog_numbers.h"

namespace qor {

namespace {

// Names come from users and from remote listings: a line end would end the
// command early and start another, a NUL would cut it.
bool holds_line_break(const command_piece& piece) {
    for (std::int32_t i = 0; i < piece.length; ++i) {
        char byte = piece.text[i];
        if (byte == '\r' || byte == '\n' || byte == '\0') return true;
    }
    return false;
}

// A byte the client's line editor would take for one of its keys.
bool holds_unsendable(const client_dialect& dialect, const command_piece& piece) {
    for (std::int32_t i = 0; i < piece.length; ++i) {
        if (!dialect.sendable_byte(static_cast<unsigned char>(piece.text[i]))) return true;
    }
    return false;
}

class command_writer {
public:
    command_writer(char* buffer, const client_dialect& dialect) : buffer_(buffer), dialect_(dialect) {}
    void put(const char* bytes, std::int32_t length) {
        if (length <= 0) return;
        if (length_ + static_cast<std::int64_t>(length) > room) {
            overflow_ = true;
            length_ += length;
            return;
        }
        std::memcpy(buffer_ + length_, bytes, length);
        length_ += length;
    }
    // A name or a pattern as one word of the client's command line.
    void put_word(std::string_view name, piece_kind kind) {
        const std::int64_t left = length_ < room ? room - length_ : 0;
        const word_writer write = kind == piece_kind::pattern ? dialect_.quote_pattern : dialect_.quote_name;
        const std::size_t needed = write(name, buffer_ + length_, static_cast<std::size_t>(left));
        if (static_cast<std::int64_t>(needed) > left) overflow_ = true;
        length_ += static_cast<std::int64_t>(needed);
    }
    bool overflow() const { return overflow_; }
    std::int64_t length() const { return length_; }

    static constexpr std::int64_t room = command_buffer_size - 1;  // a NUL follows the command

private:
    char* buffer_;
    const client_dialect& dialect_;
    std::int64_t length_ = 0;
    bool overflow_ = false;
};

status_code refuse_name(const command_piece& piece, const char* what) {
    message_text text;
    text.add("The name \"").add_name(std::string_view(piece.text, piece.length)).add("\" holds ").add(what).add(
        "; no command naming it is sent to the SFTP client.");
    set_message_args({text_arg(text.view())});
    return status::failed;
}

// No word of the client's command line stands for the empty name: written
// as "" it would name the file '"'.
status_code refuse_empty_name() {
    set_message_args({text_arg("An empty name cannot be sent to the SFTP client; no command is sent.")});
    return status::failed;
}

status_code refuse_length(std::int64_t length) {
    message_text text;
    text.add("A command of ")
        .add(length)
        .add(" bytes does not fit the ")
        .add(std::int64_t{command_buffer_size})
        .add("-byte command buffer; it is not sent to the SFTP client.");
    set_message_args({text_arg(text.view())});
    return status::failed;
}

// Output that arrived after the last reply was over belongs to no command:
// read as the next command's answer it would shift every reply after it.
// The session is ended, as after a reply that did not finish.
status_code refuse_unread_output(file_context* context, std::string_view unread, std::string_view command,
                                 text_piece subject) {
    end_session_out_of_step(context);
    const std::string_view spoken = last_spoken_line(unread);
    char shown[1024];
    const std::int32_t shown_length = mask_secrets(context, spoken.substr(0, 480), shown, sizeof shown);
    char shown_command[command_buffer_size];
    const std::int32_t command_length = mask_secrets(context, command, shown_command, sizeof shown_command);
    message_text text;
    text.add("ERROR: The SFTP client of fileref ")
        .add_name(shown_fileref_name(context))
        .add(" printed \"")
        .add_name(std::string_view(shown, static_cast<std::size_t>(shown_length)), 200)
        .add("\" after its last reply was over, before \"")
        .add_name(std::string_view(shown_command, static_cast<std::size_t>(command_length)), 200)
        .add("\" was sent. The command is not sent; the session is ended and the next use of the fileref starts "
             "it anew.");
    log_line("%s", {text_arg(text.view())});
    context->last_status = status::channel_broken;
    if (subject.text != nullptr) {
        return attach_catalog_text(catalog::request_failed, text_arg(subject.text, subject.length));
    }
    return attach_catalog_text(catalog::request_failed, text_arg(shown_command, command_length));
}

}  // namespace

status_code send_command(file_context* context, std::initializer_list<command_piece> pieces, text_piece subject) {
    const client_dialect& dialect = dialect_of(context);
    for (const command_piece& piece : pieces) {
        if (piece.kind == piece_kind::literal) continue;
        if (piece.text == nullptr || piece.length <= 0) return refuse_empty_name();
        if (holds_line_break(piece)) return refuse_name(piece, "a line end or a NUL byte");
        if (holds_unsendable(dialect, piece)) {
            return refuse_name(piece, "a control byte that the SFTP client's line editor would take for a key");
        }
        if (const status_code refused = refuse_unsendable_text(dialect, std::string_view(piece.text, piece.length));
            refused != status::success) {
            return refused;
        }
    }

    fileref_record* record = context->record;
    command_writer writer(context->command_buffer, dialect);
    for (const command_piece& piece : pieces) {
        if (piece.text == nullptr || piece.length <= 0) continue;
        if (piece.kind != piece_kind::literal) {
            writer.put_word(std::string_view(piece.text, static_cast<std::size_t>(piece.length)), piece.kind);
        } else {
            writer.put(piece.text, piece.length);
        }
    }
    std::int64_t command_only = writer.length();
    if (record != nullptr && record->terminator != nullptr && record->terminator_length > 0) {
        writer.put(record->terminator, record->terminator_length);
    } else {
        writer.put("\r\n", 2);
    }
    if (writer.overflow()) return refuse_length(writer.length());

    context->command_length = static_cast<std::int32_t>(writer.length());
    context->command_buffer[context->command_length] = '\0';

    const bool framed = (context->option_flags & option_batch) == 0;
    clear_sync_word(context);
    char unread[512];
    std::int32_t unread_count = 0;
    if (framed && take_unread_output(context, unread, sizeof unread, &unread_count)) {
        return refuse_unread_output(context, std::string_view(unread, static_cast<std::size_t>(unread_count)),
                                    std::string_view(context->command_buffer, static_cast<std::size_t>(command_only)),
                                    subject);
    }

    // The sync line goes out in the same write as the command: both reach
    // the client's terminal while its line editor reads the command, so
    // the terminal never echoes the sync line on its own while the command
    // runs (sftp's line editor turns the terminal's echo on meanwhile).
    char line[command_buffer_size + sync_word_size + 8];
    std::memcpy(line, context->command_buffer, static_cast<std::size_t>(context->command_length));
    std::int32_t length = context->command_length;
    if (framed) length += compose_sync_line(context, line + length, static_cast<std::int32_t>(sizeof line) - length);

    extension_kernel* kernel = binding::extension_kernel;
    status_code written = status::channel_broken;
    if (kernel != nullptr && record != nullptr && record->client_process != nullptr) {
        written = kernel->process_write(record->client_process, line, length, record->journal);
    }
    context->last_status = written;
    if (written == status::success) return status::success;
    // Part of the line may have gone out: the client cannot be trusted to
    // answer the next command with the next reply (and no answer to the sync
    // line is awaited any more).
    end_session_out_of_step(context);

    std::string_view command(context->command_buffer, static_cast<std::size_t>(command_only));
    char shown[command_buffer_size];
    std::int32_t shown_length = mask_secrets(context, command, shown, sizeof shown);
    if (subject.text != nullptr) {
        attach_catalog_text(catalog::request_failed, text_arg(subject.text, subject.length));
    } else {
        attach_catalog_text(catalog::request_failed, text_arg(shown, shown_length));
    }
    catalog_message(catalog::exchange_text, {text_arg(shown, shown_length)});
    return status::failed;
}

std::string_view sent_command(const file_context* context) {
    const fileref_record* record = context->record;
    const std::int32_t terminator =
        record != nullptr && record->terminator != nullptr ? record->terminator_length : 2;
    const std::int32_t length =
        context->command_length > terminator ? context->command_length - terminator : 0;
    return std::string_view(context->command_buffer, static_cast<std::size_t>(length));
}

}  // namespace qor
