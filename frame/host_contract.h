// The contract between the qorxbams module and the host that loads it.
//
// Everything the module expects of its host is stated here: the host context
// with its routine vector, the extension kernel that launches processes, the
// opaque handles the host hands out, the records that cross the boundary (with
// their offsets pinned), and the typed signature of every method-table slot.
// The module includes this header and nothing of the host; the replacement
// host in host/ implements it.
//
// Decisions this header fixes for our platform:
// - Integer message arguments travel as a pointer to a 4-byte integer with
//   length 4; text arguments as a pointer and a byte count.
// - The named anchor "QORXBAMS" is the module's own instance record: the host
//   keeps the instance record that create_instance gave it under the name in
//   its anchor_name field. find_fileref_record keeps its list of filerefs in
//   `registry_cell` (offset 40, inside the record's reserved bytes), and the
//   record-vector slot reads `methods` (offset 32) through the same anchor.
//   host_create_anchor answers with the anchor of the host's other fileref
//   scope (the session-wide scope, a second instance record); a host may also
//   refuse it. Either way the module's single retry is observable.
// - Tokens: name tokens (kind 2) arrive upper-cased in `text` while their
//   source record keeps the text as typed; an unquoted value runs to the next
//   blank, "=" or ";"; quoted strings (kind 3) keep their quotes in `text`.
//   The path of an assignment reaches slot 0 without its quotes; an MGET list
//   arrives as its parenthesised text.
// - Option-set ownership: the host passes call flag 0x2 only for options given
//   with an open (that is what allows NBYTE) and 0x10 when it keeps ownership
//   of that option set itself. The host calls slot 36 only for an option set
//   that no assign or open took over.
// - There is no library entry point to export on this platform: a shared
//   library needs none, so zuvercn1 and mcn_main are the only exports.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qor {

// The system option (host_get_option_value) that gives the permission bits
// a file the host's user makes gets: 0666 less the user's file-creation
// mask. TEMP files made for an upload are 0600 whatever it says.
inline constexpr std::int32_t option_new_file_mode = 4490;

using status_code = std::uint32_t;

// ---------------------------------------------------------------- handles

struct host_pool;           // a memory pool of the host (default or private)
struct host_token_source;   // the host's cursor over an option statement
struct kernel_pool;         // a pool of the extension kernel
struct journal;             // the kernel's launch journal
struct launcher;            // the process-launch extension "zuprx"
struct converter;           // a text converter of the kernel
struct conversion_service;  // the kernel's conversion service
struct client_process;      // a client program started by the launcher
struct instance_record;
struct option_set;
struct file_context;
struct directory_handle;

// An allocator object handed to slots: texts owned by records come from it.
struct host_allocator;
struct host_allocator_ops {
    void* (*alloc)(host_allocator* self, std::int64_t size, std::uint32_t flags);  // null when none
    void (*free)(host_allocator* self, void* block);
};
struct host_allocator {
    const host_allocator_ops* ops;
};

// The session the host runs calls in; it says which forms of some services
// to use.
enum session_flag : std::uint32_t {
    session_use_host_uppercase = 0x1,  // uppercase with host_uppercase, not the table
    session_use_alt_anchor = 0x2,      // assign looks its anchor up with host_find_anchor_alt
};
struct host_session {
    std::uint32_t flags;
    const std::uint8_t* uppercase_table;  // 256 bytes: byte -> its upper case
    host_allocator* task_allocator;       // the allocator of the host's current task
};

// One message argument: a text and its byte count, or a 4-byte integer.
struct message_arg {
    const void* data;
    std::int32_t length;
};

// A token of an option statement and where it stands in the statement.
enum token_kind : std::uint32_t { token_name = 2, token_quoted = 3, token_number = 4 };
struct token_source_record {
    const char* typed_text;    // the token as the user typed it (points into the statement)
    std::int32_t typed_length;
    std::int32_t offset;       // where the token begins in the statement
    std::uint32_t error_mark;  // set by the module on the token it rejects
};
struct option_token {
    std::uint32_t kind;        // token_kind; 0 for punctuation such as "="
    std::uint16_t length;
    const char* text;          // names upper-cased; quoted strings with their quotes
    token_source_record* source;
};

// A file opened through the host's file engine.
struct inner_file;
using inner_read_entry = status_code (*)(inner_file* file, const void** record, std::int32_t* length, void* extra);
using inner_write_entry = status_code (*)(inner_file* file, const void* record, std::int32_t length,
                                          std::uint8_t flag);
