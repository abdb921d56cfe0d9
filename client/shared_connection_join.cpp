// The shared SSH connection: its key, the look at the user's settings, the
// master's start, and the client's command line through it.
#include "client/shared_connection_join.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string_view>

#include "assign/client_program.h"
#include "assign/shared_connection.h"
#include "client/client_dialect.h"
#include "client/launch_program.h"
#include "client/ssh_master_options.h"
#include "frame/fileref_record.h"
#include "frame/fileref_registry.h"
#include "frame/host_services.h"
#include "frame/option_set.h"

namespace qor {

namespace {

constexpr std::int32_t line_room = command_buffer_size;
constexpr std::int32_t settings_room = 16384;
constexpr std::int32_t look_milliseconds = 250;
// ssh -G reads only files: a few seconds are plenty even on a busy machine.
constexpr std::int32_t settings_looks = 40;
// A master that logs in while the network moves bytes is given this many
// looks at most (a minute); silence ends it after the fileref's wait.
constexpr std::int32_t login_looks = 240;

std::string_view field_text(const char* field, std::int32_t size) {
    const void* end = std::memchr(field, '\0', static_cast<std::size_t>(size));
    return std::string_view(field, end == nullptr ? static_cast<std::size_t>(size)
                                                  : static_cast<std::size_t>(static_cast<const char*>(end) - field));
}

std::string_view text_of(const char* text, std::int32_t length) {
    return text == nullptr || length <= 0 ? std::string_view() : std::string_view(text, static_cast<std::size_t>(length));
}

// Program, user, host, OPTIONS and OPTIONSX, NUL-separated, into `out`;
// its length, or -1 when it does not fit.
std::int32_t compose_key(const file_context* context, const fileref_record* record, char* out, std::int32_t room) {
    command_line_writer key{out, room};
    const std::string_view parts[] = {
        text_of(record->client_program, record->client_program_length),
        field_text(context->user_name, user_field_size),
        field_text(context->host_name, host_field_size),
        text_of(context->options_text, context->options_length),
        text_of(context->optionsx_text, context->optionsx_length),
    };
    for (std::string_view part : parts) {
        key.raw(part);
        key.raw(std::string_view("\0", 1));
    }
    return key.overflow ? -1 : key.length;
}

shared_connection* find_shared(const fileref_record* record, const char* key, std::int32_t length) {
    registry_list* list = registry_of(record->anchor);
    for (fileref_record* other = list != nullptr ? list->first : nullptr; other != nullptr; other = other->next) {
        shared_connection* shared = other->shared;
        if (other != record && shared != nullptr && shared->key_length == length &&
            std::memcmp(shared->key, key, static_cast<std::size_t>(length)) == 0)
            return shared;
    }
    return nullptr;
}

// 16 hexadecimal digits no other run or master has.
void random_letters(char (&out)[16], const void* salt) {
    std::uint64_t value = 0;
    try {
        std::random_device device;
        value = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    } catch (...) {
        value = reinterpret_cast<std::uintptr_t>(salt) * 0x9E3779B97F4A7C15ULL ^
                reinterpret_cast<std::uintptr_t>(&out);
    }
    constexpr char digits[] = "0123456789abcdef";
    for (char& digit : out) {
        digit = digits[value & 0xF];
        value >>= 4;
    }
}

// ssh beside the client program: the one sftp itself would run.
void add_ssh_program(const fileref_record* record, command_line_writer& line) {
    const std::string_view program = text_of(record->client_program, record->client_program_length);
    const std::size_t slash = program.find_last_of("/\\");
    if (slash == std::string_view::npos) {
        line.raw("ssh");
    } else {
        line.raw(program.substr(0, slash + 1));
        line.raw("ssh");
    }
}

// " -- [USER@]HOST" as the client's own command line ends.
void add_destination(const file_context* context, command_line_writer& line) {
    line.raw(" --");
    line.raw(" ");
    const std::string_view user = field_text(context->user_name, user_field_size);
    if (!user.empty()) {
        line.raw(user);
        line.raw("@");
    }
    line.raw(field_text(context->host_name, host_field_size));
}

// The user's options in ssh's form and the dialect's own; false when the
// connection is not to be shared.
bool add_options(const file_context* context, const fileref_record* record, command_line_writer& line) {
    if (!add_ssh_options_of_sftp(text_of(context->options_text, context->options_length), line)) return false;
    if (!add_ssh_options_of_sftp(text_of(context->optionsx_text, context->optionsx_length), line)) return false;
    line.raw(dialect_of(record).fixed_options);
    return !line.overflow;
}

struct scratch_text {
    char* text;
    explicit scratch_text(std::int64_t size) : text(static_cast<char*>(default_alloc(size, not_zeroed))) {}
    ~scratch_text() { give_back(text); }
    scratch_text(const scratch_text&) = delete;
    scratch_text& operator=(const scratch_text&) = delete;
};

void release_launched(extension_kernel* kernel, launched_program& launched, bool end_now) {
    if (launched.process != nullptr) {
        if (end_now && kernel->process_end != nullptr) {
            kernel->process_end(launched.process, launched.journal);
        } else {
            kernel->process_close(launched.process, launched.journal);
        }
        kernel->process_release(launched.process, launched.journal);
    }
    if (launched.journal != nullptr) kernel->journal_release(launched.journal);
    if (launched.launcher != nullptr) kernel->launcher_release(launched.launcher);
    launched = {};
}

// Reads what the program prints until `word` appears, keeping what fits in
// `out`; true when it appeared. Never reads the end of the output (the host
// would count a lost client): a program that has ended (`until_ended`) or
// whose output ends without the word is given up. Looks without output
// count against `silent_looks` (the program showed no life) or `busy_looks`.
bool read_output(extension_kernel* kernel, const launched_program& launched, std::string_view word, char* out,
                 std::int32_t room, std::int32_t* kept, std::int32_t silent_looks, std::int32_t busy_looks,
                 bool until_ended) {
    *kept = 0;
    char piece[1024];
    for (std::int32_t silent = 0, busy = 0; silent < silent_looks && busy < busy_looks;) {
        const status_code waited = kernel->process_wait(launched.process, look_milliseconds, launched.journal);
        if (waited == process_working) {
            ++busy;
            continue;
        }
        if (waited == process_no_output) {
            ++silent;
            continue;
        }
        if (waited != status::success) return false;
        std::int32_t running = 1;
        std::int32_t exit_status = -1;
        kernel->process_state(launched.process, &running, &exit_status, launched.journal);
        if (running == 0 && until_ended) return false;
        std::int64_t count = 0;
        const status_code read =
            kernel->process_read(launched.process, 0, piece, sizeof piece, &count, launched.journal);
        if (count > 0) {
            const std::int32_t take = std::min<std::int32_t>(static_cast<std::int32_t>(count), room - *kept);
            std::memcpy(out + *kept, piece, static_cast<std::size_t>(take));
            *kept += take;
            const std::string_view seen(out, static_cast<std::size_t>(*kept));
            const std::size_t found = seen.find(word);
            if (found != std::string_view::npos && seen.find('\n', found) != std::string_view::npos) return true;
            // Only the tail can still hold the word.
            if (*kept == room) {
                std::memmove(out, out + room - word.size(), word.size());
                *kept = static_cast<std::int32_t>(word.size());
            }
        }
        if (read != status::success) return false;
    }
    return false;
}

// ssh -G with the fileref's options: whether the user's own settings leave
// the sharing to the access method.
bool settings_allow_sharing(extension_kernel* kernel, const file_context* context, const fileref_record* record) {
    scratch_text line(line_room);
    scratch_text settings(settings_room);
    if (line.text == nullptr || settings.text == nullptr) return false;
    command_line_writer writer{line.text, line_room};
    add_ssh_program(record, writer);
    writer.raw(" -G");
    if (!add_options(context, record, writer)) return false;
    add_destination(context, writer);
    if (!writer.finish()) return false;
    launched_program launched;
    const launch_outcome started = launch_program(kernel, line.text, writer.length + 1, &launched);
    std::int32_t kept = 0;
    // Its report ends with this line (after controlmaster and controlpath).
    const bool complete = started.status == status::success &&
                          read_output(kernel, launched, "controlpersist ", settings.text, settings_room, &kept,
                                      settings_looks, settings_looks, false);
    release_launched(kernel, launched, false);
    return complete && settings_leave_sharing(std::string_view(settings.text, static_cast<std::size_t>(kept)));
}

constexpr std::int32_t ready_lead_length = 12;
constexpr char ready_lead[ready_lead_length + 1] = "qor-logged--";

// Starts the master with a fresh control socket, without waiting for it:
// it logs in while the fileref that started it logs in on its own, and the
// next fileref awaits its word that it has logged in (its LocalCommand runs
// once the socket listens).
bool start_master(extension_kernel* kernel, const file_context* context, const fileref_record* record,
                  shared_connection* shared) {
    char directory[control_socket_room];
    const std::int32_t directory_length = kernel->private_directory(kernel, directory, sizeof directory);
    char name[16];
    random_letters(name, shared);
    constexpr std::string_view socket_lead = "/ssh-";
    // ssh reads % and ~ in a ControlPath as its own tokens.
    const std::string_view directory_text(directory, directory_length > 0 ? static_cast<std::size_t>(directory_length) : 0);
    if (directory_text.find_first_of("%~\"") != std::string_view::npos) return false;
    if (directory_length <= 0 ||
        directory_length + socket_lead.size() + sizeof name > static_cast<std::size_t>(control_socket_longest))
        return false;
    command_line_writer socket{shared->control_socket, control_socket_room + 1};
    socket.raw(std::string_view(directory, static_cast<std::size_t>(directory_length)));
    socket.raw(socket_lead);
    socket.raw(std::string_view(name, sizeof name));
    if (!socket.finish()) return false;

    static_assert(sizeof shared->ready_word == ready_lead_length + 16);
    std::memcpy(shared->ready_word, ready_lead, ready_lead_length);
    char ready_letters[16];
    random_letters(ready_letters, name);
    std::memcpy(shared->ready_word + ready_lead_length, ready_letters, sizeof ready_letters);

    scratch_text line(line_room);
    if (line.text == nullptr) return false;
    command_line_writer writer{line.text, line_room};
    add_ssh_program(record, writer);
    if (!add_options(context, record, writer)) return false;
    writer.raw(" -M -N -S");
    writer.word(std::string_view(shared->control_socket));
    writer.raw(" -o ControlPersist=no -o PermitLocalCommand=yes -o");
    char setting[13 + 5 + sizeof shared->ready_word] = {'L', 'o', 'c', 'a', 'l', 'C', 'o', 'm', 'm',
                                                         'a', 'n', 'd', '=', 'e', 'c', 'h', 'o', ' '};
    std::memcpy(setting + 18, shared->ready_word, sizeof shared->ready_word);
    writer.word(std::string_view(setting, sizeof setting));
    add_destination(context, writer);
    if (!writer.finish()) return false;

    launched_program launched;
    const launch_outcome started = launch_program(kernel, line.text, writer.length + 1, &launched);
    if (started.status != status::success) {
        release_launched(kernel, launched, true);
        return false;
    }
    shared->process = launched.process;
    shared->journal = launched.journal;
    shared->launcher = launched.launcher;
    shared->logged_in = false;
    ++shared->generation;
    return true;
}

// Awaits the master's word that it has logged in: silence for the
// fileref's wait, or its end, gives it up.
bool await_master(extension_kernel* kernel, const file_context* context, shared_connection* shared) {
    scratch_text output(4096);
    if (output.text == nullptr) return false;
    const launched_program launched{shared->process, shared->journal, shared->launcher};
    std::int32_t kept = 0;
    const std::int32_t wait = context->wait_milliseconds > 0 ? context->wait_milliseconds : default_wait_milliseconds;
    shared->logged_in = read_output(kernel, launched, std::string_view(shared->ready_word, sizeof shared->ready_word),
                                    output.text, 4096, &kept, wait / look_milliseconds + 1, login_looks, true);
    return shared->logged_in;
}

// A new block for filerefs like this one; given up at once when sharing
// cannot serve them.
shared_connection* make_shared(extension_kernel* kernel, const file_context* context, const fileref_record* record,
                               const char* key, std::int32_t key_length) {
    auto* shared = static_cast<shared_connection*>(default_alloc(sizeof(shared_connection)));
    if (shared == nullptr) return nullptr;
    shared->key = static_cast<char*>(default_alloc(key_length, not_zeroed));
    if (shared->key == nullptr) {
        give_back(shared);
        return nullptr;
    }
    std::memcpy(shared->key, key, static_cast<std::size_t>(key_length));
    shared->key_length = key_length;
    shared->given_up = !settings_allow_sharing(kernel, context, record);
    return shared;
}

bool may_share(const extension_kernel* kernel, const file_context* context, const fileref_record* record) {
    return kernel != nullptr && kernel->private_directory != nullptr && kernel->process_state != nullptr &&
           kind_of_record(record) == client_kind::openssh && (context->option_flags & option_batch) == 0 &&
           !field_text(context->host_name, host_field_size).empty();
}

}  // namespace

void join_shared_connection(file_context* context, fileref_record* record) {
    extension_kernel* kernel = binding::extension_kernel;
    if (record == nullptr || !may_share(kernel, context, record)) return;
    if (record->shared == nullptr) {
        scratch_text key(line_room);
        if (key.text == nullptr) return;
        const std::int32_t key_length = compose_key(context, record, key.text, line_room);
        if (key_length < 0) return;
        shared_connection* shared = find_shared(record, key.text, key_length);
        if (shared == nullptr) shared = make_shared(kernel, context, record, key.text, key_length);
        if (shared == nullptr) return;
        ++shared->users;
        record->shared = shared;
    }
    shared_connection* shared = record->shared;
    if (shared->given_up) return;
    if (shared->process != nullptr && !shared->logged_in) {
        if (await_master(kernel, context, shared)) return;
        end_shared_master(shared);
        shared->control_socket[0] = '\0';
        shared->given_up = true;
        return;
    }
    if (shared->process != nullptr) {
        std::int32_t running = 0;
        std::int32_t exit_status = -1;
        kernel->process_state(shared->process, &running, &exit_status, shared->journal);
        if (running != 0) {
            // What the master printed since (nothing, as a rule) would
            // otherwise fill its terminal.
            char sink[512];
            std::int64_t count = 0;
            while (kernel->process_wait(shared->process, -1, shared->journal) == status::success &&
                   kernel->process_read(shared->process, 0, sink, sizeof sink, &count, shared->journal) ==
                       status::success &&
                   count > 0) {
            }
            return;
        }
        // Its socket is never used again: a new master gets a new name.
        end_shared_master(shared);
    }
    if (!start_master(kernel, context, record, shared)) {
        end_shared_master(shared);
        shared->control_socket[0] = '\0';
        shared->given_up = true;
    }
}

char* shared_command_line(file_context* context, const fileref_record* record) {
    const shared_connection* shared = record != nullptr ? record->shared : nullptr;
    if (shared == nullptr || shared->process == nullptr || !shared->logged_in || context->command_length <= 0)
        return nullptr;
    const std::string_view line(context->command_buffer, static_cast<std::size_t>(context->command_length - 1));
    const auto program = static_cast<std::size_t>(record->client_program_length);
    if (program > line.size()) return nullptr;
    char* led = text_alloc(context->allocator, line_room + 256);
    if (led == nullptr) return nullptr;
    // Right after the program: the user gave no say on these settings (or
    // the connection would not be shared).
    command_line_writer writer{led, line_room + 256};
    writer.raw(line.substr(0, program));
    writer.raw(" -o");
    char setting[12 + control_socket_room] = {'C', 'o', 'n', 't', 'r', 'o', 'l', 'P', 'a', 't', 'h', '='};
    const std::size_t socket_length = std::strlen(shared->control_socket);
    std::memcpy(setting + 12, shared->control_socket, socket_length);
    writer.word(std::string_view(setting, 12 + socket_length));
    writer.raw(" -o ControlMaster=no");
    writer.raw(line.substr(program));
    if (!writer.finish()) {
        text_free(context->allocator, led);
        return nullptr;
    }
    return led;
}

}  // namespace qor
