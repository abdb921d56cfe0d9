// The session: statement dispatch, reporting, and the steps the verbs share
// (the fileref check, open-time options, open and close).
#include "host/frontend/session.h"

#include <algorithm>
#include <cstring>
#include <iostream>

#include "frame/status_codes.h"
#include "host/frontend/message_log.h"
#include "host/frontend/reporting.h"
#include "host/message_catalog.h"
#include "host/password_mask.h"
#include "host/process_kernel.h"
#include "host/temp_files.h"

namespace qor_front {

namespace {

// Call flags of slot 30 (see frame/host_contract.h): options given with an
// open (NBYTE allowed), and an option set whose owner stays the host.
constexpr std::uint32_t options_with_open = 0x2;
// Together with options_with_open the call flags come to 0x12. Because the host keeps the set,
// release_open_options must hand it back after every open attempt, whether or not the open
// succeeded.
constexpr std::uint32_t host_keeps_options = 0x10;

// Only the upper 16 bits of a status are compared in fail. Any status that shares io_error's upper
// half counts as the file engine's own, not io_error alone.
constexpr qor::status_code engine_status_mask = 0xFFFF0000;
constexpr qor::status_code engine_status_family = qor_host::engine_status::io_error & engine_status_mask;

}  // namespace

// The NBYTE variable starts at 0, meaning LRECL, so a stream input opened before any record is
// read gets whole records.
session::session(qor_host::host& host, const program& program, session_options options)
    : host_(host), program_(program), options_(options) {
    host_.set_variable(nbyte_variable, 0.0);
}

session::~session() = default;

// Copies exactly name.size() bytes of the padded name from fileref_name into the fixed buffer that
// the slots take; no terminator is added.
session::name8 session::name_of(const std::string& fileref) {
    name8 name;
    const std::string padded = qor_host::fileref_name(fileref);
    std::memcpy(name.data(), padded.data(), name.size());
    return name;
}

// The pointer points into filerefs_ and lasts only while that entry does; log_in_afresh erases the
// entry when reassignment fails, so it copies the info first.
const session::fileref_info* session::known(const std::string& fileref) const {
    const auto found = filerefs_.find(fileref);
    return found == filerefs_.end() ? nullptr : &found->second;
}

// Statements run in order until an interrupt. A failed statement does not stop the run, and every
// later statement still runs. The exit status is decided after the loop: an interrupt first, then
// the first failure's class, then whether data changed.
int session::run(std::function<bool()> interrupted) {
    interrupted_ = std::move(interrupted);
    host_.catalog().set_interrupted([this] { return this->interrupted(); });
    bool failed = false;
    failure_class first_failure = failure_class::other;
    for (const auto& s : program_.statements) {
        if (this->interrupted()) break;
        if (options_.echo) echo(s);
        begin_statement();
        bool ok = run_statement(s);
        // failure_of is asked only for a real failure outside an interrupt; otherwise the class is
        // other, so a failure that an interrupt caused is never retried.
        failure_class kind = ok || this->interrupted() ? failure_class::other : failure_of(s);
        // A lost connection: the statement runs again from its start.
        for (int attempt = 1; !ok && worth_retrying(kind) && attempt <= options_.retries && may_run_again(s) &&
                              log_in_afresh(s, attempt);
             ++attempt) {
            // The loop's conditions are checked left to right: may_run_again's note appears only
            // for a retryable failure, and log_in_afresh, which pauses and reassigns, comes last.
            // With retries = 3 at most three reruns follow, after pauses of 1, 2 and 4 s.
            begin_statement();
            ok = run_statement(s);
            kind = ok || this->interrupted() ? failure_class::other : failure_of(s);
        }
        // Only the first failing statement sets the class behind the exit status; later failures
        // only keep failed true.
        if (!ok && !failed) first_failure = kind;
        if (!ok) failed = true;
        std::cout.flush();
    }
    // Cleanup comes before the interrupt message, so the progress line is wiped and client output
    // ended before the final error line is written.
    progress_.stop();
    host_.catalog().end_client_output();
    host_.catalog().set_interrupted(nullptr);
    if (this->interrupted()) {
        error_line("Interrupted: the SFTP client was ended and the statement that was running did not finish.");
        return exit_interrupted;
    }
    // A run with failures never reports exit_data_changed, even if some statement changed data.
    if (failed) return exit_status_of(first_failure);
    return data_changed_ ? exit_data_changed : exit_success;
}

// The statement as typed, each line with its number, as a host's log shows
// it (macro references unresolved, so no option value is shown twice).
void session::echo(const statement& s) const {
    // Flushes what earlier statements wrote to standard output, so it appears before this echo.
    std::cout.flush();
    // A password given with -pw never reaches the screen.
    const std::string text =
        qor_host::mask_program_passwords(std::string_view(program_.source).substr(s.offset, s.source_length)) + ";";
    std::size_t number = s.first_line;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
        if (line.find_first_not_of(" \t") != std::string::npos) {
            std::string label = std::to_string(number);
            // The label is the number padded to at least 6 columns, with at least one space: 12
            // becomes "12" plus four spaces, and 123456 becomes "123456 ".
            label.resize(std::max<std::size_t>(label.size() + 1, 6), ' ');
            // On the statement's main line (s.line) the leading blanks are dropped so the verb
            // follows the number directly; other lines keep their indentation.
            emit_lines(label + (number == s.line ? line.substr(line.find_first_not_of(" \t")) : line));
        }
        ++number;
        start = end + 1;
    }
}