struct inner_file {
    inner_read_entry inner_read;    // on entry *length is what is asked for
    inner_write_entry inner_write;
};

// ---------------------------------------------------------------- records

// What host_fileref_path fills: the physical path of a fileref.
struct path_information {
    const char* path;
    std::int32_t path_length;
    std::uint8_t host_reserved[604];
};
static_assert(offsetof(path_information, path) == 0);
static_assert(offsetof(path_information, path_length) == 8);
static_assert(sizeof(path_information) == 616);

// The record the host passes with an open (slots 11 and 29).
struct open_request {
    std::uint32_t open_flags;     // 0x1 input, 0x2 output
    std::uint32_t record_format;  // 0x2 S, 0x8 F, 0x20 V
    std::int32_t record_length;   // the module writes the length in force back here
    std::uint32_t reserved_12;
    option_set* options;          // options given with the open, or null
    std::uint32_t reserved_24;
    std::uint32_t word_28;        // the module sets it to 0
    std::uint32_t word_32;        // the module sets it to 0
    std::uint32_t reserved_36;
};
static_assert(offsetof(open_request, open_flags) == 0);
static_assert(offsetof(open_request, record_format) == 4);
static_assert(offsetof(open_request, record_length) == 8);
static_assert(offsetof(open_request, options) == 16);
static_assert(offsetof(open_request, word_28) == 28);
static_assert(offsetof(open_request, word_32) == 32);
static_assert(sizeof(open_request) == 40);

enum open_flag : std::uint32_t {
    open_input = 0x1,
    open_output = 0x2,
    open_encoding = 0x800000,  // an ENCODING is in force
};
enum record_format_bit : std::uint32_t { recfm_stream = 0x02, recfm_fixed = 0x08, recfm_variable = 0x20 };

// The request the module gives host_open_inner for a TEMP file.
struct inner_open_request {
    std::uint32_t open_flags;
    std::uint32_t record_format;
    std::int32_t record_length;
    std::uint32_t reserved_12;
    std::uint8_t zero_16[8];
    std::uint32_t zero_24;
    std::uint32_t word_28;
    std::int32_t encoding_id;  // host encoding identifier, 0 for none
    std::uint32_t reserved_36;
};
static_assert(offsetof(inner_open_request, open_flags) == 0);
static_assert(offsetof(inner_open_request, record_format) == 4);
static_assert(offsetof(inner_open_request, record_length) == 8);
static_assert(offsetof(inner_open_request, zero_16) == 16);
static_assert(offsetof(inner_open_request, zero_24) == 24);
static_assert(offsetof(inner_open_request, word_28) == 28);
static_assert(offsetof(inner_open_request, encoding_id) == 32);
static_assert(sizeof(inner_open_request) == 40);

// Slot 8's answer about a fileref.
struct file_information_record {
    const char* path;
    std::int32_t path_length;
    std::int32_t record_format;  // 8 fixed, else 32 (open files only)
    std::int32_t record_length;  // open files only
    char engine_name[8];         // "SFTP    "
    std::uint32_t host_28;
    std::uint8_t reserved_32[8];  // 0 (open files only)
    std::uint32_t host_40;
    std::uint32_t kind_bits;     // OR 2 directory, OR 4 anything else
    std::uint8_t host_48[16];
};
static_assert(offsetof(file_information_record, path) == 0);
static_assert(offsetof(file_information_record, path_length) == 8);
static_assert(offsetof(file_information_record, record_format) == 12);
static_assert(offsetof(file_information_record, record_length) == 16);
static_assert(offsetof(file_information_record, engine_name) == 20);
static_assert(offsetof(file_information_record, reserved_32) == 32);
static_assert(offsetof(file_information_record, kind_bits) == 44);

// What slot 25 tells about a member when asked (request bit 0x8).
struct member_info {
    const char* name;
    std::uint32_t name_length;
    std::uint32_t host_12;
    std::uint32_t host_16;
    char engine_name[8];
    std::uint8_t host_28[16];
    std::uint32_t type_bits;  // OR 2 directory, OR 4 file
    std::uint8_t host_48[16];
};
static_assert(offsetof(member_info, name) == 0);
static_assert(offsetof(member_info, name_length) == 8);
static_assert(offsetof(member_info, engine_name) == 20);
static_assert(offsetof(member_info, type_bits) == 44);

