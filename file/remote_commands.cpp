#include "file/remote_commands.h"

#include "client/await_reply.h"
#include "client/client_dialect.h"
#include "client/listing_line.h"
#include "client/reply_buffer.h"
#include "client/reply_lines.h"
#include "client/send_command.h"
#include "frame/host_services.h"
#include "frame/status_codes.h"

namespace qor {
namespace {

// Calls visit(line as printed, the same line upper-cased) for each complete
// line of the last reply; stops when visit answers true.
template <class Visit>
bool for_each_reply_line(const file_context* context, Visit&& visit) {
    const std::string_view upper = reply_upper(context);
    const std::string_view received = reply_as_received(context);
    if (received.size() != upper.size()) return false;
    return for_each_line(upper, [&](std::string_view upper_line) {
        const auto at = static_cast<std::size_t>(upper_line.data() - upper.data());
        return visit(received.substr(at, upper_line.size()), upper_line);
    });
}

// Sends the pieces and awaits the reply; 0 once the client has answered.
status_code exchange(file_context* context, std::initializer_list<command_piece> pieces, text_piece subject) {
    const status_code sent = send_command(context, pieces, subject);
    if (sent != status::success) return sent;
    const status_code awaited = await_reply(context);
    context->last_status = awaited;
    return judge_reply(awaited, subject.text, subject.length);
}

// What the client said of a command: its line that says the command was
// done (`done_line`), else its line of refusal (upper-cased into `refusal`
// when given); a client whose done_line is null says nothing when it
// succeeds.
remote_answer answer_of(const file_context* context, line_rule done_line, std::string_view* refusal = nullptr) {
    const client_dialect& dialect = dialect_of(context);
    bool done = false;
    if (done_line != nullptr) {
        done = for_each_reply_line(context, [&](std::string_view, std::string_view upper) { return done_line(upper); });
    }
    if (done) return remote_answer::done;
    remote_answer answer = done_line == nullptr ? remote_answer::done : remote_answer::refused;
    for_each_reply_line(context, [&](std::string_view, std::string_view upper) {
        if (is_prompt_line(upper, dialect.upper_prompt) || is_echo_of(upper, sent_command(context)) ||
            is_transfer_line(dialect, upper) || !is_refusal_line(dialect, upper)) {
            return false;
        }
        answer = is_missing_line(dialect, upper)               ? remote_answer::missing
                 : ends_with(upper, ": PERMISSION DENIED")     ? remote_answer::denied
                                                               : remote_answer::refused;
        if (refusal != nullptr) *refusal = upper;
        return true;
    });
    return answer;
}

void keep(std::string_view text, remote_name* out) {
    out->length = 0;
    if (text.size() > static_cast<std::size_t>(remote_name::capacity)) return;
    for (char byte : text) out->text[out->length++] = byte;
}

// "--" before the names when one of them would be read as an option.
command_piece end_of_options(const command_word& word, std::string_view first, std::string_view second = {}) {
    const bool dash = word.dash_needs_end_of_options && (first.starts_with('-') || second.starts_with('-'));
    return literal(dash ? "-- " : "", dash ? 3 : 0);
}

command_piece name_piece(const remote_name& name) { return quoted_name(name.text, name.length); }

// Where " -> " follows the source's last name in psftp's "SOURCE -> TARGET"
// (SOURCE absolute, so the name follows a "/"); npos when it does not.
std::size_t moved_arrow(std::string_view line, std::string_view source_name) {
    if (line.empty() || line.front() != '/') return std::string_view::npos;
    for (std::size_t at = line.find(source_name); at != std::string_view::npos;
         at = line.find(source_name, at + 1)) {
        const std::size_t arrow = at + source_name.size();
        if (at > 0 && line[at - 1] == '/' && line.substr(arrow, 4) == " -> ") return arrow;
    }
    return std::string_view::npos;
}

// psftp's mv names the source by its absolute path: "SOURCE -> TARGET" when
// it moved, "mv SOURCE TARGET: reason" when it did not; a target that exists
// is refused with "failure".
void read_psftp_move(const file_context* context, std::string_view from, remote_answer* answer,
                     remote_name* landed, remote_name* target) {
    const client_dialect& dialect = dialect_of(context);
    const std::string_view source_name = last_path_name(from);
    for_each_reply_line(context, [&](std::string_view line, std::string_view upper) {
        if (starts_with(upper, "MV ")) {
            const std::size_t reason_at = line.rfind(": ");
            if (reason_at == std::string_view::npos) return false;
            const std::size_t name_at = line.find(source_name, 3);
            const std::size_t target_at = name_at + source_name.size() + 1;
            if (name_at != std::string_view::npos && target_at < reason_at) {
                keep(line.substr(target_at, reason_at - target_at), target);
                keep(line.substr(3, name_at + source_name.size() - 3), landed);
            }
            const std::string_view reason = upper.substr(reason_at + 2);
            *answer = reason == "FAILURE"                  ? remote_answer::exists
                      : is_missing_line(dialect, upper)    ? remote_answer::missing
                                                           : remote_answer::refused;
            return true;
        }
        // Names may hold " -> " themselves: the arrow is the one after the
        // source's own name, found by the name that was sent.
        const std::size_t arrow = moved_arrow(line, source_name);
        if (arrow == std::string_view::npos) return false;
        keep(line.substr(arrow + 4), landed);
        *answer = remote_answer::done;
        return true;
    });
}

}  // namespace

status_code remove_remote(file_context* context, std::string_view path, text_piece subject, remote_answer* answer) {
    *answer = remote_answer::refused;
    const client_dialect& dialect = dialect_of(context);
    remote_name name;
    if (!name_for_command(dialect, path, &name)) return status::success;
    const status_code status =
        exchange(context, {verb(dialect.remove), end_of_options(dialect.remove, path), name_piece(name)}, subject);
    if (status != status::success) return status;
    *answer = answer_of(context, dialect.remove_done);
    return status::success;
}

status_code rename_remote(file_context* context, std::string_view from, std::string_view to, text_piece subject,
                          remote_answer* answer, remote_name* landed, remote_name* target) {
    *answer = remote_answer::refused;
    landed->length = 0;
    target->length = 0;
    const client_dialect& dialect = dialect_of(context);
    remote_name source;
    if (!name_for_command(dialect, from, &source)) return status::success;
    const status_code status =
        exchange(context,
                 {verb(dialect.rename), end_of_options(dialect.rename, from, to), name_piece(source), literal(" ", 1),
                  quoted_name(to.data(), static_cast<std::int32_t>(to.size()))},
                 subject);
    if (status != status::success) return status;
    if (!dialect.rename_replaces) {
        read_psftp_move(context, from, answer, landed, target);
        return status::success;
    }
    // A replacing rename says nothing when it is done, and never moves a
    // file into a directory: the file has the name it was given. "Failure"
    // is its answer when the target is a directory, or exists on a server
    // that cannot replace.
    std::string_view refusal;
    *answer = answer_of(context, nullptr, &refusal);
    if (*answer == remote_answer::done) keep(to, landed);
    if (*answer == remote_answer::refused && ends_with(refusal, ": FAILURE")) {
        *answer = remote_answer::exists;
        keep(to, target);
    }
    return status::success;
}

status_code read_remote_mode(file_context* context, std::string_view path, text_piece subject, std::uint32_t* mode,
                             bool* known, char* type) {
    *known = false;
    *mode = 0;
    if (type != nullptr) *type = '?';
    const client_dialect& dialect = dialect_of(context);
    remote_name pattern;
    if (!exact_listing_pattern(dialect, path, &pattern)) return status::success;
    const status_code status =
        exchange(context, {verb(dialect.list), end_of_options(dialect.list, path), name_piece(pattern)}, subject);
    if (status != status::success) return status;
    // A listing that shows nothing, or says the name is missing, tells that
    // nothing is there; a refused one tells nothing.
    if (type != nullptr) {
        const remote_answer listing = answer_of(context, nullptr);
        if (listing == remote_answer::done || listing == remote_answer::missing) *type = 0;
    }
    // A client that prints the argument before each name prints the path.
    const std::string_view wanted = dialect.names_carry_argument ? path : last_path_name(path);
    for_each_reply_line(context, [&](std::string_view line, std::string_view) {
        std::string_view name;
        char letter = 0;
        if (!parse_long_listing_line(line, &name, &letter, dialect.unknown_links) || name != wanted ||
            line.size() < 10) {
            return false;
        }
        // "-rwsr-x--T": three triples, each letter one bit, s/t also the
        // special bit of its triple.
        static constexpr std::uint32_t special[3] = {04000, 02000, 01000};
        std::uint32_t bits = 0;
        for (int triple = 0; triple < 3; ++triple) {
            const char read = line[1 + 3 * triple];
            const char write = line[2 + 3 * triple];
            const char run = line[3 + 3 * triple];
            const int shift = 3 * (2 - triple);
            if (read == 'r') bits |= 4u << shift;
            if (write == 'w') bits |= 2u << shift;
            if (run == 'x' || run == 's' || run == 't') bits |= 1u << shift;
            if (run == 's' || run == 'S' || run == 't' || run == 'T') bits |= special[triple];
        }
        *mode = bits;
        *known = true;
        if (type != nullptr) *type = letter;
        return true;
    });
    return status::success;
}

std::uint32_t new_file_mode() {
    std::int32_t value = -1;
    std::uint32_t type_word = 0;
    if (host().host_get_option_value(option_new_file_mode, &value, &type_word, session()) != status::success ||
        value < 0 || value > 0777) {
        return 0600;
    }
    return static_cast<std::uint32_t>(value);
}

status_code set_remote_mode(file_context* context, std::string_view path, std::uint32_t mode, text_piece subject,
                            remote_answer* answer) {
    *answer = remote_answer::refused;
    const client_dialect& dialect = dialect_of(context);
    remote_name name;
    if (!name_for_command(dialect, path, &name)) return status::success;
    char digits[5];
    for (int i = 3; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + (mode & 7u));
        mode >>= 3;
    }
    digits[4] = ' ';
    // The name comes after the mode, where neither client looks for options.
    const status_code status = exchange(
        context, {verb(dialect.chmod), literal(digits, 5), name_piece(name)}, subject);
    if (status != status::success) return status;
    *answer = answer_of(context, dialect.chmod_done);
    return status::success;
}

}  // namespace qor