// Each verb checks its own preconditions, except READ into a directory: the fileref's assignment
// is checked here before read_to_directory runs. A kind not listed gives false.
bool session::run_statement(const statement& s) {
    switch (s.kind) {
        case verb::assign:
            return assign(s);
        case verb::clear:
            return clear(s);
        case verb::info:
            return info(s);
        case verb::exists:
            return exists(s);
        case verb::read:
            if (s.to_directory) return require_assigned(s) && read_to_directory(s);
            return read(s);
        case verb::write:
            return write(s);
        case verb::members:
            return members(s);
        case verb::check:
            return check(s);
        case verb::echo:
            // std::endl flushes, so ECHO text keeps its place relative to other output.
            std::cout << s.echo_text << std::endl;
            return true;
    }
    return false;
}

// attempted_ is merged in so that a fileref whose assignment was tried, but which never entered
// filerefs_, is deassigned too. The statuses of the deassign calls are ignored.
void session::clear_all() {
    std::set<std::string> names = attempted_;
    for (const auto& [name, info] : filerefs_) names.insert(name);
    // Every client is told to quit before the first is awaited: the run's
    // end costs about one client's exit, not one after another.
    host_.kernel().begin_ending_together();
    for (const auto& name : names) {
        auto buffer = name_of(name);
        host_.clear_message_args();
        host_.slot<qor::deassign_slot>(qor::slot_deassign)(buffer.data(), host_.allocator(), nullptr);
    }
    host_.kernel().finish_ending_together();
    host_.clear_message_args();
    filerefs_.clear();
    attempted_.clear();
}

// ---------------------------------------------------------------- reporting

std::string session::remote_of(const statement& s) const {
    // An unknown fileref gives an empty text, and where then shows the fileref alone.
    const auto* info = known(s.fileref);
    if (info == nullptr) return {};
    std::string text;
    if (s.member.given) {
        text = "member " + s.member.name + " of the remote directory " + info->path;
    } else if (!info->path.empty() && info->path.front() == '(') {
        text = "remote files " + info->path;
        if (!info->summary.cd.empty()) text += " in " + info->summary.cd;
    } else {
        text = (info->summary.dir ? "remote directory " : "remote path ") + info->path;
    }
    text += info->summary.host.empty() ? ", no HOST= given" : " on host " + info->summary.host;
    if (!info->summary.user.empty()) text += " as user " + info->summary.user;
    return text;
}

std::string session::where(const statement& s) const {
    const std::string remote = remote_of(s);
    return "fileref " + s.fileref + (remote.empty() ? std::string() : ", " + remote);
}

// Only the statement's first status is kept in statement_status_, while every status is still
// reported to the host. fail always returns false, so callers can write return fail(...).
bool session::fail(const statement& s, qor::status_code status, const std::string& what) {
    if (statement_status_ == 0) statement_status_ = status;
    host_.report_status(status, s.fileref);
    // After an interrupt the failure is its consequence: the run ends with
    // one line that says so.
    if (interrupted()) {
        host_.clear_message_args();
        return false;
    }
    // A failure of the host's own file engine (a record it cannot convert,
    // an F record too long, a disk that refuses) says why in its own words.
    if ((status & engine_status_mask) == engine_status_family && !host_.temps().last_error().empty())
        error_line(host_.temps().last_error());
    error_line(std::string(verb_name(s.kind)) + " failed " + what + " (" + where(s) + ", line " +
               std::to_string(s.line) + ").");
    host_.clear_message_args();
    return false;
}

// Unlike fail, no status is recorded or reported to the host; after an interrupt nothing is
// printed at all.
bool session::fail_plain(const statement& s, const std::string& text) {
    if (interrupted()) return false;
    error_line(text + " (" + std::string(verb_name(s.kind)) + " " + s.fileref + ", line " + std::to_string(s.line) +
               ").");
    return false;
}

