// The extension kernel behind host_context.kernel: the objects the module's
// launch asks for (pools, journals, the "zuprx" launcher, converters) and the
// client processes the launcher starts. Every handle the module gets is
// checked against the kernel's live objects before use, so a released or
// foreign handle is refused instead of followed.
#include "host/process_kernel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <span>
#include <unordered_map>

#include "host/client_channel.h"
#include "host/pty_launcher.h"
#include "host/wide_command_line.h"
#include "host/writer_stamp.h"

// The kernel's objects behind the contract's opaque handles.
struct qor::kernel_pool {
    // Each pool_alloc appends a zeroed block here; all of a pool's blocks are freed together when
    // the pool is erased from the kernel's map.
    std::vector<std::unique_ptr<std::byte[]>> blocks;
};
struct qor::journal {
    // Raised by note only while this journal is still live in its kernel.
    std::int64_t operations = 0;  // calls made under this journal
};
struct qor::launcher {
    int unused = 0;
};
struct qor::converter {
    int unused = 0;
};
struct qor::conversion_service {
    int unused = 0;
};
struct qor::client_process {
    // Owns the client's terminal and process; destroying it goes with erasing the handle from
    // `processes` or clearing `ending`.
    std::unique_ptr<qor_host::client_channel> channel;
    // Index into signal_pids, or -1 when every slot was taken at launch or the slot has been freed
    // after reaping.
    int signal_slot = -1;
    // While clients end together: how this one is to end once released.
    enum class ending { none, quit, end } pending = ending::none;
};

namespace qor_host {

namespace {

// The only extension the kernel offers, and the only conversion.
constexpr char16_t launcher_name[] = u"zuprx";
// Counted in char16_t units; load_extension accepts only this exact length and these exact units.
constexpr std::int32_t launcher_name_length = 5;
// The single conversion code get_converter accepts; any other code yields no converter.
constexpr std::int32_t utf8_to_wide_code = 62;
// Longest wide command line the launcher reads (characters).
constexpr std::size_t longest_command_line = 65536;
// One pool_alloc may ask for at most 2^30 bytes; larger or non-positive sizes get null without
// touching the pool.
constexpr std::int64_t largest_pool_block = std::int64_t{1} << 30;
// Clients an interrupt can reach at once.
constexpr int signal_slots = 1024;
// Used to record whether the module left reserved or parameter areas zeroed; the outcome is stored
// in last_launch, never enforced.
bool all_zero(const void* bytes, std::size_t size) {
    const auto* at = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < size; ++i)
        if (at[i] != 0) return false;
    return true;
}

// Five minutes without a sign of life end a reply.
constexpr std::int64_t default_stall_milliseconds = 300000;

// The client the calling thread last wrote to or waited on, and the kernel
// it belongs to: host_sleep wakes on its output. Only a handle: it is looked
// up among the live processes before use.
thread_local qor::client_process* last_client = nullptr;

// Polls until one of `entries` is ready or `milliseconds` have passed,
// restarting after signals; true when one was ready.
bool poll_until_ready(std::span<pollfd> entries, std::int32_t milliseconds) {
    // A zero or negative wait returns false at once without polling, so sleep_plain(0) does not
    // look at the wake pipe.
    if (milliseconds <= 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        // The time left is recomputed each round, so restarts after EINTR do not stretch the total
        // wait past the deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        // revents is cleared so a caller never sees readiness left over from an earlier round.
        for (pollfd& entry : entries) entry.revents = 0;
        // A timeout returns 0, and the next round then finds no time left and returns false; a
        // negative fd such as a failed wake pipe is skipped by poll.
        const int ready = ::poll(entries.data(), entries.size(), static_cast<int>(left));
        if (ready > 0) return true;
        // Only EINTR loops; any other poll error ends the wait as not ready.
        if (ready < 0 && errno != EINTR) return false;
    }
}

// The client's start as -v shows it: the program that runs (found on the
// search path, perhaps without the ".exe" the command line names) and the
// rest of the command line as the module wrote it.
std::string started_line(const std::string& line, const std::string& executable) {
    // Example: line `"my psftp.exe" -v host` with executable /usr/bin/psftp: the quoted first word
    // ends at the second quote, so the result is `/usr/bin/psftp -v host`.
    std::size_t rest = 0;
    // An unclosed opening quote makes the whole line the program name, leaving no rest.
    if (!line.empty() && line[0] == '"') {
        const std::size_t closing = line.find('"', 1);
        rest = closing == std::string::npos ? line.size() : closing + 1;
    } else {
        // Unquoted, the name runs to the first blank; a line with no blank gives an empty rest.
        rest = std::min(line.find(' '), line.size());
    }
    // The found path is quoted again when it holds a blank, so the shown line still reads as one
    // program word.
    const bool blank = executable.find(' ') != std::string::npos;
    return (blank ? "\"" + executable + "\"" : executable) + line.substr(rest);
}

}  // namespace

// Everything behind one process_kernel: the vector the module calls, the live objects by handle,
// records of the last launch and counters read by the accessors.
struct process_kernel::state {
    // The vector handed to the module comes first, so that the kernel
    // pointer the module passes back leads to its state.
    struct vector_block {
        qor::extension_kernel vector;
        // Set to this in the constructor; the vector's functions still reach the state through the
        // registry, not through this field.
        state* owner;
    };
    vector_block block{};
    qor::conversion_service service;
    kernel_faults faults;
    std::map<std::string, std::string> environment;

    // Recursive, so code run while it is held, such as the watcher called from exec and
    // process_write, may call the kernel's locking methods without deadlock.
    mutable std::recursive_mutex mutex;
    // Keyed by the raw pointer the module holds, so finding a key both checks a handle and yields
    // its owned object, without dereferencing an unknown pointer.
    std::unordered_map<qor::kernel_pool*, std::unique_ptr<qor::kernel_pool>> pools;
    std::unordered_map<qor::journal*, std::unique_ptr<qor::journal>> journals;
    std::unordered_map<qor::launcher*, std::unique_ptr<qor::launcher>> launchers;
    std::unordered_map<qor::converter*, std::unique_ptr<qor::converter>> converters;
    // Live clients only; those released while ending together move to `ending` and no longer count
    // here.
    std::unordered_map<qor::client_process*, std::unique_ptr<qor::client_process>> processes;

