#include "host/writer_stamp.h"

#include <unistd.h>

#include <cstdint>

#include "host/process_identity.h"

namespace qor_host {

namespace {

constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz234567";
constexpr int machine_letters = 8;
constexpr int pid_letters = 5;
constexpr int start_letters = 8;
static_assert(machine_letters + pid_letters + start_letters == qor::writer_stamp_length);

std::uint64_t mix(std::uint64_t hash, std::string_view text) {
    for (unsigned char byte : text) {
        hash ^= byte;
        hash *= 0x100000001B3ull;
    }
    // A separator, so that no two lists of words mix alike.
    hash ^= 0xFF;
    return hash * 0x100000001B3ull;
}

std::string machine_id() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        const auto text = read_small_file(path, 64);
        if (text && !text->empty()) return *text;
    }
    return "";
}

// This machine in this boot, in its namespace of process ids; empty when the
// boot cannot be told (a process of another boot could not be told apart).
std::string this_machine() {
    const std::string boot = boot_id();
    if (boot == "-") return "";
    const auto host = read_small_file("/proc/sys/kernel/hostname", 256).value_or("");
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (const std::string& word : {machine_id(), host, boot, pid_namespace()}) hash = mix(hash, word);
    std::string text;
    for (int i = 0; i < machine_letters; ++i) text += letters[(hash >> (5 * (machine_letters - 1 - i))) & 31];
    return text;
}

// `value` in `count` letters; false when it needs more.
bool put_number(std::uint64_t value, int count, std::string* out) {
    if (value >> (5 * count) != 0) return false;
    for (int i = count - 1; i >= 0; --i) *out += letters[(value >> (5 * i)) & 31];
    return true;
}

bool read_number(std::string_view text, std::uint64_t* value) {
    *value = 0;
    for (char c : text) {
        int digit = -1;
        if (c >= 'a' && c <= 'z') digit = c - 'a';
        if (c >= '2' && c <= '7') digit = 26 + (c - '2');
        if (digit < 0) return false;
        *value = (*value << 5) | static_cast<std::uint64_t>(digit);
    }
    return true;
}

}  // namespace

std::string writer_stamp_of(long pid) {
    const auto started = start_time_of(pid);
    std::string stamp = this_machine();
    if (!started || stamp.empty()) return "";
    if (!put_number(static_cast<std::uint64_t>(pid), pid_letters, &stamp) ||
        !put_number(*started, start_letters, &stamp))
        return "";
    return stamp;
}

bool writer_is_gone(std::string_view stamp) {
    if (stamp.size() != static_cast<std::size_t>(qor::writer_stamp_length)) return false;
    std::uint64_t pid = 0;
    std::uint64_t start = 0;
    if (!read_number(stamp.substr(machine_letters, pid_letters), &pid) ||
        !read_number(stamp.substr(machine_letters + pid_letters), &start) || pid == 0)
        return false;
    const std::string machine = this_machine();
    // Without our own start time nothing can be told of another's.
    if (machine.empty() || stamp.substr(0, machine_letters) != machine || !start_time_of(::getpid())) return false;
    const auto started = start_time_of(static_cast<long>(pid));
    return !started || *started != start;
}

}  // namespace qor_host
