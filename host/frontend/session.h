// Runs a parsed program against the replacement host, one statement after
// another, each verb through the slots that do it:
//
//   FILENAME f SFTP path opts   slot 30 once per option, then slot 0
//   FILENAME f CLEAR            slot 1
//   READ f                      slot 2; slot 30 (open options); slot 11 for input; slots 8, 9, 10
//                               (the NOTE); slot 35 and its read entry (slot 18, or the stream
//                               read); slot 21; slot 36 for the open options
//   READ d(m)                   slot 26; slot 29 for input; as READ f; slot 22
//   WRITE f                     slot 2; slot 30; slot 11 for output; slots 8, 9, 10; slot 19 per
//                               record; slot 21 (the upload); slot 36
//   WRITE d(m)                  slot 26; slot 29 for output; as WRITE f; slot 22
//   MEMBERS d                   slot 26; slots 23, 24 (the NOTE); slot 25 with request bits 0x8 and
//                               0x20 (or 0x2 with SPLIT) until 0x802; slot 22
//   CHECK d(m)                  slot 26; slot 28; slot 22
//   EXISTS f                    slot 3
//   INFO f                      slot 8; for a DIR fileref also slots 26, 23, 24, 22
//
// A statement that fails is reported and the program goes on with the next
// one; the exit status then says that something failed.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "host/frontend/failure_class.h"
#include "host/frontend/option_summary.h"
#include "host/frontend/program.h"
#include "host/frontend/progress.h"
#include "host/host.h"
#include "host/process_kernel.h"
#include "host/record_changes.h"

namespace qor_front {

// Exit statuses, by class, so that a job can tell "not there yet" from "login
// refused" from "network gone". When several statements fail, the first
// failure's class decides; exit_data_changed only when nothing failed.
inline constexpr int exit_success = 0;
inline constexpr int exit_statement_failed = 1;  // a statement failed for a reason of no class below
inline constexpr int exit_usage = 2;             // bad command line or syntax error: nothing ran
inline constexpr int exit_load_failed = 3;       // the library could not be loaded
inline constexpr int exit_leak = 4;              // --check-leaks found host memory not given back
inline constexpr int exit_out_of_memory = 5;
inline constexpr int exit_data_changed = 6;      // every statement ran, but a line was split or changed
inline constexpr int exit_remote_missing = 7;    // the remote file or directory is not there
inline constexpr int exit_login_refused = 8;     // login, key or host key refused
inline constexpr int exit_connection_lost = 9;   // connection lost, client ended or stalled: a retry may help
inline constexpr int exit_interrupted = 130;

// The numeric variable the front end offers for NBYTE= (0: LRECL bytes per read).
// A FILENAME path as host::assign takes it: a quoted form keeps any quote
// inside the path what it is; "(a b)" lists stay as they are.
std::string as_written(const std::string& path);

inline constexpr const char* nbyte_variable = "QORNBYTE";

struct session_options {
    bool echo = false;  // show each statement before it runs
    bool program_on_stdin = false;
    int retries = 0;  // runs more of a statement that lost its connection
};

class session {
public:
    session(qor_host::host& host, const program& program, session_options options);
    ~session();

    // Runs every statement until one is interrupted; the exit status.
    int run(std::function<bool()> interrupted);
    // Deassigns every fileref the program assigned (or tried to).
    void clear_all();
    // Called on the interrupt's own thread, before the clients are ended:
    // the progress line goes, and what fails from here on is not reported.
    void interrupt_seen() { progress_.silence(); }
    // Hands every option to the access method's parsing without opening
    // anything; false when one was refused (each is reported).
    bool check_options_only();

private:
    struct fileref_info {
        std::string path;
        std::string options;
        option_summary summary;
    };
    using name8 = std::array<char, 8>;

    bool run_statement(const statement& s);
    // What the host saw of a statement, from its start (statement_outcome.cpp).
    void begin_statement();
    failure_class failure_of(const statement& s);
    bool remote_name_missing(const statement& s);
    bool file_missing(const statement& s);
    bool member_missing(const statement& s);
    // Running a statement again after a lost connection (retry.cpp).
    bool may_run_again(const statement& s) const;
    bool log_in_afresh(const statement& s, int attempt);
    void echo(const statement& s) const;
    bool assign(const statement& s);
    bool clear(const statement& s);
    bool info(const statement& s);
    bool exists(const statement& s);
    bool read(const statement& s);
    bool read_to_directory(const statement& s);
    bool read_mget_to_directory(const statement& s);
    // Makes the local directory of READ TO DIRECTORY when it is missing.
    bool prepare_local_directory(const statement& s);
    // Whether the fileref (or the READ's own options) reads an MGET input.
    bool reads_mget(const statement& s) const;
    bool write(const statement& s);
    bool members(const statement& s);
    bool check(const statement& s);