    // Records of the most recent launch, kept only so the accessors below can report them.
    std::vector<std::string> last_arguments;
    launch_parameters last_launch;
    int launches = 0;
    std::vector<std::string> launched_names;
    pid_t last_pid = 0;
    // Atomic so process_wait and sleep_for_client read it without taking the mutex.
    std::atomic<std::int64_t> stall_limit{default_stall_milliseconds};
    std::atomic<int> early_wakes{0};
    std::atomic<int> ended_by_signal{0};
    std::atomic<int> waits{0};
    std::atomic<int> client_losses{0};
    std::atomic<bool> download_size_wanted{false};
    std::atomic<std::int64_t> download_size{-1};
    // When true, every mget_file report is also queued in mget_files until take_mget_files empties
    // the list.
    bool mget_files_watched = false;  // under mutex, as the events
    std::vector<mget_file_event> mget_files;
    std::function<void(const mget_file_event&)> mget_file_observer;
    std::atomic<int> exit_waits{0};
    std::string private_directory;
    // Between begin_ending_together and finish_ending_together: closes only
    // end the input, and released clients wait here for the finish.
    bool ending_together = false;
    // Clients released while ending together; owned here, out of the registry, until
    // finish_ending_together closes or terminates them.
    std::vector<std::unique_ptr<qor::client_process>> ending;
    process_kernel::observer watcher;
    // Readable once an interrupt came: it wakes every sleep from then on.
    int wake_pipe[2] = {-1, -1};
    // Process ids of clients not yet reaped, for interrupt_clients (which
    // may run in a signal handler and so only reads these).
    std::atomic<pid_t> signal_pids[signal_slots]{};

    state();

    // ---- finding the state and live objects behind the module's handles
    static state* of(qor::extension_kernel* kernel);
    static state* of(qor::conversion_service* service);
    template <class Object>
    static state* owner_of(Object* object);
    // Membership in this kernel's own map is the test: a null, released or foreign pointer is not
    // found and is never followed.
    template <class Object>
    static bool live(const std::unordered_map<Object*, std::unique_ptr<Object>>& objects, Object* object) {
        return object != nullptr && objects.count(object) != 0;
    }
    // Counts one call under `journal` when it is a live journal of any kernel; null or unknown
    // journals are ignored.
    static void note(qor::journal* journal);
    // Releases a pool, journal, launcher or converter of this kind; a
    // released or foreign handle is ignored.
    // A new object of this kind, enrolled; throws when there is no memory.
    template <class Object>
    Object* add_object(std::unordered_map<Object*, std::unique_ptr<Object>> state::*objects);
    template <class Object>
    static void release_object(Object* object, std::unordered_map<Object*, std::unique_ptr<Object>> state::*objects);
    // The kernel that owns the live `process`, with the call noted under
    // `journal` and its mutex held by `lock`; null, and nothing held, for a
    // released or foreign handle.
    static state* lock_owner(qor::client_process* process, qor::journal* journal,
                             std::unique_lock<std::recursive_mutex>& lock);
    // Only these three outcomes count as losing a client; other failures of the module's calls
    // leave client_losses unchanged.
    void count_loss(qor::status_code status) {
        if (status == qor::process_ended || status == qor::process_broken || status == qor::process_stalled)
            ++client_losses;
    }

    // ---- the vector's operations
    static qor::kernel_pool* create_pool(qor::extension_kernel* kernel, const void* parameters, std::int32_t zero,
                                         const char* name);
    static qor::journal* create_journal(qor::extension_kernel* kernel, const void* parameters, std::int32_t zero,
                                        const char* name);
    static qor::launcher* load_extension(qor::extension_kernel* kernel, const char16_t* name, std::int32_t length,
                                         qor::journal* journal);
    static qor::converter* get_converter(qor::conversion_service* service, std::int32_t code, std::int32_t zero,
                                         qor::journal* journal);
    static void* pool_alloc(qor::kernel_pool* pool, std::int64_t size, std::uint32_t flags);
    static void pool_release(qor::kernel_pool* pool);
    static qor::status_code converter_convert(qor::converter* converter, const void* source, std::int64_t source_length,
                                              void* target, std::int64_t target_size, std::int64_t* produced,
                                              std::int32_t zero);
    static void converter_release(qor::converter* converter);
    static void journal_release(qor::journal* journal);
    static qor::status_code launcher_call(qor::launcher* launcher, qor::launch_request* request, const char* method,
                                          qor::journal* journal, qor::client_process** process_out);
    static void launcher_release(qor::launcher* launcher);
    static qor::status_code process_wait(qor::client_process* process, std::int32_t milliseconds,
                                         qor::journal* journal);
    static qor::status_code process_read(qor::client_process* process, std::int32_t zero, void* buffer,
                                         std::int64_t size, std::int64_t* count, qor::journal* journal);
    static qor::status_code process_write(qor::client_process* process, const void* text, std::int64_t length,
                                          qor::journal* journal);
    static qor::status_code process_close(qor::client_process* process, qor::journal* journal);
    static void process_release(qor::client_process* process, qor::journal* journal);
    static qor::status_code process_state(qor::client_process* process, std::int32_t* running,
                                          std::int32_t* exit_status, qor::journal* journal);
    static std::int32_t writer_stamp(qor::extension_kernel* kernel, char* buffer, std::int32_t capacity);
    static std::int32_t writer_gone(qor::extension_kernel* kernel, const char* stamp, std::int32_t length);
    static std::int32_t download_size_wanted_call(qor::extension_kernel* kernel);
    static void download_size_call(qor::extension_kernel* kernel, std::int64_t bytes);
    static void mget_file_call(qor::extension_kernel* kernel, const char* name, std::int32_t length, std::int64_t bytes,
                               std::int32_t number, std::int32_t count);
    static std::int32_t private_directory_of(qor::extension_kernel* kernel, char* buffer, std::int32_t capacity);
    static qor::status_code process_end(qor::client_process* process, qor::journal* journal);
    static qor::status_code process_carrier(qor::client_process* process, qor::client_process* carrier,
                                            qor::journal* journal);

    // Runs with the mutex held, called only from launcher_call after the launcher handle is
    // checked.
    qor::status_code exec(qor::launch_request* request, qor::client_process** process_out);
    // Frees the client's signal slot once its channel reports it reaped, since its id may then be
    // handed to an unrelated process.
    void forget_pid(qor::client_process* process);
};

