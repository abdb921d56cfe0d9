/*
 * Implements the host that a loaded module calls back into, plus a stack of live hosts whose top
 * answers those calls. Each host owns a state with settings, message catalog, anchor table,
 * process kernel, temp files, memory, and the routine and context tables handed to the module.
 * sync_session refreshes the context from settings before load, create_instance, context and every
 * active_state lookup. load opens the library and makes the main instance. assign and deassign
 * drive module slots and hand back parse memory on failure, and the destructor calls mcn_main,
 * deassigns every fileref and releases adopted memory.
 */
#include "host/host.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include "frame/fileref_record.h"
#include "host/host_state.h"
#include "host/option_tokenizer.h"
#include "host/password_mask.h"
#include "host/upper_case.h"

namespace qor_host {

namespace {

// The hosts alive in this process; the last one made is the active one.
std::vector<host*>& host_stack() {
    // A function-local static, so the stack exists before any host is made, whatever the order in
    // which files are initialised.
    static std::vector<host*> stack;
    return stack;
}

// Eight upper-case hex digits, so 255 gives 0x000000FF.
std::string hex(status_code status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", status);
    return text;
}

// Strips trailing spaces and NULs, such as the padding of eight-byte fileref names.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

// A path as written in an assignment: quotes removed, doubled quotes made single.
std::string unquoted_path(std::string_view path) {
    // Only a path whose first and last characters are the same quote is unquoted. Anything else, a
    // lone quote included, comes back as written.
    if (path.size() < 2 || (path.front() != '\'' && path.front() != '"') || path.back() != path.front())
        return std::string(path);
    const char quote = path.front();
    std::string result;
    for (std::size_t i = 1; i + 1 < path.size(); ++i) {
        result += path[i];
        // A doubled quote inside is kept once: 'it''s' gives it's.
        if (path[i] == quote && i + 2 < path.size() && path[i + 1] == quote) ++i;
    }
    return result;
}

// The keys of the filerefs the module keeps under an anchor, read from the
// list in its registry cell (bounded, so a damaged list cannot hang us).
std::vector<std::array<char, 8>> registry_keys(const qor::instance_record* anchor) {
    std::vector<std::array<char, 8>> keys;
    // No anchor, or no registry cell, gives an empty list.
    if (anchor == nullptr || anchor->registry_cell == nullptr) return keys;
    const auto* list = static_cast<const qor::registry_list*>(anchor->registry_cell);
    int walked = 0;
    // The walk stops after 100000 records, so a list that loops back on itself still ends.
    for (const qor::fileref_record* record = list->first; record != nullptr && walked < 100000;
         record = record->next, ++walked) {
        std::array<char, 8> key;
        // Each key is eight raw bytes with no terminator, later compared byte for byte.
        std::memcpy(key.data(), record->key, 8);
        keys.push_back(key);
    }
    return keys;
}

bool registry_holds(const qor::instance_record* anchor, const std::string& name) {
    // The name is matched in the module's form: cut or padded to eight bytes and upper-cased.
    const std::string key = upper_case(fileref_name(name));
    for (const auto& k : registry_keys(anchor))
        if (std::memcmp(k.data(), key.data(), 8) == 0) return true;
    return false;
}


// The process's umask, read without changing it where /proc tells it (a
// umask(2) round trip would race with other threads making files).
mode_t current_umask() {
    // Reads the Umask line of /proc/self/status as octal.
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status) != nullptr) {
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        }
        std::fclose(status);
        if (found) return static_cast<mode_t>(mask);
    }
    // Used where /proc has no answer: setting a mask returns the old one, which is put straight
    // back.
    const mode_t mask = ::umask(077);
    ::umask(mask);
    return mask;
}

host_settings with_new_file_mode(host_settings settings) {
    // A negative new_file_mode means it is taken from the umask: with umask 022, 0666 & ~022 gives
    // 0644.
    if (settings.new_file_mode < 0) settings.new_file_mode = static_cast<std::int32_t>(0666 & ~current_umask());
    return settings;
}

}  // namespace

