// Stand-ins for entries whose real definitions live in other files of the
// module. Each is weak: the real definition replaces it at link time. This
// file is removed once every entry has its own definition.
#include "assign/release_option_set.h"
#include "client/await_reply.h"
#include "client/client_command_line.h"
#include "client/enter_remote_directory.h"
#include "client/fetch_next_listed_file.h"
#include "client/launch_client.h"
#include "client/list_remote_directory.h"
#include "client/reply_classification.h"
#include "client/send_command.h"
#include "dir/open_listing_context.h"
#include "file/close_context.h"
#include "file/release_context.h"
#include "file/upload.h"
#include "frame/slots.h"
#include "frame/status_codes.h"

// A weak definition gives way at link time to any non-weak definition of the same name. Where none
// is linked, this body is the one every caller reaches.
#define PENDING __attribute__((weak))

namespace qor {

// Reports unsupported without reading any argument, so nothing in options is taken, copied or
// freed, and name is left as given.
PENDING status_code assign_fileref(char*, host_allocator*, const char*, const char*, std::int32_t, option_set*) {
    return status::unsupported;
}
PENDING status_code deassign_fileref(char*, host_allocator*, void*) { return status::unsupported; }
PENDING status_code check_fileref(char*, host_allocator*) { return status::unsupported; }
PENDING status_code file_information(file_context*, char*, host_allocator*, void*, void*, file_information_record*) {
    return status::unsupported;
}
// Leaves *consumed and *options unwritten. After this status, a caller that reads them sees only
// what it stored there itself.
PENDING status_code parse_option(void*, host_allocator*, void*, std::uint32_t, host_token_source*, std::int32_t*,
                                 option_set**) {
    return status::unsupported;
}
PENDING status_code release_options(char*, host_allocator*, option_set*) { return status::unsupported; }
// Leaves *context_out as the caller set it, so no file context comes back to be closed later.
PENDING status_code open_file(file_context**, char*, host_allocator*, open_request*) { return status::unsupported; }
// Neither *record nor *length is written; only the status reports the outcome.
PENDING status_code read_record(file_context*, const void**, std::int32_t*, void*) { return status::unsupported; }
PENDING status_code write_record(file_context*, const void*, std::int32_t, std::uint32_t) {
    return status::unsupported;
}
PENDING status_code read_stream_record(file_context*, const void**, std::int32_t*, void*) {
    return status::unsupported;
}
// Does nothing with the context and returns unsupported whatever the disposition.
PENDING status_code close_file(file_context*, void*, void*, void*) { return status::unsupported; }
PENDING status_code close_file_plain(file_context*, void*, void*, void*) { return status::unsupported; }
PENDING status_code check_exists(char*, host_allocator*, void*, void*) { return status::unsupported; }
// Leaves *handle_out unset, so there is no directory handle for slots 22 to 25 to act on.
PENDING status_code open_directory(directory_handle**, char*, host_allocator*) { return status::unsupported; }
PENDING status_code read_directory_member(void**, directory_handle*, char*, std::int32_t*, char*, std::uint32_t,
                                          member_info*) {
    return status::unsupported;
}
PENDING status_code close_directory(directory_handle*) { return status::unsupported; }
PENDING status_code make_filename_item(file_context*, information_item**) { return status::unsupported; }
PENDING status_code release_filename_item(file_context*, information_item*) { return status::unsupported; }
PENDING status_code make_directory_item(directory_handle*, information_item**) { return status::unsupported; }
PENDING status_code release_directory_item(void*, information_item*) { return status::unsupported; }
// No record vector is produced; *vector_out keeps the caller's value.
PENDING status_code make_record_vector(file_context*, record_vector**) { return status::unsupported; }
PENDING status_code open_member(file_context**, directory_handle*, const char*, std::int32_t, const char*,
                                open_request*) {
    return status::unsupported;
}
PENDING status_code check_member(directory_handle*, const char*, std::int32_t, const char*) {
    return status::unsupported;
}

// This is a separate entry from release_options, which is the function slot 36 of the method table
// holds. Here both report unsupported.
PENDING status_code release_option_set(const char*, host_allocator*, option_set*) { return status::unsupported; }
// Yields null, so every caller that asks for a new context has to handle not getting one.
PENDING file_context* new_file_context() { return nullptr; }
PENDING status_code release_context(file_context*) { return status::unsupported; }
// The void entries here, this one, end_client_session and finish_close, do nothing at all and give
// the caller no signal.
PENDING void release_context_contents(file_context*) {}
PENDING status_code build_client_command_line(file_context*, option_set*) { return status::unsupported; }
PENDING status_code launch_client(file_context*, host_allocator*) { return status::unsupported; }
PENDING void end_client_session(fileref_record*) {}
PENDING status_code send_command(file_context*, std::initializer_list<command_piece>, text_piece) {
    return status::unsupported;
}
PENDING status_code await_reply(file_context*) { return status::unsupported; }
// Answers unsupported whatever status and reply text it is given, so the incoming status is not
// passed through.
PENDING status_code judge_reply(status_code, const char*, std::int32_t) { return status::unsupported; }
// All the refusal checks answer true, so every download, upload, directory change, mkdir and
// listing is judged refused. The status entries around them report unsupported instead.
PENDING bool download_refused(const file_context*) { return true; }
PENDING bool upload_refused(const file_context*) { return true; }
PENDING bool directory_change_refused(const file_context*) { return true; }
PENDING bool mkdir_refused(const file_context*) { return true; }
PENDING bool listing_refused(const file_context*) { return true; }
PENDING status_code enter_remote_directory(file_context*) { return status::unsupported; }
PENDING status_code change_directory(file_context*, const char*, std::int32_t, const char*, std::int32_t, bool,
                                     bool*) {
    return status::unsupported;
}
PENDING status_code fetch_next_listed_file(file_context*) { return status::unsupported; }
PENDING status_code list_remote_directory(file_context*, dot_rule) { return status::unsupported; }
PENDING status_code append_listing_entry(file_context*, const char*, std::int32_t) { return status::unsupported; }
PENDING status_code open_listing_context(file_context**, directory_handle*, const char*, host_allocator*) {
    return status::unsupported;
}
// Like every status entry in this file, upload reports unsupported and changes nothing in the
// context.
PENDING status_code upload(file_context*) { return status::unsupported; }
PENDING void finish_close(file_context*) {}

}  // namespace qor