namespace {

// Which kernel each live handle belongs to. Several kernels may live in one
// process (one per host); a handle unknown here is refused.
std::mutex registry_mutex;
// Allocated and never freed, so the map stays usable even for kernels destroyed during static
// destruction.
std::unordered_map<const void*, void*>& registry() {
    static auto* handles = new std::unordered_map<const void*, void*>();
    return *handles;
}

// Overwrites any earlier entry: an address reused after a release is enrolled under its new owner.
void enrol(const void* handle, void* owner) {
    std::lock_guard lock(registry_mutex);
    registry()[handle] = owner;
}

void withdraw(const void* handle) {
    std::lock_guard lock(registry_mutex);
    registry().erase(handle);
}

// A null handle is answered without taking the registry lock.
void* lookup(const void* handle) {
    if (handle == nullptr) return nullptr;
    std::lock_guard lock(registry_mutex);
    const auto found = registry().find(handle);
    return found == registry().end() ? nullptr : found->second;
}

}  // namespace

// The vector's functions are static, and each one turns the handle it gets back into a state by
// registry lookup; handles resolve only after process_kernel's constructor enrols them.
process_kernel::state::state() {
    block.owner = this;
    qor::extension_kernel& v = block.vector;
    v.create_pool = &state::create_pool;
    v.create_journal = &state::create_journal;
    v.load_extension = &state::load_extension;
    // The service handle is enrolled separately, so get_converter can find its kernel from the
    // service alone.
    v.conversion = &service;
    v.get_converter = &state::get_converter;
    v.pool_alloc = &state::pool_alloc;
    v.pool_release = &state::pool_release;
    v.converter_convert = &state::converter_convert;
    v.converter_release = &state::converter_release;
    v.journal_release = &state::journal_release;
    v.launcher_call = &state::launcher_call;
    v.launcher_release = &state::launcher_release;
    v.process_wait = &state::process_wait;
    v.process_read = &state::process_read;
    v.process_write = &state::process_write;
    v.process_close = &state::process_close;
    v.process_release = &state::process_release;
    v.process_state = &state::process_state;
    v.writer_stamp = &state::writer_stamp;
    v.writer_gone = &state::writer_gone;
    v.download_size_wanted = &state::download_size_wanted_call;
    v.download_size = &state::download_size_call;
    v.private_directory = &state::private_directory_of;
    v.process_end = &state::process_end;
    v.process_carrier = &state::process_carrier;
    v.mget_file = &state::mget_file_call;
}

process_kernel::state* process_kernel::state::of(qor::extension_kernel* kernel) {
    return static_cast<state*>(lookup(kernel));
}
process_kernel::state* process_kernel::state::of(qor::conversion_service* service) {
    return static_cast<state*>(lookup(service));
}

template <class Object>
process_kernel::state* process_kernel::state::owner_of(Object* object) {
    return static_cast<state*>(lookup(object));
}

// The registry names the owner, and the owner's map, checked under its lock, confirms the journal
// has not been released meanwhile.
void process_kernel::state::note(qor::journal* journal) {
    state* owner = static_cast<state*>(lookup(journal));
    if (owner == nullptr) return;
    std::lock_guard lock(owner->mutex);
    if (live(owner->journals, journal)) ++journal->operations;
}

template <class Object>
Object* process_kernel::state::add_object(std::unordered_map<Object*, std::unique_ptr<Object>> state::*objects) {
    // make_unique may throw bad_alloc; every caller runs this inside try and returns null, with
    // the mutex already held.
    auto object = std::make_unique<Object>();
    Object* handle = object.get();
    (this->*objects).emplace(handle, std::move(object));
    // Enrolled only after the map owns the object, so a failed emplace leaves no registry entry
    // for a destroyed object.
    enrol(handle, this);
    return handle;
}

template <class Object>
void process_kernel::state::release_object(Object* object,
                                           std::unordered_map<Object*, std::unique_ptr<Object>> state::*objects) {
    // The owner is found outside its lock, and the liveness check under the lock guards against a
    // release in between.
    state* self = owner_of(object);
    if (self == nullptr) return;
    std::lock_guard lock(self->mutex);
    if (!live(self->*objects, object)) return;
    // Withdrawn before it is erased, so no lookup can yield the address of a freed object.
    withdraw(object);
    (self->*objects).erase(object);
}

process_kernel::state* process_kernel::state::lock_owner(qor::client_process* process, qor::journal* journal,
                                                         std::unique_lock<std::recursive_mutex>& lock) {
    // A foreign or released handle returns null without ever locking; note is called before the
    // lock is taken, and it locks the same mutex itself.
    state* self = owner_of(process);
    if (self == nullptr) return nullptr;
    // Notes the call even when the process handle later proves dead, since only the owner lookup
    // precedes it.
    note(journal);
    // Assigned by move, so the caller's lock owns the mutex after return and releases it when it
    // goes out of scope.
    lock = std::unique_lock(self->mutex);
    if (live(self->processes, process)) return self;
    lock.unlock();
    return nullptr;
}

// ---------------------------------------------------------------- objects

qor::kernel_pool* process_kernel::state::create_pool(qor::extension_kernel* kernel, const void* parameters,
                                                     std::int32_t, const char*) {
    state* self = of(kernel);
    if (self == nullptr) return nullptr;
    try {
        std::lock_guard lock(self->mutex);
        // Recorded before the fault check, so a pool refused by faults.no_pool still leaves its
        // parameters on record; null parameters count as not zero.
        self->last_launch.pool_parameters_zero =
            parameters != nullptr && all_zero(parameters, sizeof(qor::pool_parameters));
        if (self->faults.no_pool) return nullptr;
        return self->add_object(&state::pools);
    } catch (...) {
        return nullptr;
    }
}

qor::journal* process_kernel::state::create_journal(qor::extension_kernel* kernel, const void* parameters,
                                                    std::int32_t, const char*) {
    state* self = of(kernel);
    if (self == nullptr) return nullptr;
    try {
        std::lock_guard lock(self->mutex);
        // Null parameters leave the journal fields of last_launch as an earlier call set them.
        if (parameters != nullptr) {
            const auto* given = static_cast<const qor::journal_parameters*>(parameters);
            self->last_launch.journal_size = given->size;
            self->last_launch.journal_flags = given->flags;
            self->last_launch.journal_rest_zero =
                all_zero(given->zero_0, sizeof given->zero_0) && all_zero(given->zero_20, sizeof given->zero_20);
        }
        if (self->faults.no_journal) return nullptr;
        return self->add_object(&state::journals);
    } catch (...) {
        return nullptr;
    }
}