host::state::state(host_settings given)
    : settings(with_new_file_mode(std::move(given))),
      catalog(settings),
      anchors(settings, [this](qor::instance_record** instance) { return make_instance(instance); }),
      kernel(std::make_unique<process_kernel>()),
      temps(std::make_unique<temp_files>(settings.temp_root)) {
    routines = standard_routines();
    session.flags = settings.session_flags;
    session.uppercase_table = anchor_table::uppercase_table();
    session.task_allocator = memory.allocator();
    // The context holds pointers into this state, so the state must not move; host keeps it behind
    // a unique_ptr.
    context.routines = &routines;
    context.kernel = kernel->vector();
    // The stall limit is given here and renewed by sync_session; the kernel's private directory is
    // the temp directory.
    kernel->set_stall_limit(settings.stall_milliseconds);
    kernel->set_private_directory(temps->directory());
    context.default_pool = memory.default_pool();
    context.session = &session;
}

status_code host::state::make_instance(qor::instance_record** instance) {
    // status starts as not_loaded, so an instance routine that never sets it counts as a failure.
    if (module.descriptor == nullptr) return host_status::not_loaded;
    qor::instance_record* made = nullptr;
    status_code status = host_status::not_loaded;
    module.descriptor->create_instance(&made, &status);
    // The instance is handed out even when creation fails.
    if (instance != nullptr) *instance = made;
    if (status != 0) return status;
    // A non-zero status from the module is returned before the loader's check; a failed check
    // gives not_loaded.
    if (!library_loader.check_instance(made)) return host_status::not_loaded;
    memory.exempt(made);
    memory.exempt(made->methods);
    return 0;
}

// Every routine the module calls finds its host here, after sync_session has picked up any
// settings changed since the last call.
host::state& routine_access::active_state() {
    host& active = host::active();
    active.sync_session();
    return *active.state_;
}

host::host(host_settings settings) : state_(std::make_unique<state>(std::move(settings))) {
    // A new host answers callbacks until it is destroyed or another host is made.
    host_stack().push_back(this);
}

host::~host() {
    auto& stack = host_stack();
    // This host is moved to the top while it tears down, because the module calls slots during
    // clean-up and those calls must reach this host, not one made later.
    stack.erase(std::remove(stack.begin(), stack.end(), this), stack.end());
    stack.push_back(this);  // the clean-up runs slots: this host answers them
    auto& s = *state_;
    if (s.loaded) {
        // mcn_main runs with no arguments before every fileref still assigned under any anchor is
        // deassigned.
        s.module.mcn_main(&s.context, nullptr);
        deassign_all();
    }
    // Adopted records are released before the kernel and temp files are destroyed.
    s.memory.release_all_adopted();
    s.kernel.reset();
    s.temps.reset();
    stack.pop_back();
    // Once this host is off the stack, the host now on top, if it has a library loaded, gets its
    // own mcn_main call with its own context.
    if (!stack.empty() && stack.back()->state_->loaded) {
        auto& top = *stack.back()->state_;
        top.module.mcn_main(&top.context, nullptr);
    }
}

host& host::active() {
    auto& stack = host_stack();
    // A routine called with no host has nothing to answer it, so the process aborts.
    if (stack.empty()) {
        std::fprintf(stderr, "qor host: a host routine was called while no host exists\n");
        std::abort();
    }
    return *stack.back();
}

void host::sync_session() const {
    auto& s = *state_;
    s.session.flags = s.settings.session_flags;
    // host_lookup_variable is offered to the module only while the settings allow it; otherwise it
    // is null.
    s.routines.host_lookup_variable = s.settings.offer_variables ? standard_routines().host_lookup_variable : nullptr;
    if (s.kernel) {
        // The destructor resets the kernel, so the kernel is touched only while it exists.
        s.context.kernel = s.kernel->vector();
        s.kernel->set_stall_limit(s.settings.stall_milliseconds);
    }
}

// ---------------------------------------------------------------- loading

