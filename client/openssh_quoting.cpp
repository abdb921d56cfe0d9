// OpenSSH sftp's quoting of command words (see the header for what was measured).
#include "client/openssh_quoting.h"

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
    for (std::size_t at = 0; at < pattern.size(); ++at) {
        const char byte = pattern[at];
        if (byte == '\\') {
            if (at + 1 >= pattern.size()) break;
            word.put('\\');
            word.put(pattern[++at]);
            continue;
        }
        if (splits_words(byte)) word.put('\\');
        word.put(byte);
    }
    return word.length();
}

bool openssh_sendable_byte(unsigned char byte) { return byte >= 0x20 && byte != 0x7f; }

}  // namespace qor