qor::launcher* process_kernel::state::load_extension(qor::extension_kernel* kernel, const char16_t* name,
                                                     std::int32_t length, qor::journal* journal) {
    state* self = of(kernel);
    // The name must match exactly: length 5, then all 10 bytes compared, so a prefix or a longer
    // name is refused.
    if (self == nullptr || name == nullptr || length != launcher_name_length) return nullptr;
    if (std::memcmp(name, launcher_name, sizeof(char16_t) * launcher_name_length) != 0) return nullptr;
    note(journal);
    try {
        std::lock_guard lock(self->mutex);
        if (self->faults.no_launcher) return nullptr;
        return self->add_object(&state::launchers);
    } catch (...) {
        return nullptr;
    }
}

qor::converter* process_kernel::state::get_converter(qor::conversion_service* service, std::int32_t code, std::int32_t,
                                                     qor::journal* journal) {
    state* self = of(service);
    // The service must be enrolled and the code must be 62; anything else returns null before the
    // journal is noted.
    if (self == nullptr || code != utf8_to_wide_code) return nullptr;
    note(journal);
    try {
        std::lock_guard lock(self->mutex);
        if (self->faults.no_converter) return nullptr;
        return self->add_object(&state::converters);
    } catch (...) {
        return nullptr;
    }
}

void* process_kernel::state::pool_alloc(qor::kernel_pool* pool, std::int64_t size, std::uint32_t) {
    state* self = owner_of(pool);
    // Checked before the lock: sizes outside 1 to 2^30 never reach the allocator.
    if (self == nullptr || size <= 0 || size > largest_pool_block) return nullptr;
    try {
        std::lock_guard lock(self->mutex);
        if (!live(self->pools, pool) || self->faults.no_pool_memory) return nullptr;
        // The trailing () zeroes the block; nothrow turns lack of memory into null instead of an
        // exception. The pointer stays valid until the pool is released.
        std::unique_ptr<std::byte[]> block(new (std::nothrow) std::byte[static_cast<std::size_t>(size)]());
        if (!block) return nullptr;
        pool->blocks.push_back(std::move(block));
        return pool->blocks.back().get();
    } catch (...) {
        return nullptr;
    }
}

void process_kernel::state::pool_release(qor::kernel_pool* pool) { release_object(pool, &state::pools); }

qor::status_code process_kernel::state::converter_convert(qor::converter* converter, const void* source,
                                                          std::int64_t source_length, void* target,
                                                          std::int64_t target_size, std::int64_t* produced,
                                                          std::int32_t) {
    // Zeroed first, so every failure path reports nothing produced.
    if (produced != nullptr) *produced = 0;
    state* self = owner_of(converter);
    if (self == nullptr || source == nullptr || source_length < 0 || target == nullptr || target_size < 0) {
        return kernel_status::bad_request;
    }
    try {
        {
            // This scope holds the lock only for the liveness check and the records; the
            // conversion itself runs unlocked.
            std::lock_guard lock(self->mutex);
            if (!live(self->converters, converter)) return kernel_status::bad_request;
            self->last_launch.convert_source_length = source_length;
            self->last_launch.convert_target_size = target_size;
            if (self->faults.convert_fails) return kernel_status::injected_fault;
        }
        // The source is the command line and its NUL: conversion stops there.
        std::string_view bytes(static_cast<const char*>(source), static_cast<std::size_t>(source_length));
        // Without a NUL in the source, all source_length bytes are converted.
        bytes = bytes.substr(0, bytes.find('\0'));
        const std::u16string wide = widen_text(bytes);
        // Bytes with the terminator: "psftp -v" gives 8 wide units, so needed is (8+1)*2 = 18; a
        // target of 16 bytes gets no_room with its first unit zeroed.
        const std::int64_t needed = static_cast<std::int64_t>((wide.size() + 1) * sizeof(char16_t));
        if (needed > target_size) {
            // Never leave a cut command line behind: an empty one cannot run.
            if (target_size >= static_cast<std::int64_t>(sizeof(char16_t))) {
                // Only when the target can hold one unit; smaller targets are left untouched.
                std::memset(target, 0, sizeof(char16_t));
            }
            return kernel_status::no_room;
        }
        // c_str supplies the terminating zero unit, counted in `needed`.
        std::memcpy(target, wide.c_str(), static_cast<std::size_t>(needed));
        if (produced != nullptr) *produced = needed;
        return 0;
    } catch (...) {
        return kernel_status::bad_request;
    }
}

void process_kernel::state::converter_release(qor::converter* converter) {
    release_object(converter, &state::converters);
}

void process_kernel::state::journal_release(qor::journal* journal) { release_object(journal, &state::journals); }

void process_kernel::state::launcher_release(qor::launcher* launcher) { release_object(launcher, &state::launchers); }

// ---------------------------------------------------------------- launching

qor::status_code process_kernel::state::launcher_call(qor::launcher* launcher, qor::launch_request* request,
                                                      const char* method, qor::journal* journal,
                                                      qor::client_process** process_out) {
    // Cleared first, so the module never keeps a stale process handle after a failure.
    if (process_out != nullptr) *process_out = nullptr;
    state* self = owner_of(launcher);
    // "exec" is the only method; any other name, or a missing argument, is a bad request before
    // the journal is noted.
    if (self == nullptr || request == nullptr || method == nullptr || process_out == nullptr ||
        std::strcmp(method, "exec") != 0) {
        return kernel_status::bad_request;
    }
    note(journal);
    try {
        std::lock_guard lock(self->mutex);
        // The launcher is checked and exec runs under the same hold of the mutex, so a concurrent
        // release cannot slip in between.
        if (!live(self->launchers, launcher)) return kernel_status::bad_request;
        return self->exec(request, process_out);
    } catch (...) {
        return kernel_status::launch_failed;
    }
}

