// The extra sessions of an MGET input: each a record and a context of its
// own, driven through the same routines as the open's session.
#include "file/parallel_fetch.h"

#include <cstring>
#include <new>
#include <optional>

#include "assign/message_text.h"
#include "assign/record_contents.h"
#include "client/await_reply.h"
#include "client/client_command_line.h"
#include "client/fetch_next_listed_file.h"
#include "client/launch_client.h"
#include "client/listing_entry.h"
#include "client/password_file.h"
#include "file/temp_file.h"
#include "frame/fileref_record.h"
#include "frame/host_binding.h"
#include "frame/host_services.h"

namespace qor {

namespace {

enum class lane_state { logging_in, idle, fetching, gone };

struct fetch_lane {
    fileref_record record{};          // outside the registry; shares the open's texts
    file_context* context = nullptr;  // owns its TEMP fileref, local_path and file name copy
    const listing_entry* entry = nullptr;  // the get in flight
    lane_state state = lane_state::gone;
    std::optional<login_password_file> password;  // lives through the login only
};

}  // namespace

struct parallel_fetch {
    fetch_lane lanes[most_parallel_sessions];
    std::int32_t lane_count = 0;
    // Lanes with a get in flight, in the order the gets went out.
    std::int32_t queue[most_parallel_sessions] = {};
    std::int32_t queue_head = 0;
    std::int32_t queue_size = 0;
};

namespace {

bool debugging(const file_context* context) { return (context->option_flags & option_debug) != 0; }

void note_lane(const file_context* context, const char* what) {
    if (!debugging(context)) return;
    message_text text;
    text.add("NOTE: An extra SFTP session of fileref ").add_name(shown_fileref_name(context)).add(" ").add(what);
    log_line("%s", {text_arg(text.view())});
}

// Ends the client and gives back what the lane owns; the lane is gone after.
void release_lane(fetch_lane& lane) {
    lane.password.reset();
    end_client_session(&lane.record);
    fileref_record& record = lane.record;
    text_release(record.allocator, record.buffer_a);
    text_release(record.allocator, record.buffer_b);
    text_release(record.allocator, record.client_directory);
    if (file_context* context = lane.context; context != nullptr) {
        text_release(context->allocator, context->local_path);
        text_release(context->allocator, context->file_name_copy);
        if (context->temp_fileref[0] != ' ') host().host_deassign(context->temp_fileref, context->allocator);
        give_back(context->inner_open_request);
        give_back(context);
        lane.context = nullptr;
    }
    lane.entry = nullptr;
    lane.state = lane_state::gone;
}

void lane_failed(fetch_lane& lane, const file_context* open, const char* what) {
    note_lane(open, what);
    release_lane(lane);
}

// The lane's record: the open's client, directory and texts (not owned),
// reply buffers of its own, no session yet.
bool make_lane_record(fetch_lane& lane, const fileref_record* main) {
    fileref_record& record = lane.record;
    std::memcpy(static_cast<void*>(&record), main, sizeof record);
    record.next = nullptr;
    record.open_count = 0;
    record.client_process = nullptr;
    record.journal = nullptr;
    record.launcher = nullptr;
    record.client_directory = nullptr;
    record.client_directory_length = 0;
    record.buffer_a = text_alloc(record.allocator, reply_buffer_size);
    record.buffer_b = text_alloc(record.allocator, reply_buffer_size);
    record.buffer_size = reply_buffer_size;
    record.flags &= ~static_cast<std::uint32_t>(record_launch_pending);
    return record.buffer_a != nullptr && record.buffer_b != nullptr;
}

// The lane's context: the open's settings, nothing of its state or what it
// owns, and a TEMP file of its own.
status_code make_lane_context(fetch_lane& lane, const file_context* main) {
    auto* context = static_cast<file_context*>(default_alloc(sizeof(file_context)));
    if (context == nullptr) return status::no_memory;
    std::memcpy(static_cast<void*>(context), main, sizeof *context);
    lane.context = context;
    context->record = &lane.record;
    context->listing_cursor = nullptr;
    context->listing_pool = nullptr;
    context->listing_first = nullptr;
    context->inner_file = nullptr;
    context->local_path = nullptr;
    context->local_path_length = 0;
    context->inner_open_request = nullptr;
    context->file_name_copy = nullptr;
    context->file_name_copy_length = 0;
    context->filename_item = nullptr;
    context->counted_open = 0;
    context->read_failure = status::success;
    context->sync_pending = 0;
    context->sync_word_length = 0;
    context->reply_length = 0;
    context->reply_complete = 0;
    context->parallel = nullptr;
    context->parallel_sessions = 0;
    context->extra_session = 1;
    std::memset(context->temp_fileref, ' ', sizeof context->temp_fileref);
    return prepare_temp_file(context);
}

// Builds the lane and starts its client; the login is awaited later.
bool start_lane(fetch_lane& lane, const file_context* main) {
    lane.state = lane_state::logging_in;
    if (!make_lane_record(lane, main->record) || make_lane_context(lane, main) != status::success ||
        compose_client_command_line(lane.context) != status::success) {
        return false;
    }
    lane.password.emplace(lane.context);
    if (lane.password->take_password() != status::success) return false;
    return start_extra_client(lane.context) == status::success;
}

std::int32_t names_left(const file_context* context) {
    std::int32_t count = 0;
    for (const listing_entry* entry = context->listing_cursor; entry != nullptr && count <= most_parallel_sessions;
         entry = entry->next) {
        ++count;
    }
    return count;
}

void finish_login(fetch_lane& lane, const file_context* open) {
    const status_code status = finish_extra_login(lane.context);
    lane.password.reset();
    if (status != status::success) {
        lane_failed(lane, open, "could not log in; the files are fetched through the others.");
        return;
    }
    lane.state = lane_state::idle;
}

}  // namespace

void start_parallel_fetch(file_context* context) {
    if (context->parallel != nullptr || (context->option_flags & option_batch) != 0) return;
    // The open's own session fetches the next file meanwhile.
    std::int32_t wanted = names_left(context) - 1;
    if (wanted > context->parallel_sessions) wanted = context->parallel_sessions;
    if (wanted > most_parallel_sessions) wanted = most_parallel_sessions;
    if (wanted <= 0) return;
    void* block = default_alloc(sizeof(parallel_fetch));
    if (block == nullptr) return;
    auto* fetch = new (block) parallel_fetch{};
    context->parallel = fetch;
    // All are started before any login is awaited: they log in at once.
    for (std::int32_t i = 0; i < wanted; ++i) {
        fetch_lane& lane = fetch->lanes[fetch->lane_count++];
        if (!start_lane(lane, context)) lane_failed(lane, context, "could not be started.");
    }
}

bool parallel_fetch_pending(const file_context* context) {
    return context->parallel != nullptr && context->parallel->queue_size > 0;
}

void send_parallel_gets(file_context* context) {
    parallel_fetch* fetch = context->parallel;
    if (fetch == nullptr) return;
    for (std::int32_t i = 0; i < fetch->lane_count; ++i) {
        fetch_lane& lane = fetch->lanes[i];
        if (lane.state == lane_state::logging_in) finish_login(lane, context);
        if (lane.state != lane_state::idle) continue;
        listing_entry* entry = context->listing_cursor;
        if (entry == nullptr) return;
        if (send_listed_get(lane.context, entry) != status::success) {
            // The name stays next for another session or the open's own.
            lane_failed(lane, context, "could not be sent a command; it is ended.");
            continue;
        }
        context->listing_cursor = entry->next;
        lane.entry = entry;
        lane.state = lane_state::fetching;
        fetch->queue[(fetch->queue_head + fetch->queue_size) % most_parallel_sessions] = i;
        ++fetch->queue_size;
    }
}

status_code take_parallel_file(file_context* context) {
    parallel_fetch* fetch = context->parallel;
    if (fetch == nullptr || fetch->queue_size == 0) return status::end_of_data;
    fetch_lane& lane = fetch->lanes[fetch->queue[fetch->queue_head]];
    fetch->queue_head = (fetch->queue_head + 1) % most_parallel_sessions;
    --fetch->queue_size;
    const listing_entry* entry = lane.entry;
    lane.entry = nullptr;

    const status_code awaited = await_reply(lane.context);
    if (awaited != status::success) {
        // The session is lost, not the file: the open's own session fetches
        // it and says what became of it.
        lane_failed(lane, context, "ended in the middle of a fetch; the open's own session fetches the file again.");
        return fetch_listed_file(context, entry);
    }
    lane.state = lane_state::idle;
    const status_code judged = judge_listed_get(lane.context, entry, awaited);
    if (judged != status::success) return judged;
    if (!take_listed_name(context, entry)) return status::no_memory;
    // The delivered file becomes the open's; the lane fetches into the
    // open's former TEMP file next (the reader has closed it).
    file_context* other = lane.context;
    char temp[sizeof context->temp_fileref];
    std::memcpy(temp, context->temp_fileref, sizeof temp);
    std::memcpy(context->temp_fileref, other->temp_fileref, sizeof temp);
    std::memcpy(other->temp_fileref, temp, sizeof temp);
    char* path = context->local_path;
    const std::int32_t path_length = context->local_path_length;
    context->local_path = other->local_path;
    context->local_path_length = other->local_path_length;
    other->local_path = path;
    other->local_path_length = path_length;
    return status::success;
}

void end_parallel_fetch(file_context* context) {
    parallel_fetch* fetch = context->parallel;
    if (fetch == nullptr) return;
    context->parallel = nullptr;
    // Every client is asked to quit before any is waited for, so that they
    // go together (one still fetching goes once its get is over).
    extension_kernel* kernel = binding::extension_kernel;
    for (std::int32_t i = 0; i < fetch->lane_count; ++i) {
        const fileref_record& record = fetch->lanes[i].record;
        if (kernel == nullptr || record.client_process == nullptr || record.terminator == nullptr ||
            record.terminator_length <= 0 || record.terminator_length > 2) {
            continue;
        }
        char line[8] = {'q', 'u', 'i', 't'};
        std::memcpy(line + 4, record.terminator, static_cast<std::size_t>(record.terminator_length));
        kernel->process_write(record.client_process, line, 4 + record.terminator_length, record.journal);
    }
    for (std::int32_t i = 0; i < fetch->lane_count; ++i) {
        if (fetch->lanes[i].context != nullptr || fetch->lanes[i].record.client_process != nullptr ||
            fetch->lanes[i].record.buffer_a != nullptr) {
            release_lane(fetch->lanes[i]);
        }
    }
    fetch->~parallel_fetch();
    give_back(fetch);
}

}  // namespace qor
