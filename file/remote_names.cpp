/*
 * Builds the remote names an upload uses, each into a fixed `remote_name` buffer through
 * `name_writer`, which empties the buffer and returns false when the name does not fit.
 * `make_upload_name` hashes the seed, the salt pointer's address and the remote path into 64 bits,
 * then writes directory, ".", last name, ".qor-", six letters or digits taken from the hash, and
 * the stamp when room allows. `name_for_command` escapes wildcard bytes for dialects that glob
 * inside quotes. `exact_listing_pattern` copies the directory part and lets the dialect's
 * `exact_pattern` callback write the last name.
 */
#include "file/remote_names.h"

#include <cstring>


namespace qor {
namespace {

// The backslash counts here so that it gets escaped too, as the client takes it as an escape.
bool is_wildcard_character(char byte) {
    return byte == '*' || byte == '?' || byte == '[' || byte == ']' || byte == '\\';
}

class name_writer {
public:
    // Resetting the length lets a buffer already used be written again from empty.
    explicit name_writer(remote_name* out) : out_(out) { out_->length = 0; }
    void put(std::string_view text) {
        for (char byte : text) put(byte);
    }
    // Bytes past `capacity` are dropped but remembered, so that `finish` can reject the whole
    // name.
    void put(char byte) {
        if (out_->length < remote_name::capacity) {
            out_->text[out_->length++] = byte;
        } else {
            overflow_ = true;
        }
    }
    void put_escaped(std::string_view text) {
        for (char byte : text) {
            if (is_wildcard_character(byte)) put('\\');
            put(byte);
        }
    }
    // A name cut short could act on another file, so on overflow the length goes back to 0 and the
    // result is false.
    bool finish() {
        if (overflow_) out_->length = 0;
        return !overflow_;
    }

private:
    remote_name* out_;
    bool overflow_ = false;
};

// The directory part of a path with its "/", or nothing.
std::string_view directory_part(std::string_view path) {
    // The "/" is kept so that a name can be appended directly: "a/b/c" gives "a/b/", and "c" gives
    // nothing.
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

// FNV-1a over the seed, the salt's address and the name.
std::uint64_t mix(std::uint64_t hash, const void* bytes, std::size_t length) {
    const auto* at = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < length; ++i) {
        hash ^= at[i];
        hash *= 0x100000001B3ull;
    }
    return hash;
}

}  // namespace

std::string_view last_path_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool make_upload_name(std::string_view remote, std::string_view seed, const void* salt, std::string_view stamp,
                      remote_name* out) {
    static constexpr char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::uint64_t hash = 0xCBF29CE484222325ull;
    hash = mix(hash, seed.data(), seed.size());
    // This hashes the bytes of the pointer itself, its address, not what it points to.
    hash = mix(hash, &salt, sizeof salt);
    hash = mix(hash, remote.data(), remote.size());

    name_writer writer(out);
    writer.put(directory_part(remote));
    writer.put('.');
    writer.put(last_path_name(remote));
    writer.put(".qor-");
    // Each step takes hash % 36 as the letter and divides by 36: a remainder of 0 gives 'a', 26
    // gives '0'.
    for (std::size_t i = 0; i < upload_random_letters; ++i) {
        writer.put(digits[hash % (sizeof digits - 1)]);
        hash /= sizeof digits - 1;
    }
    // `upload_name_extra` is ".", ".qor-" and the six letters (1 + 5 + 6). For example, a 240-byte
    // last name with a 5-byte stamp needs 257 > 255, so the stamp is left out.
    if (last_path_name(remote).size() + upload_name_extra + stamp.size() <= longest_remote_name) writer.put(stamp);
    return writer.finish();
}

bool name_for_command(const client_dialect& dialect, std::string_view path, remote_name* out) {
    name_writer writer(out);
    if (dialect.names_globbed_in_quotes) {
        writer.put_escaped(path);
    } else {
        writer.put(path);
    }
    return writer.finish();
}

bool exact_listing_pattern(const client_dialect& dialect, std::string_view path, remote_name* out) {
    // Cleared first so that every false return below leaves an empty name.
    out->length = 0;
    if (dialect.exact_pattern == nullptr) {
        name_writer writer(out);
        writer.put(path);
        return writer.finish();
    }
    const std::string_view directory = directory_part(path);
    const std::string_view name = last_path_name(path);
    // A path ending in "/" has no last name to match, so no pattern is made.
    if (name.empty()) return false;
    // psftp takes the directory part of an ls pattern literally and refuses
    // wildcards in it.
    for (char byte : directory) {
        if (byte == '*' || byte == '?' || byte == '[' || byte == ']') return false;
    }
    if (directory.size() > static_cast<std::size_t>(remote_name::capacity)) return false;
    if (!directory.empty()) std::memcpy(out->text, directory.data(), directory.size());
    const std::size_t room = static_cast<std::size_t>(remote_name::capacity) - directory.size();
    // The callback returns the size it needs. When that exceeds `room`, the length stays 0 and
    // whatever it wrote is ignored.
    const std::size_t needed = dialect.exact_pattern(name, out->text + directory.size(), room);
    if (needed > room) return false;
    out->length = static_cast<std::int32_t>(directory.size() + needed);
    return true;
}

}  // namespace qor