qor::status_code process_kernel::state::exec(qor::launch_request* request, qor::client_process** process_out) {
    last_launch.word_72 = request->word_72;
    last_launch.word_88 = request->word_88;
    // Null counts as not zero; otherwise 64 bytes are checked.
    last_launch.zero_block_zero = request->zero_block != nullptr && all_zero(request->zero_block, 64);
    last_launch.request_rest_zero =
        all_zero(request->reserved_0, sizeof request->reserved_0) &&
        all_zero(request->reserved_16, sizeof request->reserved_16) &&
        all_zero(request->reserved_32, sizeof request->reserved_32) &&
        all_zero(request->reserved_76, sizeof request->reserved_76) &&
        all_zero(request->reserved_92, sizeof request->reserved_92);
    if (request->command_line == nullptr) return kernel_status::bad_request;
    if (faults.exec_fails) return kernel_status::injected_fault;
    // Converts at most 65536 wide characters; no result means a bad request.
    const std::optional<std::string> line = narrow_text(request->command_line, longest_command_line);
    if (!line) return kernel_status::bad_request;
    std::vector<std::string> arguments = split_command_line(*line);
    last_arguments = arguments;
    // Recorded before this check, so an empty command line still leaves last_arguments empty.
    if (arguments.empty()) return kernel_status::launch_failed;

    const std::vector<std::string> variables = client_environment(environment);
    // Used unless the client's environment sets PATH; with several PATH= entries, the last one
    // wins.
    std::string search_path = "/usr/local/bin:/usr/bin:/bin";
    for (const std::string& variable : variables) {
        // rfind at position 0 tests only for a prefix match on "PATH=".
        if (variable.rfind("PATH=", 0) == 0) search_path = variable.substr(5);
    }
    const std::optional<std::string> executable = find_program(arguments[0], search_path);
    // Tells an existing but unrunnable program apart from one not found at all.
    if (!executable) {
        return program_exists_unrunnable(arguments[0], search_path) ? qor::launch_not_executable
                                                                     : qor::launch_not_found;
    }
    // Found without its ".exe": the program sees the name it was found by.
    const std::string found_name = executable->substr(executable->rfind('/') + 1);
    const std::string typed_name = arguments[0].substr(arguments[0].rfind('/') + 1);
    if (found_name != typed_name) {
        // Cuts the typed name by the difference in length: typed "bin/psftp.exe" found as "psftp"
        // drops 4 bytes, leaving "bin/psftp".
        arguments[0].resize(arguments[0].size() - (typed_name.size() - found_name.size()));
        last_arguments[0] = arguments[0];
    }

    // The first free slot is taken; with all 1024 in use, slot stays -1 and the client still
    // starts, but interrupt_clients cannot reach it.
    int slot = -1;
    for (int i = 0; i < signal_slots; ++i) {
        if (signal_pids[i].load() == 0) {
            slot = i;
            break;
        }
    }
    started_client started;
    const int failure = start_under_terminal(*executable, arguments, variables, &started);
    // The errno of a failed start maps to the same outcomes the path search gives.
    if (failure == EACCES || failure == ENOEXEC || failure == EISDIR) return qor::launch_not_executable;
    if (failure == ENOENT) return qor::launch_not_found;
    if (failure != 0) return kernel_status::launch_failed;
    auto process = std::make_unique<qor::client_process>();
    process->channel = std::make_unique<client_channel>(started);
    process->signal_slot = slot;
    // Stored only after a successful start, so a failed launch never holds a slot.
    if (slot >= 0) signal_pids[slot].store(started.pid);
    qor::client_process* handle = process.get();
    processes.emplace(handle, std::move(process));
    enrol(handle, this);
    // true marks a start; the watcher runs with the mutex held.
    if (watcher) watcher(true, started_line(*line, *executable));
    ++launches;
    launched_names.push_back(found_name);
    last_pid = started.pid;
    last_client = handle;  // the module's first sleep awaits its login
    *process_out = handle;
    return 0;
}

void process_kernel::state::forget_pid(qor::client_process* process) {
    // A slot stays taken until the channel has reaped its client, even after the client has ended.
    if (process->signal_slot >= 0 && process->channel->reaped()) {
        signal_pids[process->signal_slot].store(0);
        process->signal_slot = -1;
    }
}

// ---------------------------------------------------------------- clients

qor::status_code process_kernel::state::process_wait(qor::client_process* process, std::int32_t milliseconds,
                                                     qor::journal* journal) {
    // lock_owner already checked the handle and noted the journal; the fault test still runs under
    // the lock.
    std::unique_lock<std::recursive_mutex> lock;
    state* self = lock_owner(process, journal, lock);
    if (self == nullptr) return kernel_status::bad_request;
    // A broken wait from faults goes uncounted by count_loss; only real channel outcomes are
    // counted.
    if (self->faults.wait_broken) return qor::process_broken;
    // Later calls on this handle find it live again only through lock_owner, so the wait relies on
    // the single-caller rule above.
    lock.unlock();
    last_client = process;
    ++self->waits;
    // Not under the lock: the wait may be long, and nothing else of this
    // process is touched meanwhile (one call at a time per client).
    const qor::status_code status = process->channel->wait(milliseconds, self->stall_limit.load());
    self->count_loss(status);
    return status;
}

qor::status_code process_kernel::state::process_read(qor::client_process* process, std::int32_t, void* buffer,
                                                     std::int64_t size, std::int64_t* count, qor::journal* journal) {
    if (count != nullptr) *count = 0;
    // count is zeroed before validation, so a bad request still leaves it 0.
    if (buffer == nullptr || size <= 0 || count == nullptr) return kernel_status::bad_request;
    std::unique_lock<std::recursive_mutex> lock;
    state* self = lock_owner(process, journal, lock);
    if (self == nullptr) return kernel_status::bad_request;
    if (self->faults.read_fails) return kernel_status::injected_fault;
    last_client = process;
    // Unlike wait, the read runs under the mutex.
    const qor::status_code status = process->channel->read(buffer, size, count);
    // A read may see the client end and reap it, so the slot is freed here if so.
    self->forget_pid(process);
    self->count_loss(status);
    return status;
}

qor::status_code process_kernel::state::process_write(qor::client_process* process, const void* text,
                                                      std::int64_t length, qor::journal* journal) {
    // A null text is accepted only with length 0.
    if ((text == nullptr && length != 0) || length < 0) return kernel_status::bad_request;
    std::unique_lock<std::recursive_mutex> lock;
    state* self = lock_owner(process, journal, lock);
    if (self == nullptr) return kernel_status::bad_request;
    if (self->faults.write_fails) return kernel_status::injected_fault;
    last_client = process;
    // The watcher sees every non-empty write before it is sent, whether or not the write then
    // succeeds.
    if (self->watcher && length > 0)
        self->watcher(false, std::string_view(static_cast<const char*>(text), static_cast<std::size_t>(length)));
    const qor::status_code status = process->channel->write(text, length);
    self->count_loss(status);
    return status;
}

