// The remembered files of a run and their removal from a signal handler.
#include "host/frontend/interrupt_cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>

#include "host/process_kernel.h"

namespace qor_front {

namespace {

constexpr int output_slots = 8;
// How long a second interrupt awaits the clients it ended (SIGKILL: a
// moment, unless one is stuck in the kernel).
constexpr int clients_end_milliseconds = 2000;

// A slot is written while it is marked `claimed` and read by the handler
// only once it is marked `ready`.
enum slot_state : int { free_slot = 0, claimed = 1, ready = 2 };

struct remembered_path {
    std::atomic<int> state{free_slot};
    char path[PATH_MAX];
};

remembered_path outputs[output_slots];
remembered_path temp_directory;
std::atomic<qor_host::process_kernel*> clients{nullptr};

bool store(remembered_path& slot, const std::string& path) {
    if (path.empty() || path.size() >= sizeof slot.path) return false;
    int expected = free_slot;
    if (!slot.state.compare_exchange_strong(expected, claimed)) return false;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.state.store(ready);
    return true;
}

// Every entry of the directory goes (getdents64 and unlinkat are plain
// system calls); subdirectories are not expected there and stay.
void empty_directory(const char* directory) {
    const int fd = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    alignas(8) char entries[4096];
    for (int rounds = 0; rounds < 10000; ++rounds) {
        const long got = ::syscall(SYS_getdents64, fd, entries, sizeof entries);
        if (got <= 0) break;
        for (long at = 0; at < got;) {
            struct linux_dirent64 {
                ino64_t d_ino;
                off64_t d_off;
                unsigned short d_reclen;
                unsigned char d_type;
                char d_name[1];
            };
            const auto* entry = reinterpret_cast<const linux_dirent64*>(entries + at);
            const char* name = entry->d_name;
            const bool dot = name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
            if (!dot) ::unlinkat(fd, name, 0);
            at += entry->d_reclen;
        }
    }
    ::close(fd);
}

}  // namespace

bool remember_hidden_output(const std::string& path) {
    for (remembered_path& slot : outputs) {
        if (store(slot, path)) return true;
    }
    return false;
}

void forget_hidden_output(const std::string& path) {
    for (remembered_path& slot : outputs) {
        if (slot.state.load() == ready && path == slot.path) {
            slot.state.store(free_slot);
            return;
        }
    }
}

void remember_temp_directory(const std::string& path) {
    temp_directory.state.store(free_slot);
    store(temp_directory, path);
}

void remember_clients(qor_host::process_kernel* kernel) { clients.store(kernel); }

void remove_remembered_files() {
    // A client still writing would make its file anew.
    qor_host::process_kernel* kernel = clients.load();
    if (kernel != nullptr) kernel->interrupt_clients();
    for (remembered_path& slot : outputs) {
        if (slot.state.load() == ready) ::unlink(slot.path);
    }
    if (temp_directory.state.load() != ready) return;
    // A client signalled a moment ago may still make its file until it has
    // ended: the directory is emptied once they all have.
    if (kernel != nullptr) kernel->await_interrupted_clients(clients_end_milliseconds);
    empty_directory(temp_directory.path);
    ::rmdir(temp_directory.path);
}

}  // namespace qor_front