// error_offset counts within the options text. An offset at or past typed_length lies in text that
// parse_open_options appended, which the user never typed, so no marker is shown. With
// options_offset 10 and error_offset 3, the marker lands on byte 13 of the statement.
void session::mark_option(const statement& s, const qor_host::parse_report& report, std::size_t typed_length) {
    if (report.error_offset < 0 || static_cast<std::size_t>(report.error_offset) >= typed_length) return;
    const std::size_t length = report.error_token.empty() ? 1 : report.error_token.size();
    const std::size_t in_statement = s.options_offset + static_cast<std::size_t>(report.error_offset);
    if (s.substituted)
        show_substituted_marker(program_.name, s.first_line, s.text, in_statement, length);
    else
        show_marker(program_, s.offset + in_statement, length);
}

// ---------------------------------------------------------------- shared steps

bool session::require_assigned(const statement& s) {
    // The assignment is checked through the host's check slot; any nonzero status is reported with
    // fail.
    auto name = name_of(s.fileref);
    host_.clear_message_args();
    const auto status = host_.slot<qor::check_fileref_slot>(qor::slot_check_fileref)(name.data(), host_.allocator());
    if (status == 0) return true;
    return fail(s, status, "because the fileref is not assigned");
}

// Open-time options go through slot 30 with call flag 0x2 (NBYTE allowed)
// and 0x10: the host keeps the option set and gives it back with slot 36
// once the open has ended, whatever became of the open.
bool session::parse_open_options(const statement& s, const std::string& extra, qor::option_set** options) {
    // The extra text goes after the statement's own options, separated by one space. With no text
    // at all nothing is parsed and *options is left untouched.
    std::string text = s.options;
    if (!extra.empty()) text += (text.empty() ? "" : " ") + extra;
    if (text.empty()) return true;
    qor_host::parse_report report;
    host_.clear_message_args();
    const auto status = host_.parse_options(text, options_with_open | host_keeps_options, options, &report);
    if (status == 0) return true;
    // A refusal calls no fail, so statement_status_ stays unset; the marker and one error line are
    // all that is reported.
    mark_option(s, report, s.options.size());
    error_line(std::string(verb_name(s.kind)) + " " + s.fileref + " was not run: its options were refused (line " +
               std::to_string(s.line) + ").");
    return false;
}

// With no option set (no options given, or a refused parse that left none) there is nothing to
// release.
void session::release_open_options(const statement& s, open_file& file) {
    if (file.options == nullptr) return;
    auto name = name_of(s.fileref);
    host_.clear_message_args();
    const auto status =
        host_.slot<qor::release_options_slot>(qor::slot_release_options)(name.data(), host_.allocator(), file.options);
    // Slot 36 only takes back the options of an assigned fileref; otherwise
    // the host drops what the parse allocated, and nothing else.
    if (status != 0) host_.release_since(file.options_mark, file.options_mark_end + 1);
    host_.clear_message_args();
    // Clearing the pointer makes a second call, such as close_open after open_for's own cleanup,
    // do nothing.
    file.options = nullptr;
}

// On failure the handle is nulled, so close_directory in the cleanup paths skips it.
bool session::open_directory(const statement& s, qor::directory_handle** handle) {
    auto name = name_of(s.fileref);
    host_.clear_message_args();
    const auto status =
        host_.slot<qor::open_directory_slot>(qor::slot_open_directory)(handle, name.data(), host_.allocator());
    if (status == 0) return true;
    *handle = nullptr;
    return fail(s, status, "to open the directory");
}

// A failed close is reported, but the caller's result does not change; close_open returns its ok
// regardless.
void session::close_directory(const statement& s, qor::directory_handle* handle) {
    if (handle == nullptr) return;
    host_.clear_message_args();
    const auto status = host_.slot<qor::close_directory_slot>(qor::slot_close_directory)(handle);
    if (status != 0) fail(s, status, "to close the directory");
}

