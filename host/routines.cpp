// The host routine vector: one static function per service of the contract.
// The routines carry no host pointer, so each reaches the active host.
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

#include "host/encodings.h"
#include "host/host_state.h"
#include "host/option_tokenizer.h"

namespace qor_host {

namespace {

// The only id host_get_option answers; any other id, or a null value, gets option_unknown before
// the readability check is reached.
constexpr std::int32_t option_xcmd = 12356;
// Besides qor::option_new_file_mode, the only id host_get_option_value answers; any other id, or a
// null value, gets option_unknown.
constexpr std::int32_t option_default_lrecl = 4488;

// The contract passes no host pointer, so every routine reaches the state of whichever host is
// active through this one call.
routine_access::host_state& active() { return routine_access::active_state(); }

// ---- memory

void* pool_allocate(qor::host_pool* pool, std::int64_t size, std::uint32_t flags) {
    // Every memory routine forwards to the active host's memory; host_pool_create ignores its
    // parent, size and flags and makes a new pool all the same.
    return active().memory.allocate(pool, size, flags);
}
qor::host_pool* host_pool_of(void* block) { return active().memory.pool_of(block); }
void pool_free(qor::host_pool* pool, void* block) { active().memory.free(pool, block); }
qor::host_pool* host_pool_create(qor::host_pool*, std::int64_t, std::uint32_t) { return active().memory.create_pool(); }
void host_pool_delete(qor::host_pool* pool) { active().memory.delete_pool(pool); }

// ---- named anchors and filerefs

status_code host_find_anchor(const char name[8], qor::instance_record** anchor, qor::host_allocator*) {
    return active().anchors.find(name, anchor);
}
status_code host_find_anchor_alt(const char name[8], qor::instance_record** anchor, qor::host_allocator*) {
    return active().anchors.find_alt(name, anchor);
}
// The requested name is ignored: the anchor table makes the anchor on its own terms.
status_code host_create_anchor(const char[8], qor::host_allocator*, qor::instance_record** anchor) {
    return active().anchors.create(anchor);
}
status_code host_default_fileref_name(char name[8], qor::host_allocator*, std::int32_t) {
    return active().anchors.default_name(name);
}
// Static on anchor_table, so it works on the text alone and needs no host state.
void host_uppercase(char* text, std::int32_t length) { anchor_table::uppercase(text, length); }

// ---- system options and the option tokenizer

status_code host_get_option(std::int32_t id, double* value, qor::host_session*) {
    const auto& settings = active().settings;
    if (id != option_xcmd || value == nullptr) return host_status::option_unknown;
    if (!settings.xcmd_readable) return host_status::option_unreadable;
    *value = settings.xcmd;
    return 0;
}

// type_word may be null and is then left alone; for the new file mode it is always set to 0, for
// the other option it takes the stored type.
status_code host_get_option_value(std::int32_t id, std::int32_t* value, std::uint32_t* type_word, qor::host_session*) {
    const auto& settings = active().settings;
    if (id == qor::option_new_file_mode && value != nullptr) {
        *value = settings.new_file_mode;
        if (type_word != nullptr) *type_word = 0;
        return 0;
    }
    if (id != option_default_lrecl || value == nullptr) return host_status::option_unknown;
    *value = settings.default_lrecl;
    if (type_word != nullptr) *type_word = settings.default_lrecl_type;
    return 0;
}

// Begin and end only count their calls, so a test can check that they come in pairs around the
// tokens.
status_code host_options_begin(qor::option_token*) {
    ++active().options_begin_calls;
    return 0;
}

// A source that option_tokenizer::from does not recognise (a null result) ends the statement with
// bad_statement, not with a crash.
status_code host_options_next(std::uint32_t, qor::host_token_source* source, qor::option_token* token) {
    active();
    option_tokenizer* tokens = option_tokenizer::from(source);
    if (tokens == nullptr) return host_status::bad_statement;
    return tokens->next(token);
}

status_code host_options_end(qor::option_token*) {
    ++active().options_end_calls;
    return 0;
}

// An optional sign and then digits only, accumulated in 64 bits; the loop stops once the magnitude
// passes 2147483648. So "-2147483648" gives INT32_MIN, "2147483648" passes the loop but fails the
// range check, "+" alone or "" fails, and "12a" fails at the 'a'.
status_code host_parse_integer(const char* text, std::int32_t length, std::int32_t* value) {
    active();
    if (text == nullptr || length <= 0 || value == nullptr) return host_status::bad_integer;
    std::int32_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
    const bool negative = text[0] == '-';
    if (i == length) return host_status::bad_integer;
    std::int64_t number = 0;
    for (; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return host_status::bad_integer;
        number = number * 10 + (text[i] - '0');
        if (number > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return host_status::bad_integer;
    }
    if (negative) number = -number;
    if (number > std::numeric_limits<std::int32_t>::max() || number < std::numeric_limits<std::int32_t>::min())
        return host_status::bad_integer;
    *value = static_cast<std::int32_t>(number);
    return 0;
}

status_code host_encoding_lookup(const char* text, std::int32_t length, std::uint32_t* encoding_id) {
    active();
    if (text == nullptr || length <= 0 || encoding_id == nullptr) return host_status::encoding_unknown;
    std::string_view name(text, static_cast<std::size_t>(length));
    while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.remove_suffix(1);
    const encoding* known = find_encoding(name);
    if (known == nullptr) return host_status::encoding_unknown;
    *encoding_id = known->id;
    return 0;
}

// One entry is recorded per call, an empty string when the source, its text or its length is
// missing, so the count of calls stays right.
status_code host_optionsx_hook(qor::host_allocator*, qor::token_source_record* source) {
    auto& s = active();
    s.optionsx_hook_calls.push_back(
        source != nullptr && source->typed_text != nullptr && source->typed_length > 0
            ? std::string(source->typed_text, static_cast<std::size_t>(source->typed_length))
            : std::string());
    return 0;
}

// Returns 1 when nothing is found or an argument is missing, 0 on success; the key drops trailing
// blanks and has only ASCII a to z uppercased, so "abc  " finds "ABC". value_out receives the
// pointer held in the map, not a copy of the value.
std::int32_t host_lookup_variable(const char* name, std::int32_t length, std::int32_t, std::int32_t, std::int32_t,
                                  double** value_out) {
    auto& s = active();
    if (name == nullptr || length <= 0 || value_out == nullptr) return 1;
    std::string key(name, static_cast<std::size_t>(length));
    while (!key.empty() && key.back() == ' ') key.pop_back();
    for (char& c : key)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const auto found = s.variables.find(key);
    if (found == s.variables.end()) return 1;
    *value_out = found->second.get();
    return 0;
}

// ---- messages

void host_set_message_args(std::int32_t count, const qor::message_arg* args) { active().catalog.set_args(count, args); }

void host_catalog_message(std::int32_t set, std::int32_t number, std::int32_t count, const qor::message_arg* args) {
    active().catalog.catalog_message(set, number, count, args);
}

std::int32_t host_catalog_text(char* buffer, std::int32_t capacity, std::int32_t set, std::int32_t number,
                               std::int32_t count, const qor::message_arg* args) {
    // The return value is whatever the catalog reports for the text it placed in the buffer of the
    // given capacity.
    return active().catalog.catalog_text(buffer, capacity, set, number, count, args);
}

void host_log_text(const char* format, std::int32_t count, const qor::message_arg* args) {
    active().catalog.log_text(format, count, args);
}

// ---- TEMP filerefs and the file engine

status_code host_assign_temp(char name[8], qor::host_allocator*, const char[8], std::int32_t, std::int32_t,
                             std::int32_t) {
    // The prefix and the three numbers are ignored: every name comes from the TEMP fileref
    // numbering of temp_files.
    return active().temps->assign_temp(name);
}

status_code host_fileref_path(void*, const char name[8], qor::host_allocator*, std::int32_t, std::int32_t,
                              qor::path_information* info) {
    return active().temps->fileref_path(name, info);
}

status_code host_open_inner(qor::inner_file** file_out, const char name[8], qor::host_allocator*,
                            qor::inner_open_request* request) {
    return active().temps->open_inner(file_out, name, request);
}

status_code host_close_inner(qor::inner_file* file) { return active().temps->close_inner(file); }

status_code host_deassign(const char name[8], qor::host_allocator*) { return active().temps->deassign(name); }

// The module's sleep while it waits for a client (second argument 2) ends
// when any of its clients has something to say; any other sleep lasts its
// time unless the host is interrupted.
void host_sleep(std::int32_t milliseconds, std::int32_t purpose, std::int32_t) {
    // A sleep of zero or less returns at once and is not counted; any other sleep is added to the
    // running total before it starts, so the total counts requested time, not time slept.
    auto& s = active();
    if (milliseconds <= 0) return;
    s.sleeps_milliseconds += milliseconds;
    // Without a kernel, purpose is ignored and the thread simply sleeps the whole time.
    if (!s.kernel) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    } else if (purpose == 2) {
        s.kernel->sleep_for_client(milliseconds);
    } else {
        s.kernel->sleep_plain(milliseconds);
    }
}

}  // namespace

// Built once on first use and kept for the life of the program; aggregate initialisation is
// positional, so this order must follow the member order of qor::host_routines exactly.
const qor::host_routines& standard_routines() {
    static const qor::host_routines routines{
        pool_allocate,
        host_pool_of,
        pool_free,
        host_pool_create,
        host_pool_delete,
        host_find_anchor,
        host_find_anchor_alt,
        host_create_anchor,
        host_default_fileref_name,
        host_uppercase,
        host_get_option,
        host_get_option_value,
        host_options_begin,
        host_options_next,
        host_options_end,
        host_parse_integer,
        host_encoding_lookup,
        host_optionsx_hook,
        host_lookup_variable,
        host_set_message_args,
        host_catalog_message,
        host_catalog_text,
        host_log_text,
        host_assign_temp,
        host_fileref_path,
        host_open_inner,
        host_close_inner,
        host_deassign,
        host_sleep,
    };
    return routines;
}

}  // namespace qor_host