qor::status_code process_kernel::state::process_close(qor::client_process* process, qor::journal* journal) {
    std::unique_lock<std::recursive_mutex> lock;
    state* self = lock_owner(process, journal, lock);
    if (self == nullptr) return kernel_status::bad_request;
    // While ending together, close only ends input. An earlier process_end keeps `end`: close then
    // end gives end, and end then close also gives end.
    if (self->ending_together) {
        process->channel->end_input();
        if (process->pending == qor::client_process::ending::none) process->pending = qor::client_process::ending::quit;
        return 0;
    }
    // Counted before close, which waits for the client to exit.
    ++self->exit_waits;
    const qor::status_code status = process->channel->close();
    if (process->channel->ended_by_signal()) ++self->ended_by_signal;
    self->forget_pid(process);
    return status;
}

qor::status_code process_kernel::state::process_carrier(qor::client_process* process, qor::client_process* carrier,
                                                         qor::journal* journal) {
    // Both handles must resolve to the same kernel; if both are unknown they compare equal, and
    // lock_owner then refuses the process.
    if (owner_of(carrier) != owner_of(process)) return kernel_status::bad_request;
    std::unique_lock<std::recursive_mutex> lock;
    state* self = lock_owner(process, journal, lock);
    if (self == nullptr || !live(self->processes, carrier)) return kernel_status::bad_request;
    // Only the carrier's process id is passed; the carrier handle is not kept.
    process->channel->set_carrier(carrier->channel->pid());
    return 0;
}

qor::status_code process_kernel::state::process_end(qor::client_process* process, qor::journal* journal) {
    std::unique_lock<std::recursive_mutex> lock;
    state* self = lock_owner(process, journal, lock);
    if (self == nullptr) return kernel_status::bad_request;
    if (self->ending_together) {
        process->pending = qor::client_process::ending::end;
        return 0;
    }
    process->channel->terminate();
    self->forget_pid(process);
    return 0;
}

void process_kernel::state::process_release(qor::client_process* process, qor::journal* journal) {
    std::unique_lock<std::recursive_mutex> lock;
    state* self = lock_owner(process, journal, lock);
    if (self == nullptr) return;
    // A client released with a pending ending is withdrawn, so its handle is dead to the module,
    // yet its channel and signal slot live on in `ending`.
    if (self->ending_together && process->pending != qor::client_process::ending::none) {
        // Kept, with its signal slot, until finish_ending_together.
        withdraw(process);
        auto found = self->processes.find(process);
        self->ending.push_back(std::move(found->second));
        self->processes.erase(found);
        return;
    }
    // A client released without a close is closed here: no orphan.
    if (!process->channel->reaped()) process->channel->close();
    // Freed even when not reaped, since the channel goes with the erase below.
    if (process->signal_slot >= 0) self->signal_pids[process->signal_slot].store(0);
    withdraw(process);
    self->processes.erase(process);
}

qor::status_code process_kernel::state::process_state(qor::client_process* process, std::int32_t* running,
                                                      std::int32_t* exit_status, qor::journal* journal) {
    // Defaults are written before validation, so a refused call reports not running with exit
    // status -1.
    if (running != nullptr) *running = 0;
    if (exit_status != nullptr) *exit_status = -1;
    std::unique_lock<std::recursive_mutex> lock;
    state* self = lock_owner(process, journal, lock);
    if (self == nullptr) return kernel_status::bad_request;
    process->channel->state(running, exit_status);
    self->forget_pid(process);
    return 0;
}

std::int32_t process_kernel::state::writer_stamp(qor::extension_kernel* kernel, char* buffer, std::int32_t capacity) {
    if (of(kernel) == nullptr || buffer == nullptr) return 0;
    // The stamp is for this host process's own id, not a client's.
    const std::string stamp = writer_stamp_of(static_cast<long>(::getpid()));
    // A stamp that does not fit yields 0 and nothing copied; no NUL is written.
    if (stamp.empty() || capacity < 0 || stamp.size() > static_cast<std::size_t>(capacity)) return 0;
    std::memcpy(buffer, stamp.data(), stamp.size());
    return static_cast<std::int32_t>(stamp.size());
}

std::int32_t process_kernel::state::writer_gone(qor::extension_kernel* kernel, const char* stamp,
                                                std::int32_t length) {
    if (of(kernel) == nullptr || stamp == nullptr || length <= 0) return 0;
    // The stamp is passed as given; a non-positive length answers 0 without asking.
    return writer_is_gone(std::string_view(stamp, static_cast<std::size_t>(length))) ? 1 : 0;
}

std::int32_t process_kernel::state::download_size_wanted_call(qor::extension_kernel* kernel) {
    const state* owner = of(kernel);
    return owner != nullptr && owner->download_size_wanted.load() ? 1 : 0;
}

void process_kernel::state::download_size_call(qor::extension_kernel* kernel, std::int64_t bytes) {
    // Any negative size is stored as -1, the same value that means none reported.
    if (state* owner = of(kernel)) owner->download_size.store(bytes < 0 ? -1 : bytes);
}

// The size is reset before the flag goes up, so a report arriving just after the flag is not wiped
// out by the reset.
void process_kernel::set_download_size_wanted(bool wanted) {
    state_->download_size.store(-1);
    state_->download_size_wanted.store(wanted);
}

std::int64_t process_kernel::download_size() const { return state_->download_size.load(); }

void process_kernel::state::mget_file_call(qor::extension_kernel* kernel, const char* name, std::int32_t length,
                                           std::int64_t bytes, std::int32_t number, std::int32_t count) {
    state* owner = of(kernel);
    if (owner == nullptr) return;
    mget_file_event event;
    // True whenever a name pointer came, even with length 0; the name stays empty unless length is
    // positive.
    event.begins = name != nullptr;
    if (name != nullptr && length > 0) event.name.assign(name, static_cast<std::size_t>(length));
    event.bytes = bytes < 0 ? -1 : bytes;
    event.number = number;
    event.count = count;
    // The observer is copied under the lock and called after releasing it, so the callback runs
    // without the kernel's mutex held.
    std::function<void(const mget_file_event&)> observer;
    {
        std::lock_guard lock(owner->mutex);
        observer = owner->mget_file_observer;
        if (owner->mget_files_watched) owner->mget_files.push_back(event);
    }
    if (observer) observer(event);
}

