// READ f TO DIRECTORY 'out/' for an MGET fileref (a pattern or a list): each
// file of the input to a local file of its own in that directory, named by
// the last part of its remote name. The input is read as READ f reads it
// (the same skips and messages, one open, the same commands to the client);
// the module tells where each file begins and ends, and each local file
// takes its name only once its file was read whole. A name that would lead
// out of the directory, or that an earlier file of the input already took,
// is refused with a WARNING and fails the statement; a count ends it.
#include "frame/status_codes.h"
#include "host/frontend/local_files.h"
#include "host/frontend/mget_directory_output.h"
#include "host/frontend/reporting.h"
#include "host/frontend/session.h"
#include "host/process_kernel.h"
#include "host/temp_files.h"

namespace qor_front {

namespace {

std::string counted(std::int64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

bool session::read_mget_to_directory(const statement& s) {
    if (!prepare_local_directory(s)) return false;
    mget_directory_output files(s.local, s.fileref);

    host_.temps().take_changes();  // counted afresh for this statement
    watch_mget_files(s.fileref, progress_.showing(), &files);
    open_file file;
    progress_.start(s.fileref + ": downloading", host_.temps().directory());
    const bool opened = open_for(s, qor::open_input, file);
    progress_.stop();
    if (!opened) {
        watch_mget_files(s.fileref, false, nullptr);
        return false;
    }
    const bool stream = take_record_vector(s, file);
    note_open(s, file, qor::open_input, stream);

    mget_place_ = {};
    local_output unused;
    progress_.start(s.fileref + ": reading");
    bool ok = read_records(s, file, unused, stream, &files);
    progress_.stop();
    watch_mget_files(s.fileref, false, nullptr);
    // A file the reading stopped in leaves nothing.
    files.abandon();
    ok = close_open(s, file, !ok) && ok;

    std::string text =
        counted(files.written(), "file was", "files were") + " read from fileref " + s.fileref + " into " + s.local;
    if (files.refused() > 0) text += "; " + counted(files.refused(), "name", "names") + " refused";
    if (files.failed() > 0)
        text += "; " + counted(files.failed(), "file", "files") + " failed (" + files.failed_names() + ")";
    if (ok && mget_place_.count > files.begun())
        text += "; " + counted(mget_place_.count - files.begun(), "name", "names") + " of the list skipped";
    if (!ok && mget_place_.count > mget_place_.number)
        text += "; " + counted(mget_place_.count - mget_place_.number, "name", "names") + " of the list not read";
    note_line(text + ".");
    if (!ok) return false;
    report_record_changes(s, file.lrecl, true);
    if (files.refused() > 0 || files.failed() > 0)
        return fail_plain(s, "Some files of the input were not written: see the WARNING and ERROR lines above");
    return true;
}

}  // namespace qor_front
