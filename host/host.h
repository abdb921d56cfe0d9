// Our replacement for the QOR host: it loads the qorxbams library, offers
// every service of the host contract, and calls the module's slots the way
// the real host does. Tests and the `qor` front end both drive the module
// through this class.
//
// One host is active at a time in a process (the contract's routines carry
// no host pointer); constructing a host makes it the active one.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "frame/host_contract.h"

namespace qor_host {

using qor::status_code;

// Statuses of the host's own services (never returned by the module itself).
namespace host_status {
inline constexpr status_code anchor_unknown = 0x80FF0001;     // no named anchor of that name
inline constexpr status_code anchor_refused = 0x80FF0002;     // host_create_anchor refused (create_anchor_mode::refuse)
inline constexpr status_code option_unknown = 0x80FF0003;     // no system option with that identifier
inline constexpr status_code option_unreadable = 0x80FF0004;  // XCMD cannot be read (settings.xcmd_readable false)
inline constexpr status_code bad_integer = 0x80FF0005;        // host_parse_integer: not a decimal int32
inline constexpr status_code encoding_unknown = 0x80FF0006;   // host_encoding_lookup: name not known
inline constexpr status_code bad_statement = 0x80FF0007;      // tokenizer: unterminated quote or over-long token
inline constexpr status_code not_loaded = 0x80FF0008;         // no library loaded, or a load step failed
inline constexpr status_code no_progress = 0x80FF0009;        // slot 30 succeeded but consumed no token
}  // namespace host_status

// The named anchor of the main fileref scope (the module's instance record).
inline constexpr char main_scope_anchor[] = "QORXBAMS";
// The named anchor of the session-wide scope: host_find_anchor gives it under
// this name too, so a test can assign a fileref there (slot 0 with this
// anchor name) and find it through the module's single host_create_anchor retry.
inline constexpr char session_scope_anchor[] = "QORSESSN";

class memory_system;
class anchor_table;
class message_catalog;
class process_kernel;
class temp_files;

// How host_create_anchor answers the module's single retry.
enum class create_anchor_mode {
    other_scope,  // the anchor of the session-wide fileref scope (a second instance)
    refuse,       // a failure status
};

struct host_settings {
    bool xcmd_readable = true;
    double xcmd = 1.0;                 // 0.0: the host runs with NOXCMD
    std::int32_t default_lrecl = 32767;  // system option 4488
    std::uint32_t default_lrecl_type = 0;
    // The mode a new file of the user gets (option_new_file_mode); -1: the
    // process's own, 0666 less its umask, read when the host is made.
    std::int32_t new_file_mode = -1;
    std::uint32_t session_flags = 0;  // qor::session_flag bits
    bool offer_variables = true;      // host_lookup_variable present in the vector
    create_anchor_mode create_anchor = create_anchor_mode::other_scope;
    bool print_messages = false;  // echo ERROR:/WARNING:/NOTE: lines on stderr
    // Where printed lines go instead of stderr (the front end's -q, -v, --log).
    std::function<void(std::string_view)> message_sink;
    std::string temp_root;        // parent of the private TEMP directory; "" = $TMPDIR or /tmp
    // How long a client in the middle of a reply may show no sign of life
    // before the wait fails (0: no limit).
    std::int64_t stall_milliseconds = 300000;
};

// One line the host reported, as a user of the host reads it.
struct reported_message {
    enum class kind { catalog, log, status } kind;
    std::int32_t number;            // catalog number (kind catalog), 0 otherwise
    std::vector<std::string> args;  // the arguments as handed over (raw bytes; a 4-byte integer is its 4 bytes)
    std::string text;               // "ERROR: ...", "NOTE: ..." as printed
};

// Where slot 30 stopped on an option text.
struct parse_report {
    status_code status = 0;
    std::int32_t consumed = 0;
    std::int32_t error_offset = -1;  // offset in the text of the token the module marked
    std::string error_token;         // that token as typed
};

struct memory_totals {
    std::int64_t blocks = 0;  // blocks outstanding (default pool, allocators, private pools)
    std::int64_t bytes = 0;
    std::int64_t pools = 0;  // private pools not yet deleted
};

class host {
public:
    explicit host(host_settings settings = {});
    // Deassigns every fileref still assigned (in every scope), frees adopted
    // records, ends clients and removes the TEMP directory. The library stays
    // loaded (the process keeps it; sanitizer reports stay readable).
    ~host();
    host(const host&) = delete;
    host& operator=(const host&) = delete;

    static host& active();

    // ---- loading
    // dlopen, zuvercn1, mcn_main, checks of the image record, create_instance.
    // 0, or a failure whose explanation is in load_error().
    status_code load(const std::string& library_path);
    const std::string& load_error() const;
    // Calls create_instance again (for instance with other settings); the
    // instance goes into the main scope's anchor.
    status_code create_instance(qor::instance_record** instance);
    const qor::version_block& version() const;
    const qor::image_record& image() const;
    qor::instance_record* instance() const;  // the main scope's anchor
    qor::host_context* context();
    host_settings& settings();

