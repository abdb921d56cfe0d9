// Our replacement for the QOR host: it loads the qorxbams library, offers
// every service of the host contract, and calls the module's slots the way
// the real host does. Tests and the `qor` front end both drive the module
// through this class.
//
// One host is active at a time in a process (the contract's routines carry
// no host pointer); constructing a host makes it the active one.
#pragma once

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
    double xcmd = 1.0;                  // 0.0: the host runs with NOXCMD
    std::int32_t default_lrecl = 256;   // system option 4488
    std::uint32_t default_lrecl_type = 0;
    std::uint32_t session_flags = 0;    // qor::session_flag bits
    bool offer_variables = true;        // host_lookup_variable present in the vector
    create_anchor_mode create_anchor = create_anchor_mode::other_scope;
    bool print_messages = false;        // echo ERROR:/WARNING:/NOTE: lines on stderr
    std::string temp_root;              // parent of the private TEMP directory; "" = $TMPDIR or /tmp
};

// One line the host reported, as a user of the host reads it.
struct reported_message {
    enum class kind { catalog, log, status } kind;
    std::int32_t number;                // catalog number (kind catalog), 0 otherwise
    std::vector<std::string> args;      // the arguments, integers rendered in decimal
    std::string text;                   // "ERROR: ...", "NOTE: ..." as printed
};

// Where slot 30 stopped on an option text.
struct parse_report {
    status_code status = 0;
    std::int32_t consumed = 0;
    std::int32_t error_offset = -1;     // offset in the text of the token the module marked
    std::string error_token;            // that token as typed
};

struct memory_totals {
    std::int64_t blocks = 0;            // blocks outstanding (default pool, allocators, private pools)
    std::int64_t bytes = 0;
    std::int64_t pools = 0;             // private pools not yet deleted
};

class host {
public:
    explicit host(host_settings settings = {});
    ~host();  // deassigns what is left, ends clients, unloads the library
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
    qor::instance_record* instance() const;   // the main scope's anchor
    qor::host_context* context();
    host_settings& settings();

    // Typed entry of a method-table slot.
    template <class Slot>
    Slot slot(int number) const {
        return reinterpret_cast<Slot>(instance()->methods[number].entry);
    }

    // ---- memory
    memory_totals outstanding() const;
    // Fails the nth allocation from now on (1 = the next one); 0 turns it off.
    void fail_allocation(std::int64_t nth);
    std::int64_t allocations() const;  // allocations attempted so far
    qor::host_allocator* allocator();  // the allocator object given to slots
    // Frees host-owned records the module handed over and never frees
    // (record vectors, forgotten "Filename" items) when their open ends.
    void adopt_record(void* open_key, void* block);
    void release_adopted(void* open_key);

    // ---- anchors
    std::int32_t create_anchor_calls() const;
    qor::instance_record* other_scope() const;  // null until host_create_anchor made it

    // ---- options and variables
    // Runs slot 30 over an option text (e.g. "host='h' user=u lrecl=80") as
    // the real host does: one call per option. *options receives the set.
    status_code parse_options(std::string_view text, std::uint32_t call_flags, qor::option_set** options,
                              parse_report* report = nullptr);
    void set_variable(const std::string& name, double value);
    double variable(const std::string& name) const;

    // ---- messages
    const std::vector<reported_message>& messages() const;
    void clear_messages();
    // The arguments the module handed over for the status returned next.
    const std::vector<std::string>& message_args() const;
    // Reports a slot's status as the host does: an "ERROR: ..." line with the
    // pending message arguments for a failure; returns the text.
    std::string report_status(status_code status, std::string_view fileref = {});
    // Catalog set 566 text for a number, arguments filled in.
    std::string catalog_text(std::int32_t number, const std::vector<std::string>& args) const;

    // ---- the services behind the contract
    memory_system& memory();
    anchor_table& anchors();
    message_catalog& catalog();
    process_kernel& kernel();
    temp_files& temps();
    std::int64_t sleeps_milliseconds() const;  // total host_sleep asked for

    // ---- conveniences over the slots (each is exactly the slot calls named)
    // slot 30 then slot 0; the option set goes to assign.
    status_code assign(std::string_view name, std::string_view path, std::string_view options,
                       parse_report* report = nullptr);
    status_code deassign(std::string_view name);  // slot 1

private:
    struct state;
    std::unique_ptr<state> state_;
};

// The 8-byte blank-padded fileref name of a text.
std::string fileref_name(std::string_view name);

}  // namespace qor_host
