#include "file/remote_commands.h"

#include "client/await_reply.h"
#include "client/listing_line.h"
#include "client/reply_buffer.h"
#include "client/reply_lines.h"
#include "client/send_command.h"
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

remote_answer answer_of_reason(std::string_view upper_line) {
    if (is_missing_line(upper_line)) return remote_answer::missing;
    return remote_answer::refused;
}

void keep(std::string_view text, remote_name* out) {
    out->length = 0;
    if (text.size() > static_cast<std::size_t>(remote_name::capacity)) return;
    for (char byte : text) out->text[out->length++] = byte;
}

}  // namespace

status_code remove_remote(file_context* context, std::string_view path, text_piece subject, remote_answer* answer) {
    *answer = remote_answer::refused;
    remote_name escaped;
    if (!escape_wildcards(path, &escaped)) return status::success;
    const status_code status = exchange(context, {literal("rm ", 3), quoted_name(escaped.text, escaped.length)}, subject);
    if (status != status::success) return status;
    for_each_reply_line(context, [&](std::string_view, std::string_view upper) {
        if (!starts_with(upper, "RM ")) return false;
        *answer = ends_with(upper, ": OK") ? remote_answer::done : answer_of_reason(upper);
        return true;
    });
    return status::success;
}

status_code rename_remote(file_context* context, std::string_view from, std::string_view to, text_piece subject,
                          remote_answer* answer, remote_name* landed, remote_name* target) {
    *answer = remote_answer::refused;
    landed->length = 0;
    target->length = 0;
    remote_name escaped;
    if (!escape_wildcards(from, &escaped)) return status::success;
    const status_code status =
        exchange(context,
                 {literal("mv ", 3), quoted_name(escaped.text, escaped.length), literal(" ", 1),
                  quoted_name(to.data(), static_cast<std::int32_t>(to.size()))},
                 subject);
    if (status != status::success) return status;

    // The client names the source by its absolute path: "SOURCE -> TARGET"
    // when it moved, "mv SOURCE TARGET: reason" when it did not.
    const std::string_view source_name = last_path_name(from);
    for_each_reply_line(context, [&](std::string_view line, std::string_view upper) {
        if (starts_with(upper, "MV ")) {
            const std::size_t reason_at = line.rfind(": ");
            if (reason_at == std::string_view::npos) return false;
            const std::size_t name_at = line.find(source_name, 3);
            const std::size_t target_at = name_at + source_name.size() + 1;
            if (name_at != std::string_view::npos && target_at < reason_at) {
                keep(line.substr(target_at, reason_at - target_at), target);
            }
            const std::string_view reason = upper.substr(reason_at + 2);
            *answer = reason == "FAILURE" ? remote_answer::exists : answer_of_reason(upper);
            return true;
        }
        const std::size_t arrow = line.find(" -> ");
        if (arrow == std::string_view::npos || !ends_with(line.substr(0, arrow), source_name)) return false;
        keep(line.substr(arrow + 4), landed);
        *answer = remote_answer::done;
        return true;
    });
    return status::success;
}

status_code read_remote_mode(file_context* context, std::string_view path, text_piece subject, std::uint32_t* mode,
                             bool* known) {
    *known = false;
    *mode = 0;
    remote_name pattern;
    if (!exact_listing_pattern(path, &pattern)) return status::success;
    const status_code status =
        exchange(context, {literal("ls ", 3), quoted_name(pattern.text, pattern.length)}, subject);
    if (status != status::success) return status;
    const std::string_view wanted = last_path_name(path);
    for_each_reply_line(context, [&](std::string_view line, std::string_view) {
        std::string_view name;
        char type = 0;
        if (!parse_long_listing_line(line, &name, &type) || name != wanted || line.size() < 10) return false;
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
        return true;
    });
    return status::success;
}

status_code set_remote_mode(file_context* context, std::string_view path, std::uint32_t mode, text_piece subject,
                            remote_answer* answer) {
    *answer = remote_answer::refused;
    remote_name escaped;
    if (!escape_wildcards(path, &escaped)) return status::success;
    char digits[5];
    for (int i = 3; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + (mode & 7u));
        mode >>= 3;
    }
    digits[4] = ' ';
    const status_code status = exchange(
        context, {literal("chmod ", 6), literal(digits, 5), quoted_name(escaped.text, escaped.length)}, subject);
    if (status != status::success) return status;
    // "/abs/name: 0600 -> 0644" when it changed the mode.
    for_each_reply_line(context, [&](std::string_view, std::string_view upper) {
        if (starts_with(upper, "GET ATTRS") || starts_with(upper, "SET ATTRS")) return true;
        if (upper.find(" -> ") == std::string_view::npos) return false;
        *answer = remote_answer::done;
        return true;
    });
    return status::success;
}

}  // namespace qor