    // Typed entry of a method-table slot.
    template <class Slot>
    Slot slot(int number) const {
        sync_session();
        // Through void (*)(), the generic function pointer type.
        return reinterpret_cast<Slot>(reinterpret_cast<void (*)()>(instance()->methods[number].entry));
    }

    // ---- memory
    memory_totals outstanding() const;
    // Fails the nth allocation counted from now (1 = the next one); with
    // `persistent` every later one fails too. 0 turns it off. Counted are
    // default-pool, private-pool and allocator-object allocations and
    // host_pool_create.
    void fail_allocation(std::int64_t nth, bool persistent = false);
    std::int64_t allocations() const;  // allocations attempted so far
    // A mark in the order of allocations; release_since frees every block
    // (and private pool) made after the mark and before `until` that is still
    // outstanding, for option sets no slot will take back.
    std::uint64_t mark() const;
    void release_since(std::uint64_t mark, std::uint64_t until = UINT64_MAX);
    qor::host_allocator* allocator();  // the allocator object given to slots
    // Frees host-owned records the module handed over and never frees
    // (record vectors, forgotten "Filename" items) when their open ends.
    void adopt_record(void* open_key, void* block);
    void release_adopted(void* open_key);

    // ---- anchors
    std::int32_t create_anchor_calls() const;
    std::int32_t find_anchor_calls() const;      // host_find_anchor
    std::int32_t find_anchor_alt_calls() const;  // host_find_anchor_alt
    qor::instance_record* other_scope() const;   // null until host_create_anchor made it

    // ---- options and variables
    // Runs slot 30 over an option text (e.g. "host='h' user=u lrecl=80") as
    // the real host does: one call per option. *options receives the set.
    status_code parse_options(std::string_view text, std::uint32_t call_flags, qor::option_set** options,
                              parse_report* report = nullptr);
    void set_variable(const std::string& name, double value);  // names compare without case
    double variable(const std::string& name) const;            // NaN when unknown
    std::int32_t options_begin_calls() const;
    std::int32_t options_end_calls() const;
    // The typed text of the value token of every host_optionsx_hook call.
    const std::vector<std::string>& optionsx_hook_calls() const;

    // ---- messages
    const std::vector<reported_message>& messages() const;
    void clear_messages();
    // The arguments the module handed over for the status returned next
    // (raw bytes; decode an integer with message_integer). They stay until
    // the next host_set_message_args or clear_message_args.
    const std::vector<std::string>& message_args() const;
    void clear_message_args();
    // Reports a slot's status as the host does: an "ERROR: ..." line with the
    // pending message arguments for a failure; returns the text.
    std::string report_status(status_code status, std::string_view fileref = {});
    // Catalog set 566 text for a number, arguments filled in.
    std::string catalog_text(std::int32_t number, const std::vector<std::string>& args) const;
    // Prints and keeps catalog message `number` (set 566) with text arguments,
    // as the host reports lines of its own.
    void catalog_message(std::int32_t number, const std::vector<std::string>& args);

    // ---- the services behind the contract
    memory_system& memory();
    anchor_table& anchors();
    message_catalog& catalog();
    process_kernel& kernel();
    temp_files& temps();
    std::int64_t sleeps_milliseconds() const;  // total host_sleep asked for

    // ---- conveniences over the slots (each is exactly the slot calls named)
    // slot 30 then slot 0; the option set goes to assign. A quoted path
    // reaches slot 0 without its quotes. An option set that assign did not
    // take over is released (slot 36, or dropped when the fileref is not
    // assigned). A failure is reported as report_status does.
    status_code assign(std::string_view name, std::string_view path, std::string_view options,
                       parse_report* report = nullptr, std::string_view anchor = main_scope_anchor);
    status_code deassign(std::string_view name);  // slot 1
    // Slot 1 for every fileref still in a registry, scope by scope (what the
    // destructor does first); returns how many stayed assigned (still open).
    int deassign_all();
    // The name slot 0 left in the name buffer of the last assign (a
    // generated "#LNnnnnn" for a blank name), trailing blanks removed.
    const std::string& last_assigned_name() const;

private:
    friend struct routine_access;
    void sync_session() const;  // settings().session_flags and offer_variables take effect
    struct state;
    std::unique_ptr<state> state_;
};

// The 8-byte blank-padded fileref name of a text.
std::string fileref_name(std::string_view name);

// The value of a 4-byte integer message argument (0 when it is not 4 bytes).
std::int32_t message_integer(const std::string& raw);

}  // namespace qor_host
