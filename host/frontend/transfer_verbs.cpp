// READ and WRITE: records between a fileref (or a member of a DIR fileref)
// and a local file, standard output or standard input.
#include <iostream>

#include "frame/status_codes.h"
#include "host/frontend/local_files.h"
#include "host/frontend/mget_directory_output.h"
#include "host/frontend/reporting.h"
#include "host/frontend/session.h"
#include "host/process_kernel.h"
#include "host/shown_text.h"
#include "host/temp_files.h"

namespace qor_front {

namespace {

constexpr int empty_stream_reads_allowed = 1000;
constexpr std::int32_t fallback_lrecl = 256;

std::string counted(std::int64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

const char* were(std::int64_t count) { return count == 1 ? " was" : " were"; }

}  // namespace

bool session::read(const statement& s) {
    warn_unused_extension(s);
    local_output output;
    if (!output.open(s.local_given ? s.local : std::string())) return fail_plain(s, output.error());
    if (!output.note().empty()) note_line(output.note());

    host_.temps().take_changes();  // counted afresh for this statement
    open_file file;
    // The download happens inside the open: its bytes show in the TEMP
    // directory. Its size is asked for only when the line is drawn.
    // A member names itself: READ TO DIRECTORY reads one after another.
    const std::string label = s.fileref + (s.member.given ? "(" + s.member.name + ")" : std::string());
    host_.kernel().set_download_size_wanted(progress_.showing());
    progress_.start(label + ": downloading", host_.temps().directory(),
                    [this] { return host_.kernel().download_size(); });
    // The files of an MGET input are named on the line as the reader
    // reaches them (no command is sent for it).
    watch_mget_files(s.fileref, reads_mget(s) && progress_.showing(), nullptr);
    const bool opened = open_for(s, qor::open_input, file);
    progress_.stop();
    host_.kernel().set_download_size_wanted(false);
    if (!opened) {
        watch_mget_files(s.fileref, false, nullptr);
        return false;
    }

    const bool stream = take_record_vector(s, file);
    note_open(s, file, qor::open_input, stream);

    progress_.start(label + ": reading");
    bool ok = read_records(s, file, output, stream);
    progress_.stop();
    watch_mget_files(s.fileref, false, nullptr);
    ok = close_open(s, file, !ok) && ok;
    if (ok && !output.commit()) ok = fail_plain(s, output.error());
    if (!ok) {
        output_given_out_ = output.gave_out_bytes();
        output.abandon();
        return false;
    }
    note_line(counted(file.records, "record", "records") + " (" + counted(file.bytes, "byte", "bytes") + ")" +
              were(file.records) + " read from fileref " + s.fileref +
              (s.local_given ? " into " + s.local : std::string()) + ".");
    report_record_changes(s, file.lrecl, s.local_given);
    return true;
}

// Slot 35's vector carries the read entry that suits the open: the stream
// reader for RECFM=S input, slot 18 otherwise. The host frees the vector
// when the open ends.
bool session::take_record_vector(const statement& s, open_file& file) {
    const auto record_reader = host_.slot<qor::read_entry>(qor::slot_read_record);
    host_.clear_message_args();
    if (host_.slot<qor::make_record_vector_slot>(qor::slot_make_record_vector)(file.context, &file.vector) == 0 &&
        file.vector != nullptr) {
        host_.adopt_record(file.context, file.vector);
    } else {
        file.vector = nullptr;
    }
    const auto* info = known(s.fileref);
    return file.vector != nullptr
               ? file.vector->read != record_reader
               : is_stream(record_format_in_force(summarize_options(s.options),
                                                  info != nullptr ? info->summary : option_summary{}));
}

void session::report_record_changes(const statement& s, std::int32_t lrecl, bool into_local_file) {
    const qor_host::record_changes changes = host_.temps().take_changes();
    const std::string name = s.fileref + (s.member.given ? "(" + s.member.name + ")" : std::string());
    const std::string record_length = std::to_string(lrecl);
    if (changes.lines_split != 0)
        host_.catalog_message(901, {std::to_string(changes.lines_split), name, record_length,
                                    std::to_string(changes.longest_split_line)});
    if (changes.records_padded != 0)
        host_.catalog_message(902, {std::to_string(changes.records_padded), name, record_length});
    if (into_local_file && changes.crlf_line_ends != 0) host_.catalog_message(903, {s.local});
    if (into_local_file && changes.unended_last_lines != 0)
        host_.catalog_message(904, {s.local, std::to_string(changes.unended_last_lines)});
    if (changes.any_change()) data_changed_ = true;
}

bool session::reads_mget(const statement& s) const {
    const auto* info = known(s.fileref);
    return (info != nullptr && info->summary.mget) || summarize_options(s.options).mget;
}

void session::show_mget_boundary(const std::string& fileref, const qor_host::mget_file_event& boundary) {
    const std::string place = boundary.number > 0 && boundary.count > 0
                                  ? std::to_string(boundary.number) + " of " + std::to_string(boundary.count)
                                  : std::string();
    if (boundary.begins) {
        progress_.next_part(fileref + ": downloading " + qor_host::escape_control_bytes(boundary.name) +
                                (place.empty() ? "" : " (" + place + ")"),
                            boundary.bytes);
    } else if (boundary.number > 0 && boundary.number < boundary.count) {
        // The client fetches the next file now (or has it already): its
        // bytes grow in the TEMP directory.
        progress_.next_part(fileref + ": downloading file " + std::to_string(boundary.number + 1) + " of " +
                                std::to_string(boundary.count),
                            -1, host_.temps().directory());
    }
}

void session::watch_mget_files(const std::string& fileref, bool show, mget_directory_output* files) {
    if (!show && files == nullptr) {
        host_.kernel().set_mget_file_observer({});
        return;
    }
    // Told in the middle of a read, on this thread: a file is complete the
    // moment the reader has passed its end, not once the next one arrived.
    host_.kernel().set_mget_file_observer([this, fileref, show, files](const qor_host::mget_file_event& boundary) {
        if (show) show_mget_boundary(fileref, boundary);
        if (files == nullptr) return;
        if (!boundary.begins) {
            files->complete();
            return;
        }
        mget_place_.number = boundary.number;
        mget_place_.count = boundary.count;
        files->begin(boundary.name);
    });
}

bool session::read_records(const statement& s, open_file& file, local_output& output, bool stream,
                           mget_directory_output* files) {
    const qor::read_entry read =
        file.vector != nullptr ? file.vector->read : host_.slot<qor::read_entry>(qor::slot_read_record);
    qor::file_context* context = file.vector != nullptr ? file.vector->context : file.context;
    int empty_reads = 0;
    const auto* info = known(s.fileref);
    // V records stand for lines of the file (F records and a stream have no line ends there).
    const bool lines = !stream && !is_fixed(record_format_in_force(summarize_options(s.options),
                                                                   info != nullptr ? info->summary : option_summary{}));
    for (;;) {
        if (interrupted()) return fail_plain(s, "Interrupted while reading");
        const void* record = nullptr;
        std::int32_t length = 0;  // a stream read takes QORNBYTE's bytes, or LRECL
        host_.clear_message_args();
        const auto status = read(context, &record, &length, nullptr);
        if (qor::status::is_end_of_file(status)) return true;
        if (status != 0) return fail(s, status, "while reading record " + std::to_string(file.records + 1));
        if (length < 0 || (record == nullptr && length > 0)) {
            return fail_plain(s, "The access method handed out a record of length " + std::to_string(length));
        }
        // A stream that keeps handing out nothing without ending is broken.
        if (stream && length == 0 && ++empty_reads > empty_stream_reads_allowed) {
            return fail_plain(s, "The access method handed out no bytes " + std::to_string(empty_stream_reads_allowed) +
                                     " times in a row");
        }
        if (length > 0) empty_reads = 0;
        // The records of a file refused a local name are dropped.
        local_output* target = files != nullptr ? files->current() : &output;
        if (target != nullptr) {
            bool written = target->write(record, static_cast<std::size_t>(length));
            if (!stream) written = written && target->write("\n", 1);
            if (!written) return fail_plain(s, target->error());
        }
        ++file.records;
        file.bytes += length;
        // The bytes as the file holds them, line ends included, so that a
        // file's part of the line can reach its size.
        progress_.add(length + (lines ? 1 : 0));
    }
}

// RECFM=F refuses a record longer than LRECL. Lines known before the open
// (LINES, a local file) are checked first, so that such a line fails the
// statement before anything reaches the remote side.
bool session::fixed_lines_fit(const statement& s, std::uint32_t record_format, std::int32_t lrecl) {
    if (!is_fixed(record_format) || !(s.inline_lines || s.local_given)) return true;
    if (lrecl <= 0) lrecl = host_.settings().default_lrecl;
    auto too_long = [&](std::size_t number, std::size_t length) {
        return fail_plain(s, "Line " + std::to_string(number) + " has " + std::to_string(length) +
                                 " bytes, more than LRECL=" + std::to_string(lrecl) +
                                 ", and RECFM=F takes no longer record; nothing was written");
    };
    if (s.inline_lines) {
        for (std::size_t i = 0; i < s.lines.size(); ++i)
            if (s.lines[i].size() > static_cast<std::size_t>(lrecl)) return too_long(i + 1, s.lines[i].size());
        return true;
    }
    local_input input;
    if (!input.open(s.local)) return fail_plain(s, input.error());
    std::string line;
    for (std::size_t number = 1; input.next_line(line); ++number)
        if (line.size() > static_cast<std::size_t>(lrecl)) return too_long(number, line.size());
    if (!input.error().empty()) return fail_plain(s, input.error());
    return true;
}

bool session::write(const statement& s) {
    warn_unused_extension(s);
    if (!s.local_given && !s.inline_lines && options_.program_on_stdin)
        return fail_plain(s, "Standard input holds the program: write FROM 'file' or LINES instead");
    local_input input;
    if (!s.inline_lines && !input.open(s.local_given ? s.local : std::string())) return fail_plain(s, input.error());

    const auto* info = known(s.fileref);
    const option_summary open_summary = summarize_options(s.options);
    const option_summary assignment = info != nullptr ? info->summary : option_summary{};
    const std::uint32_t record_format = record_format_in_force(open_summary, assignment);
    const std::int32_t lrecl = open_summary.lrecl != 0 ? open_summary.lrecl : assignment.lrecl;
    if (!fixed_lines_fit(s, record_format, lrecl)) return false;

    host_.temps().take_changes();  // counted afresh for this statement
    open_file file;
    if (!open_for(s, qor::open_output, file)) return false;
    const bool stream = is_stream(record_format);
    note_open(s, file, qor::open_output, stream);

    progress_.start(s.fileref + ": writing");
    bool ok = write_records(s, file, input, stream);
    progress_.stop();
    // The upload happens inside the close, in the client: the meter watches
    // the client read the TEMP file.
    progress_.start_upload(
        s.fileref + ": uploading", host_.temps().directory(), [this] { return host_.kernel().client_pids(); },
        [fileref = s.fileref](const upload_estimate& estimate) {
            warning_line(slow_upload_warning(fileref, estimate));
        });
    const bool closed = close_open(s, file, !ok);
    progress_.stop();
    if (!ok || !closed) return false;
    note_line(counted(file.records, "record", "records") + " (" + counted(file.bytes, "byte", "bytes") + ")" +
              were(file.records) + " written to fileref " + s.fileref + ".");
    report_record_changes(s, file.lrecl, false);
    return true;
}

bool session::write_records(const statement& s, open_file& file, local_input& input, bool stream) {
    const auto write = host_.slot<qor::write_entry>(qor::slot_write_record);
    auto put = [&](const std::string& record) {
        host_.clear_message_args();
        const auto status = write(file.context, record.data(), static_cast<std::int32_t>(record.size()), 0);
        if (status != 0) return fail(s, status, "while writing record " + std::to_string(file.records + 1));
        ++file.records;
        file.bytes += static_cast<std::int64_t>(record.size());
        progress_.add(static_cast<std::int64_t>(record.size()));
        return true;
    };
    if (s.inline_lines) {
        // In a stream each line keeps its line end.
        for (const auto& line : s.lines)
            if (!put(stream ? line + "\n" : line)) return false;
        return true;
    }
    const std::size_t chunk = static_cast<std::size_t>(file.lrecl > 0 ? file.lrecl : fallback_lrecl);
    std::string record;
    for (;;) {
        if (interrupted()) return fail_plain(s, "Interrupted while writing");
        if (!(stream ? input.next_chunk(record, chunk) : input.next_line(record))) break;
        if (!put(record)) return false;
    }
    if (!input.error().empty()) return fail_plain(s, input.error());
    return true;
}

}  // namespace qor_front