    // One open of a fileref or member, from open to close.
    struct open_file {
        qor::directory_handle* directory = nullptr;  // a member's directory
        qor::file_context* context = nullptr;
        qor::option_set* options = nullptr;  // open-time options; the host owns them (call flag 0x10)
        std::uint64_t options_mark = 0;      // allocations of the option parse: [mark, mark_end)
        std::uint64_t options_mark_end = 0;
        qor::record_vector* vector = nullptr;  // slot 35's, adopted by the host for this open
        std::int64_t records = 0;
        std::int64_t bytes = 0;
        std::int32_t lrecl = 0;  // in force for the open
    };

    // The parts shared by the verbs.
    bool require_assigned(const statement& s);
    bool parse_open_options(const statement& s, const std::string& extra, qor::option_set** options);
    void release_open_options(const statement& s, open_file& file);
    bool open_for(const statement& s, std::uint32_t direction, open_file& file);
    bool close_open(const statement& s, open_file& file, bool statement_failed);
    void note_open(const statement& s, open_file& file, std::uint32_t direction, bool stream);
    // Takes slot 35's vector for an input open; whether it reads a stream.
    bool take_record_vector(const statement& s, open_file& file);
    // With `files`, each file of an MGET input goes to its own local file
    // (READ TO DIRECTORY) and `output` is not used.
    bool read_records(const statement& s, open_file& file, class local_output& output, bool stream,
                      class mget_directory_output* files = nullptr);
    // Until called again with neither: the progress line names each file of
    // an MGET input (`show`), and `files` opens or completes its local file,
    // the moment the module reaches the boundary (no command is sent for it).
    void watch_mget_files(const std::string& fileref, bool show, class mget_directory_output* files);
    void show_mget_boundary(const std::string& fileref, const qor_host::mget_file_event& boundary);
    bool write_records(const statement& s, open_file& file, class local_input& input, bool stream);
    bool fixed_lines_fit(const statement& s, std::uint32_t record_format, std::int32_t lrecl);
    // Warns about lines the host's file engine split or padded since the
    // statement began (and notes CR LF ends dropped from a copy into a local
    // file).
    void report_record_changes(const statement& s, std::int32_t lrecl, bool into_local_file);
    bool open_directory(const statement& s, qor::directory_handle** handle);
    // d(member, ext) when FILEEXT is not in force: the extension is not part
    // of the remote name, which a WARNING says before the member is opened.
    void warn_unused_extension(const statement& s);
    void close_directory(const statement& s, qor::directory_handle* handle);

    // Reports a failed slot: the host's line for the status, then the
    // statement, fileref, host and remote path it concerns.
    bool fail(const statement& s, qor::status_code status, const std::string& what);
    bool fail_plain(const statement& s, const std::string& text);
    void mark_option(const statement& s, const qor_host::parse_report& report, std::size_t typed_length);
    std::string remote_of(const statement& s) const;  // "remote path /x on host h as user u"
    std::string where(const statement& s) const;      // "fileref F, " and the above
    static name8 name_of(const std::string& fileref);
    const fileref_info* known(const std::string& fileref) const;
    bool interrupted() const { return interrupted_ && interrupted_(); }

    qor_host::host& host_;
    const program& program_;
    session_options options_;
    std::map<std::string, fileref_info> filerefs_;
    std::set<std::string> attempted_;
    progress_meter progress_;
    std::function<bool()> interrupted_;
    bool data_changed_ = false;  // a statement handed out or wrote a line other than it was
    qor::status_code statement_status_ = 0;  // the statement's first failed status
    int losses_at_start_ = 0;
    bool output_given_out_ = false;  // a failed READ's bytes reached an output that keeps them
    // The place of the MGET file begun last among the names listed.
    struct {
        int number = 0;
        int count = 0;
    } mget_place_;
};

}  // namespace qor_front
