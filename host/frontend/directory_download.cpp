// READ d TO DIRECTORY 'out/': every file member of a DIR fileref to a local
// file of its own in that directory, under its remote name. Each is read as
// READ d(name) TO 'out/name' would read it (the same messages, the same
// atomic local write); a name that would lead out of the directory is
// refused, subdirectories are passed over, and a count ends the statement.
// A member that fails (refused, or lost with the client) leaves no local
// file and fails the statement; the others are still read, unless the
// connection was lost.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "frame/status_codes.h"
#include "host/frontend/member_file_name.h"
#include "host/frontend/reporting.h"
#include "host/frontend/session.h"
#include "host/process_kernel.h"

namespace qor_front {

namespace {

constexpr std::uint32_t want_member_info = 0x8;
constexpr std::uint32_t copy_extension = 0x20;
// More members than any directory a person reads this way.
constexpr std::int64_t most_members = 1000000;
// The count names this many of the members that failed.
constexpr std::int64_t most_failures_named = 5;

std::string counted(std::int64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

bool session::prepare_local_directory(const statement& s) {
    struct stat status {};
    if (::stat(s.local.c_str(), &status) != 0) {
        if (errno != ENOENT || ::mkdir(s.local.c_str(), 0777) != 0)
            return fail_plain(s, "cannot make the local directory " + s.local + ": " + std::strerror(errno));
        note_line("The local directory " + s.local + " was made.");
    } else if (!S_ISDIR(status.st_mode)) {
        return fail_plain(s, s.local + " is not a directory");
    }
    return true;
}

bool session::read_to_directory(const statement& s) {
    const auto* info = known(s.fileref);
    if (reads_mget(s) && (info == nullptr || !info->summary.dir)) return read_mget_to_directory(s);
    if (info != nullptr && !info->summary.dir)
        return fail_plain(s, "READ TO DIRECTORY reads the members of a DIR fileref or the files of an MGET "
                             "fileref: assign the remote directory with DIR, or read this fileref TO one file");
    if (!prepare_local_directory(s)) return false;

    // The names first: a walk ends before any member is opened.
    qor::directory_handle* handle = nullptr;
    if (!open_directory(s, &handle)) return false;
    const auto read_member = host_.slot<qor::read_directory_member_slot>(qor::slot_read_directory_member);
    std::vector<char> buffer(static_cast<std::size_t>(qor::longest_member_name) + 16);
    std::vector<std::string> files;
    std::int64_t directories = 0;
    void* cursor = nullptr;
    bool listed = true;
    progress_.start(s.fileref + ": listing members");
    for (std::int64_t walked = 0; walked < most_members; ++walked) {
        if (interrupted()) {
            listed = fail_plain(s, "Interrupted while reading the members");
            break;
        }
        char extension[8];
        std::memset(extension, ' ', sizeof extension);
        std::int32_t length = 0;
        qor::member_info member{};
        host_.clear_message_args();
        const auto got = read_member(&cursor, handle, buffer.data(), &length, extension,
                                     want_member_info | copy_extension, &member);
        if (got == qor::status::no_more_members) break;
        if (got != 0) {
            listed = fail(s, got, "while reading member " + std::to_string(walked + 1));
            break;
        }
        if ((member.type_bits & 2) != 0) {
            ++directories;
            continue;
        }
        files.emplace_back(buffer.data(), static_cast<std::size_t>(std::max(0, length)));
    }
    progress_.stop();
    close_directory(s, handle);
    if (!listed) return false;

    std::string base = s.local;
    if (base.back() != '/') base += '/';
    std::int64_t fetched = 0;
    std::int64_t refused = 0;
    std::int64_t failed = 0;
    std::int64_t not_tried = 0;
    bool lost = false;
    std::string failed_names;
    for (const auto& name : files) {
        if (interrupted()) return fail_plain(s, "Interrupted");
        if (lost) {
            ++not_tried;
            continue;
        }
        if (!stays_in_directory(name)) {
            warning_line("The member \"" + name + "\" of fileref " + s.fileref +
                         " is not read: its name would lead out of " + s.local + ".");
            ++refused;
            continue;
        }
        statement one = s;
        one.to_directory = false;
        one.member = {true, name, false, {}};
        one.local_given = true;
        one.local = base + name;
        const int losses = host_.kernel().client_losses();
        if (session::read(one)) {
            ++fetched;
            continue;
        }
        ++failed;
        if (failed <= most_failures_named) failed_names += (failed > 1 ? ", " : "") + name;
        // As scp: a lost connection ends the statement (each member left would
        // log in afresh to a server that just dropped it); --retries runs it again.
        lost = host_.kernel().client_losses() != losses;
    }
    std::string text = counted(fetched, "file was", "files were") + " read from fileref " + s.fileref + " into " +
                       s.local;
    if (directories > 0) text += "; " + counted(directories, "subdirectory", "subdirectories") + " passed over";
    if (refused > 0) text += "; " + counted(refused, "name", "names") + " refused";
    if (failed > 0)
        text += "; " + counted(failed, "member", "members") + " failed (" + failed_names +
                (failed > most_failures_named ? ", ..." : "") + ")";
    if (not_tried > 0)
        text += "; " + counted(not_tried, "member was", "members were") + " not tried after the connection was lost";
    note_line(text + ".");
    if (refused > 0 && failed == 0) return fail_plain(s, "Some members were not read: their names are refused");
    return failed == 0;
}

}  // namespace qor_front
