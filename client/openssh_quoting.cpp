// OpenSSH sftp's quoting of command words (see the header for what was measured).
#include "client/openssh_quoting.h"

#include "client/openssh_wildcards.h"

namespace qor {

namespace {

class word_output {
public:
    word_output(char* out, std::size_t room) : out_(out), room_(room) {}
    void put(char byte) {
        if (length_ < room_) out_[length_] = byte;
        ++length_;
    }
    std::size_t length() const { return length_; }

private:
    char* out_;
    std::size_t room_;
    std::size_t length_ = 0;
};

bool splits_words(char byte) { return byte == ' ' || byte == '\t' || byte == '"' || byte == '\''; }

}  // namespace

std::size_t openssh_quote_word(std::string_view name, char* out, std::size_t room) {
    word_output word(out, room);
    word.put('"');
    for (const char byte : name) {
        if (byte == '"' || byte == '\\') word.put('\\');
        word.put(byte);
    }
    word.put('"');
    return word.length();
}

std::size_t openssh_quote_pattern(std::string_view pattern, char* out, std::size_t room) {
    word_output word(out, room);
    // What sftp's glob is to receive, each byte that would split the word
    // or open quoting after a backslash.
    char glob[1024];
    const std::size_t length = openssh_glob_pattern(pattern, glob, sizeof glob);
    if (length > sizeof glob) return room + 1;
    for (std::size_t at = 0; at < length; ++at) {
        const char byte = glob[at];
        if (byte == '\\' && at + 1 < length) {
            word.put(byte);
            word.put(glob[++at]);
            continue;
        }
        if (splits_words(byte)) word.put('\\');
        word.put(byte);
    }
    return word.length();
}

bool openssh_sendable_byte(unsigned char byte) { return byte >= 0x20 && byte != 0x7f; }

}  // namespace qor