status_code host::load(const std::string& library_path) {
    auto& s = *state_;
    // One library per host: a second load fails with not_loaded and says why in load_error.
    if (s.loaded) {
        s.load_error = "a library is already loaded into this host";
        return host_status::not_loaded;
    }
    sync_session();
    if (!s.library_loader.open(library_path, &s.context, &s.module)) {
        s.load_error = s.library_loader.error();
        return host_status::not_loaded;
    }
    qor::instance_record* instance = nullptr;
    const status_code status = s.make_instance(&instance);
    if (status != 0) {
        // not_loaded comes from the loader's checks, so the loader's error explains it. Any other
        // status comes from the module, explained by the catalog's pending arguments, trimmed and
        // joined with spaces.
        if (status == host_status::not_loaded) {
            s.load_error = s.library_loader.error();
        } else {
            std::string why;
            for (const auto& arg : s.catalog.args()) why += (why.empty() ? "" : " ") + trimmed(arg);
            s.load_error = "create_instance refused the instance with status " + hex(status) +
                           (why.empty() ? std::string() : ": " + why);
        }
        return status;
    }
    // Only an instance that passed every check becomes the main one and marks the host loaded.
    s.anchors.set_main(instance);
    s.loaded = true;
    s.load_error.clear();
    return 0;
}

const std::string& host::load_error() const { return state_->load_error; }

status_code host::create_instance(qor::instance_record** instance) {
    auto& s = *state_;
    // Unlike load, this works whenever a descriptor exists. It replaces the main instance only on
    // success.
    if (s.module.descriptor == nullptr) return host_status::not_loaded;
    sync_session();
    qor::instance_record* made = nullptr;
    const status_code status = s.make_instance(&made);
    if (instance != nullptr) *instance = made;
    if (status == 0) s.anchors.set_main(made);
    return status;
}

const qor::version_block& host::version() const { return state_->module.version; }
const qor::image_record& host::image() const { return *state_->module.image; }
qor::instance_record* host::instance() const { return state_->anchors.main(); }

qor::host_context* host::context() {
    sync_session();
    return &state_->context;
}

host_settings& host::settings() { return state_->settings; }

// ---------------------------------------------------------------- memory

memory_totals host::outstanding() const { return state_->memory.totals(); }
void host::fail_allocation(std::int64_t nth, bool persistent) { state_->memory.fail_allocation(nth, persistent); }
std::int64_t host::allocations() const { return state_->memory.allocations(); }
std::uint64_t host::mark() const { return state_->memory.mark(); }
void host::release_since(std::uint64_t mark, std::uint64_t until) { state_->memory.release_since(mark, until); }
qor::host_allocator* host::allocator() { return state_->memory.allocator(); }
void host::adopt_record(void* open_key, void* block) { state_->memory.adopt(open_key, block); }
void host::release_adopted(void* open_key) { state_->memory.release_adopted(open_key); }

// ---------------------------------------------------------------- anchors

std::int32_t host::create_anchor_calls() const { return state_->anchors.create_calls(); }
std::int32_t host::find_anchor_calls() const { return state_->anchors.find_calls(); }
std::int32_t host::find_anchor_alt_calls() const { return state_->anchors.find_alt_calls(); }
qor::instance_record* host::other_scope() const { return state_->anchors.other_scope(); }

// ---------------------------------------------------------------- options