// Steps run in this order: the member's directory is opened or the fileref checked, then the
// open-time options are parsed, then the file is opened. Each failure releases what the earlier
// steps acquired, so the caller owns nothing unless true is returned.
bool session::open_for(const statement& s, std::uint32_t direction, open_file& file) {
    if (s.member.given) {
        if (!open_directory(s, &file.directory)) return false;
    } else if (!require_assigned(s)) {
        return false;
    }
    // Stream input reads as many bytes as the front end's NBYTE variable
    // says (0: LRECL), unless the statement chooses NBYTE= or NONBYTE itself.
    std::string extra;
    const auto* info = known(s.fileref);
    const option_summary open_summary = summarize_options(s.options);
    const option_summary assignment = info != nullptr ? info->summary : option_summary{};
    // Only for input, when neither the open's options nor the assignment name NBYTE and the record
    // format in force is a stream; the variable is reset to 0 so each such open starts from LRECL.
    if (direction == qor::open_input && !open_summary.names_nbyte && !assignment.names_nbyte &&
        is_stream(record_format_in_force(open_summary, assignment))) {
        extra = std::string("NBYTE=") + nbyte_variable;
        host_.set_variable(nbyte_variable, 0.0);
    }
    // The two marks bracket the parse, so release_open_options can free exactly what the parse
    // allocated if slot 36 refuses.
    file.options_mark = host_.mark();
    const bool parsed = parse_open_options(s, extra, &file.options);
    file.options_mark_end = host_.mark();
    if (!parsed) {
        release_open_options(s, file);
        close_directory(s, file.directory);
        file.directory = nullptr;
        return false;
    }

    qor::open_request request{};
    request.open_flags = direction;
    request.options = file.options;
    host_.clear_message_args();
    qor::status_code status;
    if (s.member.given) {
        // The extension is padded with blanks to 8 bytes and cut after 8, so "txt" gets five
        // trailing blanks; nullptr is passed when the member has no extension.
        char extension[8];
        std::memset(extension, ' ', sizeof extension);
        std::memcpy(extension, s.member.extension.data(), std::min<std::size_t>(8, s.member.extension.size()));
        status = host_.slot<qor::open_member_slot>(qor::slot_open_member)(
            &file.context, file.directory, s.member.name.data(), static_cast<std::int32_t>(s.member.name.size()),
            s.member.has_extension ? extension : nullptr, &request);
    } else {
        auto name = name_of(s.fileref);
        status = host_.slot<qor::open_file_slot>(qor::slot_open_file)(&file.context, name.data(), host_.allocator(),
                                                                      &request);
    }
    // record_length is copied even on failure; success needs both a zero status and a non-null
    // context.
    file.lrecl = request.record_length;
    if (status == 0 && file.context != nullptr) return true;
    file.context = nullptr;
    // The failure is reported before the cleanup, so the open's status is the statement's first
    // status.
    fail(s, status, direction == qor::open_input ? "to open for input" : "to open for output");
    release_open_options(s, file);
    close_directory(s, file.directory);
    file.directory = nullptr;
    return false;
}

// A statement that failed abandons its output: none of it reaches the
// remote file.
bool session::close_open(const statement& s, open_file& file, bool statement_failed) {
    // With no open file ok stays true. The options and the directory are released in every case,
    // after the file is closed.
    bool ok = true;
    if (file.context != nullptr) {
        host_.clear_message_args();
        const auto status = host_.slot<qor::close_file_slot>(qor::slot_close_file)(
            file.context, statement_failed ? qor::close_abandons_output : qor::close_keeps_output, nullptr, nullptr);
        // Whatever slot 35 handed over for this open is the host's to free.
        host_.release_adopted(file.context);
        file.context = nullptr;
        // The context was already released and nulled above, so a close that fails is not tried
        // again.
        if (status != 0) ok = fail(s, status, "to close the file");
    }
    release_open_options(s, file);
    close_directory(s, file.directory);
    file.directory = nullptr;
    return ok;
}

// "NOTE: Fileref IN is open for input: Filename=/home/u/data.txt, RECFM=V, LRECL=256."
void session::note_open(const statement& s, open_file& file, std::uint32_t direction, bool stream) {
    // The information and filename calls are both optional for the note. A failed information call
    // leaves out RECFM and LRECL, and a missing filename leaves out Filename=.
    auto name = name_of(s.fileref);
    qor::file_information_record record{};
    host_.clear_message_args();
    const auto described = host_.slot<qor::file_information_slot>(qor::slot_file_information)(
        file.context, name.data(), host_.allocator(), nullptr, nullptr, &record);
    std::string filename;
    qor::information_item* item = nullptr;
    host_.clear_message_args();
    if (host_.slot<qor::make_filename_item_slot>(qor::slot_make_filename_item)(file.context, &item) == 0 &&
        item != nullptr) {
        if (item->value != nullptr) filename.assign(item->value, item->value_length);
        host_.slot<qor::release_filename_item_slot>(qor::slot_release_filename_item)(file.context, item);
    }
    host_.clear_message_args();
    std::string text = "Fileref " + s.fileref;
    if (s.member.given) text += " member " + s.member.name;
    text += direction == qor::open_input ? " is open for input" : " is open for output";
    if (!filename.empty()) text += ": Filename=" + filename + ",";
    if (described == 0) {
        // file.lrecl is replaced only when the information call succeeded. The format shows S for
        // a stream, F when record_format is 8, and V otherwise.
        file.lrecl = record.record_length;
        text += std::string(" RECFM=") +
                (stream                      ? "S"
                 : record.record_format == 8 ? "F"
                                             : "V") +
                ", LRECL=" + std::to_string(record.record_length);
    }
    note_line(text + ".");
}

}  // namespace qor_front