void process_kernel::set_mget_file_observer(std::function<void(const mget_file_event&)> observer) {
    std::lock_guard lock(state_->mutex);
    state_->mget_file_observer = std::move(observer);
}

// The list is cleared on every call, turning watching on or off.
void process_kernel::watch_mget_files(bool watched) {
    std::lock_guard lock(state_->mutex);
    state_->mget_files_watched = watched;
    state_->mget_files.clear();
}

std::vector<mget_file_event> process_kernel::take_mget_files() {
    std::lock_guard lock(state_->mutex);
    std::vector<mget_file_event> taken;
    // Swap hands over the events and leaves the kernel's list empty for the next ones.
    taken.swap(state_->mget_files);
    return taken;
}

std::int32_t process_kernel::state::private_directory_of(qor::extension_kernel* kernel, char* buffer,
                                                         std::int32_t capacity) {
    state* self = of(kernel);
    if (self == nullptr || buffer == nullptr || capacity <= 0) return 0;
    std::lock_guard lock(self->mutex);
    const std::string& path = self->private_directory;
    // An unset path, or one longer than capacity, yields 0 with nothing copied; no NUL is written.
    if (path.empty() || path.size() > static_cast<std::size_t>(capacity)) return 0;
    std::memcpy(buffer, path.data(), path.size());
    return static_cast<std::int32_t>(path.size());
}

// ---------------------------------------------------------------- the class