namespace {

// Runs slot 30 over the statement, one option per call, as the real host does.
status_code run_option_parse(host& h, std::string_view text, std::uint32_t call_flags, qor::option_set** options,
                             parse_report& report) {
    report = {};
    // Slot 30 is called once per option: the tokenizer's cursor says where it starts, and consumed
    // says how many tokens it took.
    const auto parse = h.slot<qor::parse_option_slot>(qor::slot_parse_option);
    option_tokenizer tokens(text);
    // An empty statement still gets one call, with a null token source.
    if (tokens.size() == 0) {
        std::int32_t consumed = 0;
        report.status = parse(nullptr, h.allocator(), nullptr, call_flags, nullptr, &consumed, options);
        report.consumed = consumed;
        return report.status;
    }
    // There are at most one call per token plus one, so a slot that keeps claiming progress cannot
    // loop without end.
    for (std::size_t calls = 0; calls <= tokens.size() && tokens.cursor() < tokens.size(); ++calls) {
        const std::size_t start = tokens.cursor();
        std::int32_t consumed = 0;
        report.status = parse(nullptr, h.allocator(), nullptr, call_flags, tokens.source(), &consumed, options);
        report.consumed = consumed;
        // A success that consumed nothing would repeat forever, so it becomes no_progress.
        if (report.status == 0 && consumed <= 0) report.status = host_status::no_progress;
        if (report.status != 0) {
            const qor::token_source_record* marked = tokens.marked();
            // The error points at the token the tokenizer marked. With no mark, no_progress points
            // at the option's first token and bad_statement at the cursor, clamped to the last
            // token.
            if (marked == nullptr && report.status == host_status::no_progress) marked = &tokens.record(start);
            if (marked == nullptr && report.status == host_status::bad_statement)
                marked = &tokens.record(std::min(tokens.cursor(), tokens.size() - 1));
            if (marked != nullptr) {
                report.error_offset = marked->offset;
                report.error_token.assign(marked->typed_text, static_cast<std::size_t>(marked->typed_length));
            }
            return report.status;
        }
        // The next option starts consumed tokens after this one's start.
        tokens.set_cursor(start + static_cast<std::size_t>(consumed));
    }
    return 0;
}

}  // namespace

status_code host::parse_options(std::string_view text, std::uint32_t call_flags, qor::option_set** options,
                                parse_report* report) {
    parse_report local;
    // report may be null; a local report then takes the results.
    const status_code status = run_option_parse(*this, text, call_flags, options, report ? *report : local);
    if (status != 0) report_status(status);
    return status;
}

void host::set_variable(const std::string& name, double value) {
    // Names ignore case, so "x" and "X" share a slot. Each value has its own heap cell, whose
    // address does not move as the map grows.
    auto& slot = state_->variables[upper_case(name)];
    if (!slot) slot = std::make_unique<double>();
    *slot = value;
}

double host::variable(const std::string& name) const {
    const auto found = state_->variables.find(upper_case(name));
    // An unknown name reads as NaN.
    return found == state_->variables.end() ? std::nan("") : *found->second;
}

std::int32_t host::options_begin_calls() const { return state_->options_begin_calls; }
std::int32_t host::options_end_calls() const { return state_->options_end_calls; }
const std::vector<std::string>& host::optionsx_hook_calls() const { return state_->optionsx_hook_calls; }

// ---------------------------------------------------------------- messages

const std::vector<reported_message>& host::messages() const { return state_->catalog.messages(); }
void host::clear_messages() { state_->catalog.clear_messages(); }
const std::vector<std::string>& host::message_args() const { return state_->catalog.args(); }
void host::clear_message_args() { state_->catalog.clear_args(); }

std::string host::report_status(status_code status, std::string_view fileref) {
    return state_->catalog.report_status(status, fileref);
}

std::string host::catalog_text(std::int32_t number, const std::vector<std::string>& args) const {
    // The text comes from catalog 566 with passwords masked.
    return mask_passwords(state_->catalog.text(566, number, args));
}

void host::catalog_message(std::int32_t number, const std::vector<std::string>& args) {
    std::vector<qor::message_arg> raw;
    // Each argument points into a string of args, which lives through the call.
    for (const auto& arg : args) raw.push_back({arg.data(), static_cast<std::int32_t>(arg.size())});
    state_->catalog.catalog_message(566, number, static_cast<std::int32_t>(raw.size()), raw.data());
}

// ---------------------------------------------------------------- services

memory_system& host::memory() { return state_->memory; }
anchor_table& host::anchors() { return state_->anchors; }
message_catalog& host::catalog() { return state_->catalog; }
process_kernel& host::kernel() { return *state_->kernel; }
temp_files& host::temps() { return *state_->temps; }
std::int64_t host::sleeps_milliseconds() const { return state_->sleeps_milliseconds; }

// ---------------------------------------------------------------- conveniences

