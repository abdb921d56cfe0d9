// sftp's options in ssh's form, and the look at ssh's settings in force.
#include "client/ssh_master_options.h"

#include <cstring>

#include "client/command_words.h"

namespace qor {

// Sticky: once `overflow` is set, every later write is dropped, even one that would still fit. The
// +1 keeps a byte for `finish`'s NUL; e.g. room 10, length 7, text of 3 gives 11 > 10, so nothing
// is written.
void command_line_writer::raw(std::string_view text) {
    if (overflow || length + static_cast<std::int64_t>(text.size()) + 1 > room) {
        overflow = true;
        return;
    }
    if (!text.empty()) std::memcpy(buffer + length, text.data(), text.size());
    length += static_cast<std::int32_t>(text.size());
}

void command_line_writer::word(std::string_view value) {
    raw(" \"");
    // Each byte is written separately, so `a"b` becomes ` "a""b"`; an overflow partway leaves part
    // of the word in the buffer, and `finish` then reports false.
    for (char c : value) raw(c == '"' ? std::string_view("\"\"") : std::string_view(&c, 1));
    raw("\"");
}

bool command_line_writer::finish() {
    // Checks again because `length` may already fill `room` exactly when no write ever overflowed.
    if (overflow || length + 1 > room) {
        overflow = true;
        return false;
    }
    buffer[length] = '\0';
    return true;
}

namespace {

constexpr std::size_t most_words = 128;
constexpr std::size_t word_pool_size = 4096;

// Folds only ASCII A–Z, so keys compare case-insensitively while other bytes must match exactly.
bool same_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// An -o setting that chooses what the access method would choose itself.
bool user_chooses_sharing(std::string_view setting) {
    // The key ends at '=', a blank or a tab after any leading blanks, so both " controlpath=/x"
    // and "ControlPath /x" match.
    std::size_t at = 0;
    while (at < setting.size() && (setting[at] == ' ' || setting[at] == '\t')) ++at;
    std::size_t end = at;
    while (end < setting.size() && setting[end] != '=' && setting[end] != ' ' && setting[end] != '\t') ++end;
    const std::string_view key = setting.substr(at, end - at);
    for (std::string_view own : {"ControlMaster", "ControlPath", "ControlPersist", "LocalCommand", "PermitLocalCommand"})
        if (same_letters(key, own)) return true;
    return false;
}

// The words of the options, each value kept in one pool.
struct option_words {
    // One shared buffer holds every word's characters back to back; `words` are views into it, so
    // the struct must outlive them.
    char pool[word_pool_size];
    std::string_view words[most_words];
    std::size_t count = 0;
    bool complete = true;
};

void split_words(std::string_view line, option_words& into) {
    std::size_t used = 0;
    std::size_t at = 0;
    command_word_extent extent;
    for (;;) {
        const std::size_t begin = used;
        // Characters past the pool's end are dropped and mark the split incomplete, but reading
        // goes on so the words still end in step with the line.
        const bool more = next_command_word(line, at, extent, [&](char c) {
            if (used < word_pool_size) {
                into.pool[used++] = c;
            } else {
                into.complete = false;
            }
        });
        if (!more) return;
        // A 129th word is not stored and also makes the split incomplete; the caller then refuses
        // to share rather than pass a shortened option list.
        if (into.count == most_words) {
            into.complete = false;
            return;
        }
        into.words[into.count++] = std::string_view(into.pool + begin, used - begin);
    }
}

}  // namespace

bool add_ssh_options_of_sftp(std::string_view sftp_options, command_line_writer& out) {
    // 4096 pool bytes plus 128 views come to about 6 KB.
    static_assert(sizeof(option_words) < 8192, "kept on the stack");
    option_words split;
    split_words(sftp_options, split);
    if (!split.complete) return false;
    for (std::size_t i = 0; i < split.count; ++i) {
        const std::string_view word = split.words[i];
        if (word.size() < 2 || word[0] != '-') return false;
        // A word is a cluster of letters: pass-through flags go out one by one, and a value-taking
        // letter ends the cluster. For example, "-4P 2222" writes ` -4 -p "2222"`.
        for (std::size_t at = 1; at < word.size(); ++at) {
            const char letter = word[at];
            // Flags ssh takes as they are; sftp's own (resume, fsync,
            // preserve, recursion, the meter) mean nothing to the master.
            // ssh's -v would fill the master's terminal that nobody reads.
            if (std::strchr("46ACq", letter) != nullptr) {
                const char flag[3] = {' ', '-', letter};
                out.raw(std::string_view(flag, 3));
                continue;
            }
            if (std::strchr("afNprv", letter) != nullptr) continue;
            if (std::strchr("BblRscFiJoP", letter) == nullptr) return false;
            // The value is the rest of the word, else the next word.
            std::string_view value = word.substr(at + 1);
            if (value.empty()) {
                if (++i >= split.count) return false;
                value = split.words[i];
            }
            // The value of sftp's own letters is dropped along with them, so it is never taken for
            // another option.
            if (std::strchr("BblRs", letter) != nullptr) break;  // sftp's own
            if (letter == 'o' && user_chooses_sharing(value)) return false;
            // sftp's -P (port) is ssh's -p.
            const char flag[3] = {' ', '-', letter == 'P' ? 'p' : letter};
            out.raw(std::string_view(flag, 3));
            out.word(value);
            break;
        }
    }
    // On any false return, `out` may already hold the options written before it.
    return !out.overflow;
}

bool settings_leave_sharing(std::string_view settings) {
    bool saw_master = false;
    std::size_t at = 0;
    while (at < settings.size()) {
        std::size_t end = settings.find('\n', at);
        if (end == std::string_view::npos) end = settings.size();
        std::string_view line = settings.substr(at, end - at);
        at = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        const std::size_t blank = line.find(' ');
        // Lines without a blank carry no value and are skipped.
        if (blank == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, blank);
        const std::string_view value = line.substr(blank + 1);
        // Any ControlPath at all means the user's config names a socket, so sharing is left alone.
        if (same_letters(key, "controlpath")) return false;
        if (same_letters(key, "controlmaster")) {
            if (!same_letters(value, "false")) return false;
            saw_master = true;
        }
        if (same_letters(key, "controlpersist") && !same_letters(value, "no")) return false;
    }
    // A report without the line is not ssh's: nothing is taken for granted.
    return saw_master;
}

}  // namespace qor