process_kernel::process_kernel() : state_(std::make_unique<state>()) {
    // Only from here on do the vector and service handles resolve, so the module must be given
    // vector() after construction.
    enrol(&state_->block.vector, state_.get());
    enrol(&state_->service, state_.get());
    // If the pipe cannot be made, both ends are -1: sleeps then just time out, and
    // interrupt_clients skips the write.
    if (::pipe2(state_->wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) state_->wake_pipe[0] = state_->wake_pipe[1] = -1;
}

process_kernel::~process_kernel() {
    // Held throughout, so no call from another thread can resolve a handle while they are being
    // withdrawn.
    std::lock_guard lock(state_->mutex);
    for (int& end : state_->wake_pipe) {
        if (end >= 0) ::close(end);
        end = -1;
    }
    // Every live client is killed before any channel is destroyed.
    for (auto& [handle, process] : state_->processes) process->channel->kill_now();
    // Each channel reaps its client and closes its terminal as it goes.
    for (auto& [handle, process] : state_->processes) withdraw(handle);
    // Clients in `ending` get no kill_now; clearing that list only destroys their channels.
    state_->processes.clear();
    state_->ending.clear();
    for (auto& [handle, object] : state_->pools) withdraw(handle);
    for (auto& [handle, object] : state_->journals) withdraw(handle);
    for (auto& [handle, object] : state_->launchers) withdraw(handle);
    for (auto& [handle, object] : state_->converters) withdraw(handle);
    withdraw(&state_->block.vector);
    withdraw(&state_->service);
}

qor::extension_kernel* process_kernel::vector() { return &state_->block.vector; }

kernel_faults& process_kernel::faults() { return state_->faults; }

void process_kernel::set_client_environment(const std::string& name, const std::string& value) {
    std::lock_guard lock(state_->mutex);
    state_->environment[name] = value;
}

// The kernel's own setting wins over the host's environment; an unset name and an empty value both
// return "".
std::string process_kernel::client_variable(const std::string& name) const {
    {
        std::lock_guard lock(state_->mutex);
        const auto set = state_->environment.find(name);
        if (set != state_->environment.end()) return set->second;
    }
    // Read outside the mutex; the host's environment is consulted only when the kernel sets
    // nothing.
    const char* own = std::getenv(name.c_str());
    return own != nullptr ? own : "";
}

// Clients in `ending` are not counted, since they are out of `processes`.
int process_kernel::live_objects() const {
    std::lock_guard lock(state_->mutex);
    return static_cast<int>(state_->pools.size() + state_->journals.size() + state_->launchers.size() +
                            state_->converters.size() + state_->processes.size());
}

int process_kernel::running_clients() const {
    std::lock_guard lock(state_->mutex);
    int running = 0;
    for (const auto& [handle, process] : state_->processes) {
        // Counts clients not yet reaped, whether or not their handles have been closed.
        if (!process->channel->reaped()) ++running;
    }
    return running;
}

std::vector<std::string> process_kernel::last_arguments() const {
    std::lock_guard lock(state_->mutex);
    return state_->last_arguments;
}

launch_parameters process_kernel::last_launch() const {
    std::lock_guard lock(state_->mutex);
    return state_->last_launch;
}

int process_kernel::launches() const {
    std::lock_guard lock(state_->mutex);
    return state_->launches;
}

int process_kernel::launches_named(const std::string& name) const {
    std::lock_guard lock(state_->mutex);
    return static_cast<int>(std::count(state_->launched_names.begin(), state_->launched_names.end(), name));
}

pid_t process_kernel::last_pid() const {
    std::lock_guard lock(state_->mutex);
    return state_->last_pid;
}

// Reads the atomic slots without the mutex, so the list is a snapshot that may change at once.
std::vector<pid_t> process_kernel::client_pids() const {
    std::vector<pid_t> pids;
    for (const auto& slot : state_->signal_pids)
        if (const pid_t pid = slot.load(); pid > 0) pids.push_back(pid);
    return pids;
}

void process_kernel::interrupt_clients() {
    for (auto& slot : state_->signal_pids) {
        // Only atomic loads, kill and write are used here, as a signal handler would require.
        const pid_t pid = slot.load();
        // kill(-pid) reaches the whole process group the client leads; if that fails, the single
        // process is killed instead.
        if (pid > 0 && ::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
    }
    if (state_->wake_pipe[1] >= 0) {
        // The pipe is non-blocking, so when it is full the write fails instead of blocking; the
        // byte is never read back, so the pipe stays readable.
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(state_->wake_pipe[1], &byte, 1);
    }
}

// Checks every 10 ms. With 25 ms, checks fall at 0, 10, 20 and 30 ms, and it returns false after
// the fourth if any client still runs.
bool process_kernel::await_interrupted_clients(int milliseconds) {
    constexpr int look_milliseconds = 10;
    const timespec pause{0, look_milliseconds * 1000 * 1000};
    for (int waited = 0;; waited += look_milliseconds) {
        bool all_ended = true;
        for (const auto& slot : state_->signal_pids) {
            const pid_t pid = slot.load();
            if (pid <= 0) continue;
            int status = 0;
            // WNOHANG reaps any client that has ended; a negative result, as for one reaped
            // elsewhere, counts as ended.
            pid_t done = ::waitpid(pid, &status, WNOHANG);
            while (done < 0 && errno == EINTR) done = ::waitpid(pid, &status, WNOHANG);
            // 0: it still runs. Reaped now, or already (by its channel, or
            // before): it makes no file any more.
            if (done == 0) all_ended = false;
        }
        // Also true when no slot is taken.
        if (all_ended) return true;
        if (waited >= milliseconds) return false;
        ::nanosleep(&pause, nullptr);
    }
}

void process_kernel::set_stall_limit(std::int64_t milliseconds) {
    // Zero and negative limits are both stored as 0.
    state_->stall_limit.store(milliseconds > 0 ? milliseconds : 0);
}

std::int64_t process_kernel::stall_limit() const { return state_->stall_limit.load(); }

// Nothing happens for a non-positive time. The wake fds are gathered under the lock: the wake pipe
// first, then the terminal of each other client whose output goes on. This thread's last client is
// left to its channel.
void process_kernel::sleep_for_client(std::int32_t milliseconds) {
    if (milliseconds <= 0) return;
    client_channel* channel = nullptr;
    // Every other client whose output has not ended wakes the sleep too: a
    // module beside several clients may await a reply on any of them.
    std::vector<int> wakes;
    // Building the list may throw bad_alloc; the sleep then falls back to the wake pipe alone.
    try {
        std::lock_guard lock(state_->mutex);
        wakes.reserve(state_->processes.size() + 1);
        // Always first, even when it is -1 after a failed pipe2.
        wakes.push_back(state_->wake_pipe[0]);
        for (const auto& [handle, process] : state_->processes) {
            client_channel* each = process->channel.get();
            // Compared only as an address: last_client itself is never dereferenced, only the
            // matching live entry's channel.
            if (handle == last_client) {
                channel = each;
            } else if (!each->output_ended()) {
                wakes.push_back(each->terminal());
            }
        }
    } catch (const std::bad_alloc&) {
        return sleep_plain(milliseconds);
    }
    // Returns at once, counted as an early wake, instead of sleeping on a client that can produce
    // nothing more.
    if (channel != nullptr && channel->reaped()) {
        ++state_->early_wakes;  // an ended client has nothing more to wait for
        return;
    }
    // The channels stay alive: only this thread's own calls release them.
    try {
        // True when something woke the sleep before the time was up.
        bool woken = false;
        if (channel != nullptr) {
            // The channel watches its own output, the other wake fds and the stall limit together.
            woken = channel->sleep_until_output(milliseconds, wakes, state_->stall_limit.load());
        } else {
            // With no last client, only the wake pipe and other clients' terminals are polled.
            std::vector<pollfd> entries;
            for (const int wake : wakes) entries.push_back({wake, POLLIN, 0});
            woken = poll_until_ready(entries, milliseconds);
        }
        // Every early wake is counted, whether from output, another client or an interrupt.
        if (woken) ++state_->early_wakes;
    } catch (const std::bad_alloc&) {
        sleep_plain(milliseconds);
    }
}

void process_kernel::set_private_directory(const std::string& path) {
    std::lock_guard lock(state_->mutex);
    state_->private_directory = path;
}

void process_kernel::begin_ending_together() {
    std::lock_guard lock(state_->mutex);
    state_->ending_together = true;
}

void process_kernel::finish_ending_together() {
    // Taken out under the lock; the closes run unlocked, since each may wait for a client to exit.
    std::vector<std::unique_ptr<qor::client_process>> ending;
    {
        std::lock_guard lock(state_->mutex);
        // Cleared with the swap, so later closes and ends act at once, and later releases free
        // their clients directly.
        state_->ending_together = false;
        ending.swap(state_->ending);
    }
    using ending_kind = qor::client_process::ending;
    // Every input has ended already: the waits overlap, so the clients take
    // about as long as the slowest of them. Masters go last, once the
    // sessions through them have ended.
    for (ending_kind kind : {ending_kind::quit, ending_kind::end}) {
        // Two passes over the same list: every quit first, then every end.
        for (auto& process : ending) {
            if (process->pending != kind) continue;
            // exit_waits and ended_by_signal are counted here as in process_close.
            if (kind == ending_kind::quit) {
                ++state_->exit_waits;
                // close waits for its client to exit, so the quit pass takes at least as long as
                // the slowest quitting client.
                process->channel->close();
                if (process->channel->ended_by_signal()) ++state_->ended_by_signal;
            } else {
                process->channel->terminate();
            }
        }
    }
    // Slots are freed only after both passes, so interrupt_clients can reach every one of these
    // clients until all have ended.
    for (auto& process : ending) {
        // Released without any reaped check, since this list is destroyed when the function
        // returns.
        if (process->signal_slot >= 0) state_->signal_pids[process->signal_slot].store(0);
    }
}

int process_kernel::exit_waits() const { return state_->exit_waits.load(); }

void process_kernel::set_observer(observer watcher) { state_->watcher = std::move(watcher); }

int process_kernel::client_losses() const { return state_->client_losses.load(); }

int process_kernel::early_wakes() const { return state_->early_wakes.load(); }

int process_kernel::clients_ended_by_signal() const { return state_->ended_by_signal.load(); }

int process_kernel::waits() const { return state_->waits.load(); }

void process_kernel::sleep_plain(std::int32_t milliseconds) {
    // Watches only the wake pipe, so the call returns early only after an interrupt.
    pollfd wake{state_->wake_pipe[0], POLLIN, 0};
    // An interrupted sleep counts as an early wake; a timed-out one does not.
    if (poll_until_ready(std::span<pollfd>(&wake, 1), milliseconds)) ++state_->early_wakes;
}

}  // namespace qor_host