status_code host::assign(std::string_view name, std::string_view path, std::string_view options, parse_report* report,
                         std::string_view anchor) {
    auto& s = *state_;
    parse_report local;
    // Name and anchor are padded to eight bytes for the slots, and the path loses its quotes.
    std::string name_buffer = fileref_name(name);
    const std::string anchor_name = fileref_name(anchor);
    const std::string assigned_path = unquoted_path(path);

    // An option set that slot 0 did not take over: slot 36 takes it back when
    // the fileref is assigned; otherwise the module has no record to check it
    // against, and the host drops what the parse allocated. The message
    // arguments of the failure stay as the module left them.
    auto drop = [&](qor::option_set* set, std::uint64_t from, std::uint64_t to) {
        if (set == nullptr) return;
        const auto pending = s.catalog.args();
        bool released = false;
        // Slot 36 can take the set back only for a fileref that the registry under this anchor
        // already holds. Otherwise, or if that call fails, everything allocated between the two
        // marks is freed.
        if (registry_holds(s.anchors.existing(anchor_name.c_str()), std::string(name))) {
            std::string release_name = fileref_name(name);
            released =
                slot<qor::release_options_slot>(qor::slot_release_options)(release_name.data(), allocator(), set) == 0;
        }
        if (!released) s.memory.release_since(from, to + 1);
        std::vector<qor::message_arg> args;
        for (const auto& a : pending) args.push_back({a.data(), static_cast<std::int32_t>(a.size())});
        // The release may overwrite the message arguments, so the ones saved before it are put
        // back.
        s.catalog.set_args(static_cast<std::int32_t>(args.size()), args.data());
    };

    // Marks on both sides of the parse bound what it allocated.
    const std::uint64_t before_parse = s.memory.mark();
    qor::option_set* set = nullptr;
    status_code status = run_option_parse(*this, options, 0, &set, report ? *report : local);
    const std::uint64_t after_parse = s.memory.mark();
    if (status == 0) {
        status = slot<qor::assign_slot>(qor::slot_assign)(name_buffer.data(), allocator(), anchor_name.c_str(),
                                                          assigned_path.data(),
                                                          static_cast<std::int32_t>(assigned_path.size()), set);
        // The name is recorded as slot 0 left it in the buffer, trimmed, whatever the status.
        s.last_assigned_name = trimmed(name_buffer);
    }
    // A failed parse or a failed assignment is reported under the fileref's name, and the option
    // set is dropped.
    if (status != 0) {
        report_status(status, name);
        drop(set, before_parse, after_parse);
    }
    return status;
}

status_code host::deassign(std::string_view name) {
    std::string name_buffer = fileref_name(name);
    const status_code status = slot<qor::deassign_slot>(qor::slot_deassign)(name_buffer.data(), allocator(), nullptr);
    if (status != 0) report_status(status, name);
    return status;
}

int host::deassign_all() {
    auto& s = *state_;
    if (!s.loaded) return 0;
    int left = 0;
    for (qor::instance_record* anchor : s.anchors.all()) {
        // Each anchor becomes the main one in turn, so that its keys are deassigned under it; the
        // override is cleared afterwards.
        s.anchors.override_main(anchor);
        for (auto key : registry_keys(anchor))
            if (slot<qor::deassign_slot>(qor::slot_deassign)(key.data(), allocator(), nullptr) != 0) ++left;
    }
    s.anchors.override_main(nullptr);
    return left;
}

const std::string& host::last_assigned_name() const { return state_->last_assigned_name; }

std::string fileref_name(std::string_view name) {
    // Cut to eight characters, then padded with spaces, so IN becomes IN followed by six spaces.
    std::string result(name.substr(0, 8));
    result.resize(8, ' ');
    return result;
}

std::int32_t message_integer(const std::string& raw) {
    // Only a four-byte argument holds an integer, read in the machine's byte order; any other size
    // gives 0.
    if (raw.size() != 4) return 0;
    std::int32_t value;
    std::memcpy(&value, raw.data(), 4);
    return value;
}

}  // namespace qor_host