// An information item ("Filename" or "Directory").
struct information_item {
    std::uint8_t host_0[20];
    std::uint32_t kind;  // 2 Filename, 1 Directory
    std::uint8_t host_24[8];
    const char* name;
    std::uint32_t name_length;
    std::uint32_t host_44;
    const char* value;
    std::uint32_t value_length;
};
static_assert(offsetof(information_item, kind) == 20);
static_assert(offsetof(information_item, name) == 32);
static_assert(offsetof(information_item, name_length) == 40);
static_assert(offsetof(information_item, value) == 48);
static_assert(offsetof(information_item, value_length) == 56);
inline constexpr std::int64_t filename_item_size = 416;
inline constexpr std::int64_t directory_item_size = 96;

// Generic method-table entry; each slot is called through its typed form below.
using slot_entry = status_code (*)();

// Record-level entry points of an open file (slot 35).
using read_entry = status_code (*)(file_context* context, const void** record, std::int32_t* length, void* extra);
using write_entry = status_code (*)(file_context* context, const void* record, std::int32_t length,
                                    std::uint32_t flag);
struct record_vector {
    file_context* context;
    read_entry read;
    write_entry write;
    slot_entry slot_12;
    slot_entry slot_13;
    slot_entry slot_15;
    slot_entry slot_17;
};
static_assert(offsetof(record_vector, context) == 0);
static_assert(offsetof(record_vector, read) == 8);
static_assert(offsetof(record_vector, write) == 16);
static_assert(offsetof(record_vector, slot_17) == 48);
inline constexpr std::int64_t record_vector_size = 152;

// One slot of the method table.
struct method_slot {
    std::uint32_t slot_word;
    std::uint32_t reserved;
    slot_entry entry;
};
static_assert(sizeof(method_slot) == 16);
inline constexpr int method_slot_count = 46;
inline constexpr std::int64_t method_table_size = 736;

// The instance record the module makes for the host; it is also the named
// anchor under which the module keeps its filerefs.
struct instance_record {
    std::uint8_t reserved_0[16];
    char eye_catcher[4];  // "AMEC"
    std::uint8_t reserved_20[4];
    char anchor_name[8];  // "QORXBAMS"
    method_slot* methods;
    void* registry_cell;  // the module's list head of fileref records, or null
    std::uint8_t reserved_48[16];
};
static_assert(offsetof(instance_record, eye_catcher) == 16);
static_assert(offsetof(instance_record, anchor_name) == 24);
static_assert(offsetof(instance_record, methods) == 32);
static_assert(offsetof(instance_record, registry_cell) == 40);
static_assert(sizeof(instance_record) == 64);

// ------------------------------------------------ records the loader reads

using create_instance_entry = void (*)(instance_record** instance_out, status_code* status_out);

struct module_descriptor {
    std::uint8_t signature[4];  // 00 00 FF FF
    std::uint32_t word_4;       // 1024
    std::uint32_t word_8;       // 1024
    char module_name[8];        // "qorxbams"
    std::uint32_t word_20;      // 0
    create_instance_entry create_instance;
    std::uint32_t word_32;      // 2
    std::uint32_t word_36;      // 9683
    std::uint32_t word_40;      // 0x20018B86
    std::uint32_t word_44;      // 15
};
static_assert(offsetof(module_descriptor, word_4) == 4);
static_assert(offsetof(module_descriptor, module_name) == 12);
static_assert(offsetof(module_descriptor, word_20) == 20);
static_assert(offsetof(module_descriptor, create_instance) == 24);
static_assert(offsetof(module_descriptor, word_32) == 32);
static_assert(offsetof(module_descriptor, word_44) == 44);
static_assert(sizeof(module_descriptor) == 48);

inline constexpr std::uint32_t image_magic = 0xB0BDEBED;
struct image_record {
    char marker[24];  // "QOR_Image_Information=" and two NULs
    std::uint32_t magic;
    std::uint32_t word_28;  // 8
    char short_version[6];
    char release[20];
    char build_date[30];
    const module_descriptor* const* descriptor_list;  // points at `descriptors` below
    const char* notice;
    char level[8];  // "001"
    const module_descriptor* descriptors[2];  // the module's descriptor, then null
};
static_assert(offsetof(image_record, magic) == 24);
static_assert(offsetof(image_record, word_28) == 28);
static_assert(offsetof(image_record, short_version) == 32);
static_assert(offsetof(image_record, release) == 38);
static_assert(offsetof(image_record, build_date) == 58);
static_assert(offsetof(image_record, descriptor_list) == 88);
static_assert(offsetof(image_record, notice) == 96);
static_assert(offsetof(image_record, level) == 104);
static_assert(offsetof(image_record, descriptors) == 112);
static_assert(sizeof(image_record) == 128);

