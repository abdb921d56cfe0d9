// Writing the sync line and looking for unread output.
#include "client/sync_line.h"

#include <cstring>
#include <random>
#include <string_view>

#include "client/client_dialect.h"
#include "client/client_output.h"
#include "client/launch_client.h"
#include "client/reply_buffer.h"
#include "frame/fileref_record.h"
#include "frame/host_binding.h"
#include "frame/status_codes.h"

namespace qor {

namespace {

constexpr std::string_view sync_prefix = "qorsync-";
constexpr int random_words = 4;  // 4 x 32 bits

// Upper-case hexadecimal digits: the word reads the same in the record's
// upper-cased copy of the reply.
constexpr char hex_digits[] = "0123456789ABCDEF";

// 128 bits a remote name cannot guess. The standard library's random device
// reads the system's random source; where it cannot be had, the addresses
// of this call's frame and context (laid out at random by the loader) and a
// counter of the context stand in, which no server sees either.
void fill_random(std::uint32_t (&words)[random_words], const file_context* context) {
    try {
        std::random_device device;
        for (std::uint32_t& word : words) word = device();
        return;
    } catch (...) {
    }
    std::uint64_t mix = reinterpret_cast<std::uintptr_t>(context) ^ (reinterpret_cast<std::uintptr_t>(&words) << 7) ^
                        static_cast<std::uint64_t>(context->command_length) * 0x9E3779B97F4A7C15ULL;
    for (std::uint32_t& word : words) {
        mix += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = mix;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        word = static_cast<std::uint32_t>(z ^ (z >> 31));
    }
}

void make_sync_word(file_context* context) {
    std::uint32_t words[random_words] = {};
    fill_random(words, context);
    std::int32_t length = 0;
    for (char byte : sync_prefix) context->sync_word[length++] = byte;
    for (std::uint32_t word : words) {
        for (int shift = 28; shift >= 0; shift -= 4) context->sync_word[length++] = hex_digits[(word >> shift) & 0xF];
    }
    context->sync_word_length = length;
    static_assert(sync_prefix.size() + random_words * 8 + 4 <= static_cast<std::size_t>(sync_word_size));
}

}  // namespace

std::int32_t compose_sync_line(file_context* context, char* out, std::int32_t room) {
    make_sync_word(context);
    const std::string_view terminator = dialect_of(context).terminator;
    const std::int32_t length = context->sync_word_length + static_cast<std::int32_t>(terminator.size());
    if (length > room) return 0;
    std::memcpy(out, context->sync_word, static_cast<std::size_t>(context->sync_word_length));
    std::memcpy(out + context->sync_word_length, terminator.data(), terminator.size());
    context->sync_pending = 1;
    return length;
}

status_code send_sync_line(file_context* context) {
    fileref_record* record = context->record;
    extension_kernel* kernel = binding::extension_kernel;
    char line[sync_word_size + 8];
    const std::int32_t length = compose_sync_line(context, line, sizeof line);
    status_code written = status::channel_broken;
    if (kernel != nullptr && record != nullptr && record->client_process != nullptr && length > 0) {
        written = kernel->process_write(record->client_process, line, length, record->journal);
    }
    // (Ending the session out of step awaits no answer any more.)
    if (written != status::success) end_session_out_of_step(context);
    return written;
}

void clear_sync_word(file_context* context) { context->sync_pending = 0; }

void end_framed_reply(file_context* context) {
    reply_drop_echoed_word(context,
                           std::string_view(context->sync_word, static_cast<std::size_t>(context->sync_word_length)));
    clear_sync_word(context);
    context->reply_complete = 1;
}

bool take_unread_output(file_context* context, char* buffer, std::int32_t size, std::int32_t* count) {
    *count = read_output_now(context, buffer, size);
    return *count > 0;
}

}  // namespace qor
