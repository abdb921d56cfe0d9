// FILENAME (assign and clear), INFO and EXISTS: the verbs that work on a
// fileref as a whole.
#include <iostream>

#include "frame/status_codes.h"
#include "host/frontend/assignment_advice.h"
#include "host/frontend/reporting.h"
#include "host/frontend/session.h"
#include "host/process_kernel.h"

namespace qor_front {

namespace {

// Drops trailing spaces and NUL bytes, so a fixed-width field padded with either prints at its
// real length: "ab  \0" gives "ab".
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

}  // namespace

bool session::assign(const statement& s) {
    // Refused here, before any client is started, in the words it was given.
    const std::string unsendable = unsendable_name(s.path, summarize_options(s.options));
    // A name that cannot be sent stops the statement here, so the host is never asked.
    if (!unsendable.empty()) {
        error_line(unsendable_name_error(unsendable));
        error_line("FILENAME " + s.fileref + " was not assigned (line " + std::to_string(s.line) + ").");
        return false;
    }
    // Recorded before the host is asked, so a refused assignment still counts as attempted.
    attempted_.insert(s.fileref);
    qor_host::parse_report report;
    host_.clear_message_args();
    // slot 30 once per option, then slot 0; the host reports a refusal.
    const auto status = host_.assign(s.fileref, as_written(s.path), s.options, &report);
    host_.clear_message_args();
    if (status != 0) {
        mark_option(s, report, s.options.size());
        error_line("FILENAME " + s.fileref + " was not assigned (line " + std::to_string(s.line) + ").");
        return false;
    }
    // Written only after the host has accepted it; assigning the same fileref again replaces the
    // earlier entry.
    filerefs_[s.fileref] = {s.path, s.options, summarize_options(s.options)};
    note_line("Fileref " + s.fileref + " was assigned: " + remote_of(s) + ".");
    // The warnings are built from the summary just stored and from the client's HOME variable.
    for (const auto& text : assignment_warnings(s.path, filerefs_[s.fileref].summary,
                                                host_.kernel().client_variable("HOME")))
        warning_line(text);
    return true;
}

bool session::clear(const statement& s) {
    host_.clear_message_args();
    const auto status = host_.deassign(s.fileref);  // slot 1
    host_.clear_message_args();
    if (status != 0) {
        error_line("FILENAME " + s.fileref + " CLEAR failed (line " + std::to_string(s.line) + ").");
        return false;
    }
    // Erased only once the deassign succeeds, so after a failed CLEAR the recorded path and
    // summary stay known to INFO and EXISTS.
    filerefs_.erase(s.fileref);
    note_line("Fileref " + s.fileref + " was deassigned.");
    return true;
}

bool session::info(const statement& s) {
    auto name = name_of(s.fileref);
    qor::file_information_record record{};
    host_.clear_message_args();
    const auto status = host_.slot<qor::file_information_slot>(qor::slot_file_information)(
        nullptr, name.data(), host_.allocator(), nullptr, nullptr, &record);
    if (status != 0) return fail(s, status, "to describe the fileref");
    // A set 2 bit in kind_bits is taken as a directory, which also decides whether the directory
    // item is fetched below.
    const bool directory = (record.kind_bits & 2) != 0;
    // The engine name field is read at its full size, since it need not end in a NUL, and then
    // trimmed.
    std::cout << "Fileref " << s.fileref << '\n'
              << "  access method  " << trimmed(std::string(record.engine_name, sizeof record.engine_name)) << '\n'
              << "  kind           " << (directory ? "directory" : "file") << '\n'
              << "  path           "
              << (record.path != nullptr ? std::string(record.path, static_cast<std::size_t>(record.path_length))
                                         : std::string())
              << '\n';
    // Host and user come from what assign recorded in this session; a fileref it never assigned
    // shows neither line.
    if (const auto* known_info = known(s.fileref)) {
        if (!known_info->summary.host.empty()) std::cout << "  host           " << known_info->summary.host << '\n';
        if (!known_info->summary.user.empty()) std::cout << "  user           " << known_info->summary.user << '\n';
    }
    if (directory) {
        // The "Directory" information item of an open directory.
        qor::directory_handle* handle = nullptr;
        if (!open_directory(s, &handle)) return false;
        qor::information_item* item = nullptr;
        host_.clear_message_args();
        const auto made = host_.slot<qor::make_directory_item_slot>(qor::slot_make_directory_item)(handle, &item);
        // The item is released only when it was made; the directory is closed in either case,
        // before a failure to make the item is reported.
        if (made == 0 && item != nullptr) {
            std::cout << "  Directory      "
                      << (item->value != nullptr ? std::string(item->value, item->value_length) : std::string())
                      << '\n';
            host_.slot<qor::release_directory_item_slot>(qor::slot_release_directory_item)(nullptr, item);
        }
        close_directory(s, handle);
        if (made != 0) return fail(s, made, "to make the Directory information item");
    }
    std::cout.flush();
    return true;
}

bool session::exists(const statement& s) {
    auto name = name_of(s.fileref);
    // The progress display runs only for the check itself and is stopped before any result or
    // error is written.
    progress_.start(s.fileref + ": listing");
    host_.clear_message_args();
    const auto status =
        host_.slot<qor::check_exists_slot>(qor::slot_check_exists)(name.data(), host_.allocator(), nullptr, nullptr);
    progress_.stop();
    const auto* known_info = known(s.fileref);
    // Empty when the fileref was not assigned in this session.
    const std::string path = known_info != nullptr ? known_info->path : std::string();
    if (status == qor::status::success) {
        std::cout << s.fileref << " exists: " << path << std::endl;
        return true;
    }
    // A missing file still succeeds as a statement; only other statuses fail.
    if (status == qor::status::not_found) {
        std::cout << s.fileref << " does not exist: " << path << std::endl;
        return true;
    }
    return fail(s, status, "to check whether the remote file exists");
}

// A path starting with '(' is passed unchanged; any other is put in single quotes with inner
// quotes doubled, so it's becomes 'it''s'.
std::string as_written(const std::string& path) {
    if (!path.empty() && path.front() == '(') return path;
    std::string text = "'";
    for (char c : path) {
        text += c;
        if (c == '\'') text += c;
    }
    return text + "'";
}

}  // namespace qor_front