// The 208-byte version block: 26 words, text words hold NUL-terminated texts.
inline constexpr int version_block_words = 26;
inline constexpr std::size_t version_block_size = 208;
union version_word {
    const char* text;
    std::uint64_t number;
};
struct version_block {
    version_word words[version_block_words];
};
static_assert(sizeof(version_block) == version_block_size);
enum version_word_index { version_release = 0, version_stream = 1, version_build_time = 3, version_build_date = 16 };

// --------------------------------------------------------- the extension kernel

// Parameter records of create_pool and create_journal; what their values
// mean is the kernel's business.
struct pool_parameters {
    std::uint8_t zero[24];
};
static_assert(sizeof(pool_parameters) == 24);
struct journal_parameters {
    std::uint8_t zero_0[8];
    std::int64_t size;
    std::uint32_t flags;
    std::uint8_t zero_20[68];
};
static_assert(offsetof(journal_parameters, size) == 8);
static_assert(offsetof(journal_parameters, flags) == 16);
static_assert(sizeof(journal_parameters) == 88);

// The "exec" request of the launcher.
struct launch_request {
    std::uint8_t reserved_0[8];
    const char16_t* command_line;  // wide command line, NUL-terminated
    std::uint8_t reserved_16[8];
    const void* zero_block;        // 64 zero bytes
    std::uint8_t reserved_32[40];
    std::uint32_t word_72;         // 2
    std::uint8_t reserved_76[12];
    std::uint32_t word_88;         // 398
    std::uint8_t reserved_92[20];
};
static_assert(offsetof(launch_request, command_line) == 8);
static_assert(offsetof(launch_request, zero_block) == 24);
static_assert(offsetof(launch_request, word_72) == 72);
static_assert(offsetof(launch_request, word_88) == 88);
static_assert(sizeof(launch_request) == 112);

// Statuses of the client-process channel.
inline constexpr status_code process_no_output = 0x803FC006;  // nothing arrived within the wait
inline constexpr status_code process_ended = 0x803FC064;      // the client's output has ended
inline constexpr status_code process_broken = 0x80BFD00E;     // the channel failed
// process_wait: the client has printed nothing and read or written nothing
// (no file, terminal or network traffic, no CPU time) for the host's stall
// limit since the module last wrote to it. A transfer that still moves bytes
// never gives it.
inline constexpr status_code process_stalled = 0x803FC0C8;
// process_wait: nothing arrived within the wait, but the client (or a
// process it started) showed signs of life meanwhile: it used CPU time or
// moved bytes through files, pipes or its network connection. A host that
// cannot tell gives process_no_output.
inline constexpr status_code process_working = 0x803FC0CB;
// launcher_call "exec": the program could not be found / found but not run
// (no permission, not an executable file).
inline constexpr status_code launch_not_found = 0x803FC0C9;
inline constexpr status_code launch_not_executable = 0x803FC0CA;

// The length of a writer's stamp (extension_kernel::writer_stamp).
inline constexpr std::int32_t writer_stamp_length = 21;

