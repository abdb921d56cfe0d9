// Finding the -pw values among the client options and masking them.
#include "client/secret_mask.h"

#include <algorithm>
#include <cstring>

namespace qor {

namespace {

constexpr std::int32_t longest_secret = 512;
constexpr int most_secrets = 4;

struct secret_list {
    char value[most_secrets][longest_secret];
    std::int32_t length[most_secrets];
    int count = 0;
};

bool is_blank(char byte) { return byte == ' ' || byte == '\t'; }

// Splits the options as the launcher splits the command line: blanks
// separate words, double quotes group and are dropped. Calls visit(word).
template <class Visit>
void for_each_word(const char* text, std::int32_t length, Visit&& visit) {
    char word[longest_secret];
    std::int32_t at = 0;
    while (at < length) {
        while (at < length && is_blank(text[at])) ++at;
        if (at >= length) break;
        std::int32_t size = 0;
        bool quoted = false;
        while (at < length && (quoted || !is_blank(text[at]))) {
            if (text[at] == '"') {
                quoted = !quoted;
            } else if (size < longest_secret) {
                word[size++] = text[at];
            }
            ++at;
        }
        visit(std::string_view(word, size));
    }
}

void collect(const char* text, std::int32_t length, secret_list& secrets) {
    if (text == nullptr || length <= 0) return;
    bool next_is_secret = false;
    for_each_word(text, length, [&](std::string_view word) {
        if (next_is_secret && !word.empty() && secrets.count < most_secrets) {
            std::memcpy(secrets.value[secrets.count], word.data(), word.size());
            secrets.length[secrets.count] = static_cast<std::int32_t>(word.size());
            ++secrets.count;
        }
        next_is_secret = word == "-pw";
    });
}

void collect_all(const file_context* context, secret_list& secrets) {
    collect(context->options_text, context->options_length, secrets);
    collect(context->optionsx_text, context->optionsx_length, secrets);
}

// The length of the secret that begins at `text`, or 0.
std::int32_t secret_at(const secret_list& secrets, std::string_view text) {
    for (int i = 0; i < secrets.count; ++i) {
        std::string_view secret(secrets.value[i], secrets.length[i]);
        if (text.substr(0, secret.size()) == secret) return secrets.length[i];
    }
    return 0;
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

}  // namespace qor
