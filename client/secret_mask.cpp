// Finding the -pw values among the client options and masking them.
#include "client/secret_mask.h"

#include <algorithm>
#include <cstring>

#include "assign/message_text.h"
#include "client/command_words.h"
#include "frame/host_services.h"

namespace qor {

namespace {

constexpr std::int32_t longest_secret = 512;
constexpr int most_secrets = 8;

struct secret_list {
    char value[most_secrets][longest_secret];
    std::int32_t length[most_secrets];
    int count = 0;

    void add(std::string_view secret) {
        if (secret.empty() || secret.size() > longest_secret || count >= most_secrets) return;
        std::memcpy(value[count], secret.data(), secret.size());
        length[count] = static_cast<std::int32_t>(secret.size());
        ++count;
    }
};

// Splits the options as the launcher splits the command line
// (client/command_words.h), so the secret is exactly the word psftp gets.
// Calls visit(word, typed), `typed` being the word as it stands in the
// options (quotes included); a word too long to be a secret comes as empty.
template <class Visit>
void for_each_word(const char* text, std::int32_t length, Visit&& visit) {
    const std::string_view line(text, static_cast<std::size_t>(length));
    char word[longest_secret];
    std::int32_t size = 0;
    bool too_long = false;
    std::size_t at = 0;
    command_word_extent extent;
    while (next_command_word(line, at, extent, [&](char c) {
        if (size < longest_secret) {
            word[size++] = c;
        } else {
            too_long = true;
        }
    })) {
        visit(std::string_view(word, too_long ? 0 : static_cast<std::size_t>(size)),
              line.substr(extent.begin, extent.end - extent.begin));
        size = 0;
        too_long = false;
    }
}

// Each -pw value, as psftp gets it and as it was typed.
void collect(const char* text, std::int32_t length, secret_list& secrets) {
    if (text == nullptr || length <= 0) return;
    bool next_is_secret = false;
    for_each_word(text, length, [&](std::string_view word, std::string_view typed) {
        if (next_is_secret && !word.empty()) {
            secrets.add(word);
            if (typed != word) secrets.add(typed);
        }
        next_is_secret = word == "-pw";
    });
}

void collect_all(const file_context* context, secret_list& secrets) {
    collect(context->options_text, context->options_length, secrets);
    collect(context->optionsx_text, context->optionsx_length, secrets);
}

// The length of the longest secret that begins at `text`, or 0.
std::int32_t secret_at(const secret_list& secrets, std::string_view text) {
    std::int32_t longest = 0;
    for (int i = 0; i < secrets.count; ++i) {
        std::string_view secret(secrets.value[i], secrets.length[i]);
        if (text.substr(0, secret.size()) == secret) longest = std::max(longest, secrets.length[i]);
    }
    return longest;
}

}  // namespace

std::int32_t mask_secrets(const file_context* context, std::string_view text, char* out, std::int32_t capacity) {
    secret_list secrets;
    collect_all(context, secrets);
    std::int32_t written = 0;
    std::size_t at = 0;
    while (at < text.size() && written < capacity) {
        std::int32_t secret = secrets.count > 0 ? secret_at(secrets, text.substr(at)) : 0;
        if (secret > 0) {
            std::int32_t size =
                std::min<std::int32_t>(static_cast<std::int32_t>(secret_mask.size()), capacity - written);
            std::memcpy(out + written, secret_mask.data(), size);
            written += size;
            at += secret;
        } else {
            out[written++] = text[at++];
        }
    }
    return written;
}

void note_client_words(const file_context* context, std::string_view lead, std::string_view words) {
    char masked[message_text::capacity];
    const std::int32_t length = mask_secrets(context, words.substr(0, 512), masked, sizeof masked);
    message_text text;
    text.add("NOTE: ").add(lead).add_name(std::string_view(masked, static_cast<std::size_t>(length)));
    log_line("%s", {text_arg(text.view())});
}

void log_masked(const file_context* context, std::string_view line) {
    char masked[2 * message_text::capacity];
    const std::int32_t length = mask_secrets(context, line, masked, sizeof masked);
    log_line("%s", {text_arg(masked, length)});
}

}  // namespace qor