struct extension_kernel {
    kernel_pool* (*create_pool)(extension_kernel* kernel, const void* parameters, std::int32_t zero,
                                const char* name);
    journal* (*create_journal)(extension_kernel* kernel, const void* parameters, std::int32_t zero,
                               const char* name);
    launcher* (*load_extension)(extension_kernel* kernel, const char16_t* name, std::int32_t length,
                                journal* journal);
    conversion_service* conversion;
    converter* (*get_converter)(conversion_service* service, std::int32_t code, std::int32_t zero,
                                journal* journal);
    void* (*pool_alloc)(kernel_pool* pool, std::int64_t size, std::uint32_t flags);
    void (*pool_release)(kernel_pool* pool);
    // Converts the source into the target's wide form; *produced gets the bytes written.
    status_code (*converter_convert)(converter* converter, const void* source, std::int64_t source_length,
                                     void* target, std::int64_t target_size, std::int64_t* produced,
                                     std::int32_t zero);
    void (*converter_release)(converter* converter);
    void (*journal_release)(journal* journal);
    status_code (*launcher_call)(launcher* launcher, launch_request* request, const char* method,
                                 journal* journal, client_process** process_out);
    void (*launcher_release)(launcher* launcher);
    // Waits up to `milliseconds` for output (a negative wait does not block);
    // process_no_output when none came, process_working when none came but
    // the client showed life, process_stalled when the client has been idle
    // for the host's stall limit (see process_stalled).
    status_code (*process_wait)(client_process* process, std::int32_t milliseconds, journal* journal);
    // Reads up to `size` bytes; process_ended once the output has ended.
    status_code (*process_read)(client_process* process, std::int32_t zero, void* buffer, std::int64_t size,
                                std::int64_t* count, journal* journal);
    status_code (*process_write)(client_process* process, const void* text, std::int64_t length,
                                 journal* journal);
    // Closes the client's input, lets it quit for a bounded time, then ends it.
    status_code (*process_close)(client_process* process, journal* journal);
    // Reaps the client and frees the process object.
    void (*process_release)(client_process* process, journal* journal);
    // Whether the client still runs and, once it has ended, its exit status
    // (-1 while unknown).
    status_code (*process_state)(client_process* process, std::int32_t* running, std::int32_t* exit_status,
                                 journal* journal);
    // Stamps of the writer of a temporary name left on a server, so that a
    // later run may remove it once that writer has certainly ended. Either
    // may be null: a host that cannot tell.
    // Writes the stamp of this process (writer_stamp_length lower-case
    // letters and digits, no NUL) when `capacity` holds it and gives its
    // length; 0 when it has none.
    std::int32_t (*writer_stamp)(extension_kernel* kernel, char* buffer, std::int32_t capacity);
    // 1 when the writer a stamp names has certainly ended (this machine, in
    // this boot, and no such process runs); 0 when it may run, belongs to
    // another machine or cannot be read.
    std::int32_t (*writer_gone)(extension_kernel* kernel, const char* stamp, std::int32_t length);
    // A download's size for the host's progress line. Either may be null: a
    // host that shows none. 1 when the host shows a total now, so that a
    // round trip to learn it is worth it; 0 when nothing may be asked for it.
    std::int32_t (*download_size_wanted)(extension_kernel* kernel);
    // The size in bytes of the remote file the next "get" fetches, -1 when
    // it could not be learnt.
    void (*download_size)(extension_kernel* kernel, std::int64_t bytes);
    // Writes the path of the host's private TEMP directory (mode 0700, this
    // run's own, removed with everything in it at the run's end; no NUL)
    // when `capacity` holds it and gives its length; 0 when there is none.
    // May be null: a host without one.
    std::int32_t (*private_directory)(extension_kernel* kernel, char* buffer, std::int32_t capacity);
    // Ends the process now, without ending its input first (a program that
    // reads none, such as a connection master): SIGTERM, a bounded wait,
    // then SIGKILL. The process is released with process_release as usual.
    // May be null: process_close serves, at the cost of its wait.
    status_code (*process_end)(client_process* process, journal* journal);
    // Tells the host that the process's data travels through `carrier` (a
    // connection master it shares): what the carrier moves or computes
    // counts as the process's own signs of life, so that a session whose
    // bytes arrive through the master is not taken for stalled. May be null.
    status_code (*process_carrier)(client_process* process, client_process* carrier, journal* journal);
    // The reading of an MGET input crosses from one file to the next, in
    // list order, as the reader reaches it. With a name: the file `name`
    // (as listed or given, `length` bytes) begins now, before its first
    // record (also when it has none); `bytes` is its size from the listing,
    // -1 when none showed it; it is the `number`th of the `count` names
    // listed (skipped names count). With a null name: the file begun last
    // has been handed out whole. May be null: a host that has no use for it.
    void (*mget_file)(extension_kernel* kernel, const char* name, std::int32_t length, std::int64_t bytes,
                      std::int32_t number, std::int32_t count);
};
static_assert(offsetof(extension_kernel, create_pool) == 0);
static_assert(offsetof(extension_kernel, conversion) == 24);
static_assert(offsetof(extension_kernel, launcher_call) == 80);
static_assert(offsetof(extension_kernel, process_wait) == 96);
static_assert(offsetof(extension_kernel, process_state) == 136);
static_assert(offsetof(extension_kernel, writer_stamp) == 144);
static_assert(offsetof(extension_kernel, writer_gone) == 152);
static_assert(offsetof(extension_kernel, download_size_wanted) == 160);
static_assert(offsetof(extension_kernel, download_size) == 168);
static_assert(offsetof(extension_kernel, private_directory) == 176);
static_assert(offsetof(extension_kernel, process_end) == 184);
static_assert(offsetof(extension_kernel, process_carrier) == 192);
static_assert(offsetof(extension_kernel, mget_file) == 200);
static_assert(sizeof(extension_kernel) == 208);

// ------------------------------------------------------ the host routine vector

struct host_routines {
    // memory
    void* (*pool_allocate)(host_pool* pool, std::int64_t size, std::uint32_t flags);  // flags 6 zero-filled, 4 not
    host_pool* (*host_pool_of)(void* block);           // the pool that takes a block back
    void (*pool_free)(host_pool* pool, void* block);
    host_pool* (*host_pool_create)(host_pool* parent, std::int64_t size, std::uint32_t flags);
    void (*host_pool_delete)(host_pool* pool);         // frees the pool with all its blocks

    // named anchors and filerefs
    status_code (*host_find_anchor)(const char name[8], instance_record** anchor, host_allocator* allocator);
    status_code (*host_find_anchor_alt)(const char name[8], instance_record** anchor, host_allocator* allocator);
    status_code (*host_create_anchor)(const char key[8], host_allocator* allocator, instance_record** anchor);
    status_code (*host_default_fileref_name)(char name[8], host_allocator* allocator, std::int32_t limit);
    void (*host_uppercase)(char* text, std::int32_t length);

    // system options and the option tokenizer (host_get_option_value also
    // answers option_new_file_mode below)
    status_code (*host_get_option)(std::int32_t id, double* value, host_session* session);
    status_code (*host_get_option_value)(std::int32_t id, std::int32_t* value, std::uint32_t* type_word,
                                         host_session* session);
    status_code (*host_options_begin)(option_token* token);
    status_code (*host_options_next)(std::uint32_t call_flags, host_token_source* source, option_token* token);
    status_code (*host_options_end)(option_token* token);
    status_code (*host_parse_integer)(const char* text, std::int32_t length, std::int32_t* value);
    status_code (*host_encoding_lookup)(const char* text, std::int32_t length, std::uint32_t* encoding);
    status_code (*host_optionsx_hook)(host_allocator* allocator, token_source_record* source);
    // Binds a numeric variable; answers 1 or 2 when it cannot. May be null:
    // a host that offers no variables.
    std::int32_t (*host_lookup_variable)(const char* name, std::int32_t length, std::int32_t one,
                                         std::int32_t index, std::int32_t one_again, double** value_out);

    // messages
    void (*host_set_message_args)(std::int32_t count, const message_arg* args);
    void (*host_catalog_message)(std::int32_t set, std::int32_t number, std::int32_t count,
                                 const message_arg* args);
    std::int32_t (*host_catalog_text)(char* buffer, std::int32_t capacity, std::int32_t set,
                                      std::int32_t number, std::int32_t count, const message_arg* args);
    // Logs one line: each "%s" of the format takes the next argument.
    void (*host_log_text)(const char* format, std::int32_t count, const message_arg* args);

    // TEMP filerefs and the file engine
    status_code (*host_assign_temp)(char name[8], host_allocator* allocator, const char engine[8],
                                    std::int32_t zero_a, std::int32_t zero_b, std::int32_t zero_c);
    status_code (*host_fileref_path)(void* unused, const char name[8], host_allocator* allocator,
                                     std::int32_t one, std::int32_t zero, path_information* info);
    status_code (*host_open_inner)(inner_file** file_out, const char name[8], host_allocator* allocator,
                                   inner_open_request* request);
    status_code (*host_close_inner)(inner_file* file);
    status_code (*host_deassign)(const char name[8], host_allocator* allocator);

    // Sleeps up to `milliseconds`. With `two` = 2 the module sleeps while it
    // waits for a client: the sleep may end as soon as the client process
    // that the calling thread last started, wrote to or waited on
    // (launcher_call "exec", process_write, process_wait, process_read) has
    // output ready or has ended, or another live client has output ready, and
    // at the latest when the time has passed. With no output to wake it, the
    // sleep lasts its full time. An interrupt of the host that ends the
    // clients (Ctrl-C) ends every sleep at once.
    void (*host_sleep)(std::int32_t milliseconds, std::int32_t two, std::int32_t zero);
};

struct host_context {
    const host_routines* routines;
    extension_kernel* kernel;  // the process launcher; may be null
    host_pool* default_pool;
    host_session* session;
};

// ---------------------------------------------------------- slot signatures

using assign_slot = status_code (*)(char name[8], host_allocator* allocator, const char anchor_name[8],
                                    const char* path, std::int32_t path_length, option_set* options);
using deassign_slot = status_code (*)(char name[8], host_allocator* allocator, void* unused);
using check_fileref_slot = status_code (*)(char name[8], host_allocator* allocator);
using check_exists_slot = status_code (*)(char name[8], host_allocator* allocator, void* unused_a,
                                          void* unused_b);
using file_information_slot = status_code (*)(file_context* context, char name[8], host_allocator* allocator,
                                              void* unused_a, void* unused_b, file_information_record* info);
using make_filename_item_slot = status_code (*)(file_context* context, information_item** item_out);
using release_filename_item_slot = status_code (*)(file_context* context, information_item* item);
using open_file_slot = status_code (*)(file_context** context_out, char name[8], host_allocator* allocator,
                                       open_request* request);
using read_record_slot = read_entry;
using write_record_slot = write_entry;
// What a close does with the records of an output open. The host abandons
// the output of a statement that failed: nothing of it may reach the remote
// file, which stays as it was.
enum close_disposition : std::uintptr_t {
    close_keeps_output = 0,      // upload what was written
    close_abandons_output = 1,   // drop the TEMP file, send nothing
};
using close_file_slot = status_code (*)(file_context* context, close_disposition disposition, void* unused_b,
                                        void* unused_c);
using close_directory_slot = status_code (*)(directory_handle* handle);
using make_directory_item_slot = status_code (*)(directory_handle* handle, information_item** item_out);
using release_directory_item_slot = status_code (*)(void* unused, information_item* item);
using read_directory_member_slot = status_code (*)(void** cursor, directory_handle* handle, char* name_buffer,
                                                   std::int32_t* name_length, char extension[8],
                                                   std::uint32_t request, member_info* info);
using open_directory_slot = status_code (*)(directory_handle** handle_out, char name[8],
                                            host_allocator* allocator);
using check_member_slot = status_code (*)(directory_handle* handle, const char* name, std::int32_t length,
                                          const char* extension);
using open_member_slot = status_code (*)(file_context** context_out, directory_handle* handle,
                                         const char* name, std::int32_t length, const char* extension,
                                         open_request* request);
using parse_option_slot = status_code (*)(void* unused_a, host_allocator* allocator, void* unused_b,
                                          std::uint32_t call_flags, host_token_source* source,
                                          std::int32_t* consumed, option_set** options);
using make_record_vector_slot = status_code (*)(file_context* context, record_vector** vector_out);
using release_options_slot = status_code (*)(char name[8], host_allocator* allocator, option_set* options);

// Slot numbers, in the order of the method table.
enum slot_number : int {
    slot_assign = 0,
    slot_deassign = 1,
    slot_check_fileref = 2,
    slot_check_exists = 3,
    slot_no_operation = 7,
    slot_file_information = 8,
    slot_make_filename_item = 9,
    slot_release_filename_item = 10,
    slot_open_file = 11,
    slot_read_record = 18,
    slot_write_record = 19,
    slot_close_file = 21,
    slot_close_directory = 22,
    slot_make_directory_item = 23,
    slot_release_directory_item = 24,
    slot_read_directory_member = 25,
    slot_open_directory = 26,
    slot_close_file_plain = 27,
    slot_check_member = 28,
    slot_open_member = 29,
    slot_parse_option = 30,
    slot_make_record_vector = 35,
    slot_release_options = 36,
};

// The longest member name a listing entry holds; slot 25's name buffer must
// have room for it.
inline constexpr std::int32_t longest_member_name = 516;

}  // namespace qor

// The library's exports.
extern "C" {
using zuvercn1_entry = int (*)(void* buffer);
using mcn_main_entry = const qor::image_record* (*)(qor::host_context* context, void* host_data);
}
