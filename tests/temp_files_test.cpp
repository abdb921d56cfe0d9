// TEMP filerefs and the file engine, driven directly (no module involved).
#include "host/temp_files.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using qor_host::temp_files;
namespace engine_status = qor_host::engine_status;

// The record-format bits of the open request. Several cases below OR them together to show which
// one wins: F over S and V. A format of 0 reads as V.
constexpr std::uint32_t recfm_v = qor::recfm_variable;
constexpr std::uint32_t recfm_f = qor::recfm_fixed;
constexpr std::uint32_t recfm_s = qor::recfm_stream;
// Encoding ids passed as encoding_id in the open request. The default of 0 in make_request hands
// bytes through unchanged in the cases below, including CR, NUL and 0xFF.
constexpr std::int32_t latin1 = 1;
constexpr std::int32_t ascii = 4;
constexpr std::int32_t utf16le = 5;
constexpr std::int32_t ebcdic = 6;
constexpr std::int32_t utf8 = 20;
// read_all gives up after this many records and records a test failure, so an engine that never
// reports end of file fails the test instead of hanging it. The largest file read here has 30000
// lines.
constexpr int record_limit = 100000;  // bound of every read loop

// The request is value-initialised, so every field not set here is zero. An lrecl of 0 for V
// records is read as 32767, as the reading cases show.
qor::inner_open_request make_request(std::uint32_t flags, std::uint32_t format, std::int32_t lrecl,
                                     std::int32_t encoding = 0) {
    qor::inner_open_request request{};
    request.open_flags = flags;
    request.record_format = format;
    request.record_length = lrecl;
    request.encoding_id = encoding;
    return request;
}

// The file is truncated first, so a path reused by a test holds exactly these bytes. Tests also
// use this to put a file in the engine's way.
void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Binary mode keeps CR, LF and NUL exactly as the engine wrote them. The whole file comes back as
// one string.
std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// Returns the permission bits together with setuid, setgid and sticky. When stat fails it returns
// 0, which no expected mode in these tests equals.
mode_t mode_of(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// One read: status, record bytes and where they lie.
struct read_result {
    // The status the engine returned for this read: 0, end_of_file, or an engine_status failure.
    qor::status_code status;
    std::string bytes;
    // The pointer the engine handed out. Tests compare these pointers to show that records are
    // given out from the engine's own buffer.
    const void* where;
};

// `ask` goes in as the length argument and the engine writes the record's length back into it. On
// entry it is the number of bytes asked; for S records, 0 or a negative value means LRECL. Bytes
// are copied only on success with a positive length, so an empty record and a failed read both
// leave `bytes` empty.
read_result read_one(qor::inner_file* file, std::int32_t ask = 0) {
    const void* record = nullptr;
    std::int32_t length = ask;
    // The last argument is passed as null; none of these tests uses it.
    const qor::status_code status = file->inner_read(file, &record, &length, nullptr);
    std::string bytes;
    // The copy is made at once because the record lies in the engine's buffer, and the next read
    // may refill that buffer.
    if (status == 0 && length > 0) bytes.assign(static_cast<const char*>(record), static_cast<std::size_t>(length));
    return {status, bytes, record};
}

// Every record up to the end of file; a failure ends the list with "<status>".
std::vector<std::string> read_all(qor::inner_file* file, std::int32_t ask = 0) {
    // Records collected up to end of file. Any other non-zero status appends the single entry
    // "<failed>" and stops, so expected lists can show where a failure came.
    std::vector<std::string> records;
    for (int count = 0; count < record_limit; ++count) {
        const read_result result = read_one(file, ask);
        if (result.status == engine_status::end_of_file) return records;
        if (result.status != 0) {
            records.push_back("<failed>");
            return records;
        }
        records.push_back(result.bytes);
    }
    // A non-fatal failure: the records read so far are still returned, so the comparison that
    // follows shows them.
    ADD_FAILURE() << "no end of file after " << record_limit << " records";
    return records;
}

qor::status_code write_one(qor::inner_file* file, const std::string& record) {
    // The length comes from size(), so records holding NUL bytes are written whole. The trailing 0
    // is passed unchanged in every write here.
    return file->inner_write(file, record.data(), static_cast<std::int32_t>(record.size()), 0);
}

// Descriptors this process holds; the engine must give back every one.
int open_descriptors() {
    // Each entry of /proc/self/fd is one open descriptor. The iterator's own descriptor is counted
    // on both calls, so the two counts remain comparable. An error stops the count early, and the
    // bound keeps the loop finite.
    int count = 0;
    std::error_code error;
    for (auto entry = std::filesystem::directory_iterator("/proc/self/fd", error);
         !error && entry != std::filesystem::directory_iterator() && count < 100000; entry.increment(error))
        ++count;
    return count;
}

// Each test gets a fresh parent directory from mkdtemp and a new engine under it. TearDown checks
// that the engine gave back every descriptor it opened, then removes the parent and everything in
// it.
class temp_files_test : public ::testing::Test {
protected:
    void SetUp() override {
        descriptors_at_start = open_descriptors();
        // mkdtemp replaces the trailing XXXXXX in place, so pattern.data() must be the writable
        // buffer of the string.
        std::string pattern = (std::filesystem::temp_directory_path() / "temp-files-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        parent = pattern;
        // An engine whose directory could not be made reports an empty directory() and explains
        // why in last_error(). The nowhere case further down relies on this.
        engine = std::make_unique<temp_files>(parent);
        ASSERT_FALSE(engine->directory().empty()) << engine->last_error();
    }
    void TearDown() override {
        // The engine is destroyed before descriptors are counted. It may hold open handles, and
        // pending removals, until it ends.
        engine.reset();
        EXPECT_EQ(open_descriptors(), descriptors_at_start);
        std::error_code ignored;
        std::filesystem::remove_all(parent, ignored);
    }

    // assign_temp fills all 8 characters of the name, for example "#T000001". fileref_path then
    // gives the file's path as a pointer and a length. An empty string comes back when no path was
    // given.
    std::string assign(char name[8]) {
        EXPECT_EQ(engine->assign_temp(name), 0u) << engine->last_error();
        qor::path_information info{};
        EXPECT_EQ(engine->fileref_path(name, &info), 0u) << engine->last_error();
        return info.path == nullptr ? std::string()
                                    : std::string(info.path, static_cast<std::size_t>(info.path_length));
    }

    // Opens a local file holding `bytes` for input through the engine.
    qor::inner_file* open_with(const std::string& bytes, std::uint32_t format, std::int32_t lrecl,
                               std::int32_t encoding = 0) {
        // Each call makes a new file, input1, input2 and so on, so looping cases never reopen a
        // file an earlier case left open.
        const std::string path = parent + "/input" + std::to_string(++inputs);
        write_bytes(path, bytes);
        const qor::inner_open_request request = make_request(qor::open_input, format, lrecl, encoding);
        qor::inner_file* file = nullptr;
        // This is EXPECT rather than ASSERT because the helper returns a value. A failed open
        // leaves the result null, and callers stop on their own ASSERT_NE.
        EXPECT_EQ(engine->open_path(&file, path, &request), 0u) << engine->last_error();
        return file;
    }

    // Writes the records into a fresh output file and gives the file's bytes,
    // with the status of each write in *statuses.
    std::string write_with(const std::vector<std::string>& records, std::uint32_t format, std::int32_t lrecl,
                           std::int32_t encoding = 0, std::vector<qor::status_code>* statuses = nullptr,
                           qor::status_code expected_close = 0) {
        // Every call writes a fresh file, output1, output2 and so on. The bytes are read only
        // after close_inner, so buffered records have reached the file.
        const std::string path = parent + "/output" + std::to_string(++outputs);
        const qor::inner_open_request request = make_request(qor::open_output, format, lrecl, encoding);
        qor::inner_file* file = nullptr;
        EXPECT_EQ(engine->open_path(&file, path, &request), 0u) << engine->last_error();
        // A text no expected result equals, so a failed open shows up in the caller's comparison.
        if (file == nullptr) return "<not opened>";
        for (const std::string& record : records) {
            const qor::status_code status = write_one(file, record);
            if (statuses != nullptr) statuses->push_back(status);
        }
        // expected_close lets a case expect a failing close. The conversion case, where a
        // character is still incomplete at close, uses it.
        EXPECT_EQ(engine->close_inner(file), expected_close) << engine->last_error();
        return read_bytes(path);
    }

    // The mkdtemp directory. It is the parent of the engine's own directory and holds the helpers'
    // input and output files.
    std::string parent;
    std::unique_ptr<temp_files> engine;
    // Taken before the engine is made, so TearDown sees every descriptor the engine opened.
    int descriptors_at_start = 0;
    // Counters that give each open_with and write_with call its own file name.
    int inputs = 0;
    int outputs = 0;
};

// ------------------------------------------------------------ TEMP filerefs

// The directory is private whatever the umask, and so are the files in it
// (0600): the client hands a TEMP file's mode on to an uploaded file, which
// must be readable by no one else until the module gives it its final mode.
TEST_F(temp_files_test, assigned_names_are_fresh_private_files_in_a_private_directory) {
    // umask returns the previous mask, which is put back afterwards so later tests run with the
    // process's usual mask. The first assign runs under mask 0 and the second under 027.
    const mode_t saved = ::umask(0);  // a careless umask must not widen the directory
    EXPECT_EQ(mode_of(engine->directory()), 0700u);
    EXPECT_EQ(std::filesystem::path(engine->directory()).parent_path(), std::filesystem::path(parent));

    char first[8];
    char second[8];
    std::memset(first, ' ', 8);
    std::memset(second, ' ', 8);
    const std::string first_path = assign(first);
    ::umask(027);
    const std::string second_path = assign(second);
    ::umask(saved);

    // Names count up from #T000001 in the order they are assigned.
    EXPECT_EQ(std::string(first, 8), "#T000001");
    EXPECT_EQ(std::string(second, 8), "#T000002");
    EXPECT_NE(first_path, second_path);
    // Only the names: a download's client makes its file itself (a file
    // made empty first would be truncated by it, which ext4 pays for at the
    // client's close). An open makes a file no one made, empty and 0600.
    for (const std::string& path : {first_path, second_path}) {
        EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::path(engine->directory()));
        // Assigning only reserves a path: no file exists yet.
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    EXPECT_EQ(engine->assigned(), 2);
    const qor::inner_open_request reading = make_request(qor::open_input, recfm_v, 80);
    qor::inner_file* unmade = nullptr;
    // Opening a reserved name whose file nobody made creates it, empty and 0600, under the umask
    // just restored.
    ASSERT_EQ(engine->open_inner(&unmade, second, &reading), 0u);
    EXPECT_EQ(std::filesystem::file_size(second_path), 0u);
    EXPECT_EQ(mode_of(second_path), 0600u);
    EXPECT_EQ(engine->close_inner(unmade), 0u);
    // A name some file on the disk has is never handed out.
    write_bytes(engine->directory() + "/temp000003", "in the way");
    char third[8];
    std::memset(third, ' ', 8);
    const std::string third_path = assign(third);
    EXPECT_EQ(std::string(third, 8), "#T000004");
    // The third fileref is dropped again, so only first and second count at the check after
    // first's deassign.
    EXPECT_EQ(engine->deassign(third), 0u);

    // An output open truncates the file and keeps its mode.
    write_bytes(first_path, "old contents");
    ::chmod(first_path.c_str(), 0600);
    const qor::inner_open_request request = make_request(qor::open_output, recfm_v, 80);
    qor::inner_file* file = nullptr;
    ASSERT_EQ(engine->open_inner(&file, first, &request), 0u);
    // The file held "old contents" before this open, so a size of 0 shows that the output open
    // truncated it.
    EXPECT_EQ(std::filesystem::file_size(first_path), 0u);
    EXPECT_EQ(mode_of(first_path), 0600u);
    EXPECT_EQ(engine->close_inner(file), 0u);

    EXPECT_EQ(engine->deassign(first), 0u);
    EXPECT_FALSE(std::filesystem::exists(first_path));
    EXPECT_EQ(engine->assigned(), 1);
    // A second deassign of the same name finds nothing and reports unknown_name.
    EXPECT_EQ(engine->deassign(first), engine_status::unknown_name);

    const std::string directory = engine->directory();
    // second is still assigned here. Destroying the engine removes its file along with the
    // directory.
    engine.reset();  // the remaining fileref and the directory go with the engine
    EXPECT_FALSE(std::filesystem::exists(second_path));
    EXPECT_FALSE(std::filesystem::exists(directory));
}

// A run killed with its TEMP directory in place (a partial download in it)
// leaves the directory stamped with a process that is gone; the next engine
// under the same parent removes it, and nothing that may still be in use.
TEST_F(temp_files_test, directories_left_by_killed_runs_go_when_an_engine_starts) {
    // The live engine's own stamp, a link's text: "PID START-TIME PID-NAMESPACE BOOT".
    // It is no regular file: what sums the TEMP files' bytes does not count it.
    const std::string own_stamp = engine->directory() + "/owner";
    // The stamp is a symbolic link, so a walk that sums regular files skips it.
    EXPECT_FALSE(std::filesystem::is_regular_file(own_stamp));
    std::istringstream own(std::filesystem::read_symlink(own_stamp).string());
    long own_pid = 0;
    unsigned long long own_start = 0;
    std::string own_namespace, own_boot;
    // The link's text holds four fields separated by blanks: process id, start time, process-id
    // namespace and boot.
    own >> own_pid >> own_start >> own_namespace >> own_boot;
    ASSERT_EQ(own_pid, static_cast<long>(::getpid()));
    ASSERT_FALSE(own_boot.empty());

    // A process that has ended: its id names nobody now.
    const pid_t child = ::fork();
    // The child ends at once and is reaped by waitpid below, so its id names no running process.
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    int child_status = 0;
    ASSERT_EQ(::waitpid(child, &child_status, 0), child);
    auto stamp = [&](long pid, unsigned long long start, const std::string& pid_namespace, const std::string& boot) {
        return std::to_string(pid) + " " + std::to_string(start) + " " + pid_namespace + " " + boot;
    };
    // A stamp in this machine's namespace and boot whose process is gone: the first case expects
    // its directory to be removed.
    const std::string gone = stamp(child, 1, own_namespace, own_boot);

    struct left_directory {
        const char* title;
        std::string name;
        std::optional<std::string> stamp;  // none: no stamp file
        bool stays;
    };
    // The cases expect removal only for names of the form "qortemp-" plus six characters, with a
    // readable stamp from this boot and namespace whose process has ended. A running process with
    // a different start time counts as ended: the reuse case, own start plus 1, is removed.
    // Another namespace, no stamp, a malformed stamp, a longer name and another prefix are all
    // kept.
    const std::vector<left_directory> cases = {
        {"owner gone", "qortemp-gone01", gone, false},
        {"owner runs", "qortemp-live01", stamp(own_pid, own_start, own_namespace, own_boot), true},
        {"owner's id reused by another process", "qortemp-reuse1", stamp(own_pid, own_start + 1, own_namespace, own_boot),
         false},
        {"stamped in an earlier boot", "qortemp-boot01", stamp(own_pid, own_start, own_namespace, "earlier-boot"),
         false},
        {"stamped in another namespace of process ids", "qortemp-ns0001",
         stamp(child, 1, "pid:[1]", own_boot), true},
        {"no stamp yet", "qortemp-fresh1", std::nullopt, true},
        {"a stamp that is not one", "qortemp-junk01", std::string("not a stamp"), true},
        {"another kind of name", "qortemp-longer-name", gone, true},
        {"another prefix", "keep-me-gone01", gone, true},
    };
    // Every left directory holds a file, so a removed directory shows that its contents went too.
    const std::string partial = "a partial download";
    for (const auto& c : cases) {
        const std::string directory = parent + "/" + c.name;
        ASSERT_TRUE(std::filesystem::create_directory(directory)) << directory;
        write_bytes(directory + "/temp000001", partial);
        // The stamp is made as the engine makes its own: a symbolic link whose target text is the
        // stamp.
        if (c.stamp) std::filesystem::create_symlink(*c.stamp, directory + "/owner");
    }
    // Only this user's own directories, never through a link.
    const std::string linked_target = parent + "/link-target";
    std::filesystem::create_directory(linked_target);
    std::filesystem::create_symlink(gone, linked_target + "/owner");
    std::filesystem::create_directory_symlink(linked_target, parent + "/qortemp-link01");
    // Only root can hand a directory to another owner here. The case checks that a directory owned
    // by another user stays, even with a gone stamp.
    const bool as_root = ::geteuid() == 0;
    if (as_root) {
        std::filesystem::create_directory(parent + "/qortemp-other1");
        std::filesystem::create_symlink(gone, parent + "/qortemp-other1/owner");
        ASSERT_EQ(::chown((parent + "/qortemp-other1").c_str(), 4242, 4242), 0);
    }

    // Constructing a second engine under the same parent runs the sweep of left directories.
    const temp_files starting(parent);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(std::filesystem::exists(parent + "/" + c.name), c.stays);
    }
    EXPECT_TRUE(std::filesystem::is_symlink(parent + "/qortemp-link01"));
    EXPECT_TRUE(std::filesystem::is_symlink(linked_target + "/owner"));
    if (as_root) {
        EXPECT_TRUE(std::filesystem::exists(parent + "/qortemp-other1"));
    }
    // Neither engine's own directory is taken for a left one.
    EXPECT_TRUE(std::filesystem::exists(engine->directory()));
    EXPECT_TRUE(std::filesystem::exists(starting.directory()));
    // The new engine's stamp starts with this process's id followed by a blank.
    EXPECT_EQ(std::filesystem::read_symlink(starting.directory() + "/owner").string().substr(
                  0, std::to_string(::getpid()).size() + 1),
              std::to_string(::getpid()) + " ");
}

TEST_F(temp_files_test, unknown_names_fail_every_call) {
    // A name never assigned in this engine.
    const char unknown[8] = {'#', 'T', '9', '9', '9', '9', '9', '9'};
    qor::path_information info{};
    EXPECT_EQ(engine->fileref_path(unknown, &info), engine_status::unknown_name);
    EXPECT_EQ(info.path, nullptr);
    const qor::inner_open_request request = make_request(qor::open_input, recfm_v, 80);
    // file is set to a non-null value first, so the check below shows that a failed open writes
    // nullptr into it.
    qor::inner_file* file = reinterpret_cast<qor::inner_file*>(&info);
    EXPECT_EQ(engine->open_inner(&file, unknown, &request), engine_status::unknown_name);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(engine->deassign(unknown), engine_status::unknown_name);
    EXPECT_FALSE(engine->last_error().empty());
}

TEST_F(temp_files_test, a_temp_file_stays_while_open_and_goes_with_deassign) {
    char name[8];
    const std::string path = assign(name);
    write_bytes(path, "downloaded\n");
    const qor::inner_open_request request = make_request(qor::open_input, recfm_v, 80);
    qor::inner_file* file = nullptr;
    ASSERT_EQ(engine->open_inner(&file, name, &request), 0u);
    EXPECT_EQ(engine->open_files(), 1);
    // Deassign is refused while the file is open. The file stays and can still be read.
    EXPECT_EQ(engine->deassign(name), engine_status::still_open);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(read_all(file), std::vector<std::string>{"downloaded"});
    EXPECT_EQ(engine->close_inner(file), 0u);
    // The first close already released the handle.
    EXPECT_EQ(engine->close_inner(file), engine_status::not_open);  // a second close touches nothing
    EXPECT_EQ(engine->deassign(name), 0u);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(engine->open_files(), 0);
    EXPECT_EQ(engine->assigned(), 0);
}

// The file leaves its TEMP name with the deassign, but its removal (which
// on ext4 can wait for the client's bytes to reach the disk) is not the
// caller's: it happens on the engine's thread, and at the latest with the
// engine. Held here, so that what waits can be seen.
TEST_F(temp_files_test, a_deassigned_file_is_removed_off_the_callers_path_and_never_left_behind) {
    // Lists the files in the engine's directory whose names begin with "temp" or "gone". The count
    // below shows the two deassigned files still there, though no longer at their old paths.
    const auto files_in = [](const std::string& directory) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(directory)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("temp", 0) == 0 || name.rfind("gone", 0) == 0) names.push_back(name);
        }
        return names;
    };
    // While held, removals wait, so removals_pending() and the directory's contents can be
    // checked.
    engine->hold_removals(true);
    char names[3][8];
    std::vector<std::string> paths;
    for (auto& name : names) {
        paths.push_back(assign(name));
        write_bytes(paths.back(), "downloaded\n");
    }
    EXPECT_EQ(engine->deassign(names[0]), 0u);
    EXPECT_EQ(engine->deassign(names[1]), 0u);
    EXPECT_FALSE(std::filesystem::exists(paths[0]));
    EXPECT_FALSE(std::filesystem::exists(paths[1]));
    EXPECT_EQ(engine->removals_pending(), 2u);
    // Three files: the two deassigned ones waiting for removal, and names[2], which is still
    // assigned.
    EXPECT_EQ(files_in(engine->directory()).size(), 3u);  // two waiting, one still assigned

    // A new TEMP fileref never meets a file that waits for removal.
    char fresh[8];
    // The fresh fileref's path must not exist, even though two files still wait in the directory.
    const std::string fresh_path = assign(fresh);
    EXPECT_FALSE(std::filesystem::exists(fresh_path));
    write_bytes(fresh_path, "");  // the client's download

    engine->hold_removals(false);
    // Once removals are released, settle_removals waits for them. After it, only names[2]'s file
    // and the fresh one remain.
    engine->settle_removals();
    EXPECT_EQ(engine->removals_pending(), 0u);
    std::vector<std::string> left = files_in(engine->directory());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{std::filesystem::path(paths[2]).filename().string(),
                                              std::filesystem::path(fresh_path).filename().string()}));

    // What the engine wrote itself (records to upload, a password file)
    // goes at once, held or not.
    engine->hold_removals(true);
    const qor::inner_open_request request = make_request(qor::open_output, recfm_v, 80);
    qor::inner_file* file = nullptr;
    ASSERT_EQ(engine->open_inner(&file, fresh, &request), 0u);
    EXPECT_EQ(write_one(file, "secret"), 0u);
    EXPECT_EQ(engine->close_inner(file), 0u);
    EXPECT_EQ(engine->deassign(fresh), 0u);
    EXPECT_FALSE(std::filesystem::exists(fresh_path));
    EXPECT_EQ(engine->removals_pending(), 0u);
    EXPECT_EQ(files_in(engine->directory()).size(), 1u);

    // Removals still held when the engine ends go with it.
    EXPECT_EQ(engine->deassign(names[2]), 0u);
    const std::string directory = engine->directory();
    // names[2] was deassigned while removals were held. Destroying the engine still removes the
    // directory with it.
    engine.reset();
    EXPECT_FALSE(std::filesystem::exists(directory));
}

TEST_F(temp_files_test, the_directory_goes_under_tmpdir_when_no_parent_is_given) {
    const char* saved = std::getenv("TMPDIR");
    const std::string saved_value = saved != nullptr ? saved : "";
    ::setenv("TMPDIR", parent.c_str(), 1);
    {
        temp_files defaulted("");
        EXPECT_EQ(std::filesystem::path(defaulted.directory()).parent_path(), std::filesystem::path(parent));
    }
    // The variable is restored, or unset if it was absent, so later tests see the environment as
    // before.
    if (saved != nullptr)
        ::setenv("TMPDIR", saved_value.c_str(), 1);
    else
        ::unsetenv("TMPDIR");

    // A parent that does not exist: no directory is made, and assign_temp fails with io_error
    // without counting a fileref.
    temp_files nowhere(parent + "/missing/parent");
    EXPECT_TRUE(nowhere.directory().empty());
    char name[8];
    EXPECT_EQ(nowhere.assign_temp(name), engine_status::io_error);
    EXPECT_EQ(nowhere.assigned(), 0);
}

TEST_F(temp_files_test, faults_fail_each_call_and_leave_a_consistent_state) {
    char name[8];
    // faults() exposes switches that make one kind of call fail with injected_fault. Each switch
    // is set for one call and cleared again before the next step.
    engine->faults().assign_fails = true;
    EXPECT_EQ(engine->assign_temp(name), engine_status::injected_fault);
    EXPECT_EQ(engine->assigned(), 0);
    engine->faults().assign_fails = false;

    const std::string path = assign(name);
    write_bytes(path, "x\n");
    engine->faults().path_fails = true;
    qor::path_information info{};
    EXPECT_EQ(engine->fileref_path(name, &info), engine_status::injected_fault);
    engine->faults().path_fails = false;

    const qor::inner_open_request request = make_request(qor::open_input, recfm_v, 80);
    qor::inner_file* file = nullptr;
    engine->faults().open_fails = true;
    EXPECT_EQ(engine->open_inner(&file, name, &request), engine_status::injected_fault);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(engine->open_files(), 0);
    engine->faults().open_fails = false;

    ASSERT_EQ(engine->open_inner(&file, name, &request), 0u);
    engine->faults().close_fails = true;
    EXPECT_EQ(engine->close_inner(file), engine_status::injected_fault);
    // After a failed close the file stays open and readable, and a later close succeeds.
    EXPECT_EQ(engine->open_files(), 1);  // still open: the caller may close it again
    EXPECT_EQ(read_all(file), std::vector<std::string>{"x"});
    engine->faults().close_fails = false;
    EXPECT_EQ(engine->close_inner(file), 0u);
    EXPECT_EQ(engine->open_files(), 0);
    EXPECT_EQ(engine->deassign(name), 0u);
    EXPECT_EQ(engine->assigned(), 0);
}

// ------------------------------------------------------------ opening

TEST_F(temp_files_test, the_open_flags_choose_the_direction) {
    const std::string path = parent + "/both";
    write_bytes(path, "kept\n");
    qor::inner_file* file = nullptr;

    // Input wins when both are asked: the file is read, not truncated.
    qor::inner_open_request request = make_request(qor::open_input | qor::open_output, recfm_v, 80);
    ASSERT_EQ(engine->open_path(&file, path, &request), 0u);
    EXPECT_EQ(write_one(file, "no"), engine_status::bad_request);
    EXPECT_EQ(read_all(file), std::vector<std::string>{"kept"});
    EXPECT_EQ(engine->close_inner(file), 0u);
    EXPECT_EQ(read_bytes(path), "kept\n");

    request = make_request(qor::open_output, recfm_v, 80);
    // An output open truncates the file even though nothing is written, and a read is refused.
    ASSERT_EQ(engine->open_path(&file, path, &request), 0u);
    EXPECT_EQ(read_one(file).status, engine_status::bad_request);
    EXPECT_EQ(engine->close_inner(file), 0u);
    EXPECT_EQ(read_bytes(path), "");

    // Without a direction bit the request is bad, and so it is with the unknown encoding id 999.
    request = make_request(0, recfm_v, 80);
    EXPECT_EQ(engine->open_path(&file, path, &request), engine_status::bad_request);
    request = make_request(qor::open_input, recfm_v, 80, 999);
    EXPECT_EQ(engine->open_path(&file, path, &request), engine_status::bad_request);
    request = make_request(qor::open_input, recfm_v, 80);
    // A missing file fails with io_error, and the message names the path.
    EXPECT_EQ(engine->open_path(&file, parent + "/missing", &request), engine_status::io_error);
    EXPECT_NE(engine->last_error().find("missing"), std::string::npos);
    EXPECT_EQ(engine->open_files(), 0);
}

// ------------------------------------------------------------ reading

struct read_case {
    const char* name;
    std::string bytes;
    std::uint32_t format;
    std::int32_t lrecl;
    std::vector<std::string> records;
};

// Worked example for V with LRECL 3: "abcdefg" gives abc, def, g. A line of exactly LRECL, or
// twice it, ends with no empty piece. A CR is dropped only right before the LF; "abc\rd" gives
// abc, then "\rd", because the CR falls past LRECL. F cuts every LRECL bytes and keeps the short
// last record unpadded. LRECL 0 means 32767, so 32800 bytes give 32767 and 33.
TEST_F(temp_files_test, records_read_as_the_format_says) {
    const std::string long_line(300, 'x');
    const read_case cases[] = {
        {"V lines", "ab\ncd\n", recfm_v, 80, {"ab", "cd"}},
        {"V CR LF", "ab\r\ncd\r\n", recfm_v, 80, {"ab", "cd"}},
        {"V last line without LF", "ab\ncd", recfm_v, 80, {"ab", "cd"}},
        {"V empty lines", "\n\r\n\n", recfm_v, 80, {"", "", ""}},
        {"V empty file", "", recfm_v, 80, {}},
        {"V CR inside a line is data", "a\rb\n", recfm_v, 80, {"a\rb"}},
        {"V no format bit is V", "ab\ncd\n", 0, 80, {"ab", "cd"}},
        {"V long line split", "abcdefg\nh\n", recfm_v, 3, {"abc", "def", "g", "h"}},
        {"V line of twice LRECL", "abcdef\nh\n", recfm_v, 3, {"abc", "def", "h"}},
        {"V line of LRECL with CR LF", "abc\r\nde\n", recfm_v, 3, {"abc", "de"}},
        {"V line of LRECL plus one", "abcd\n", recfm_v, 3, {"abc", "d"}},
        {"V long last line without LF", "abcdefg", recfm_v, 3, {"abc", "def", "g"}},
        {"V CR past LRECL", "abc\rd\n", recfm_v, 3, {"abc", "\rd"}},
        {"V LRECL 0 is 32767", long_line + "\n", recfm_v, 0, {long_line}},
        {"V LRECL 0 splits at 32767", std::string(32800, 'y') + "\n", recfm_v, 0,
         {std::string(32767, 'y'), std::string(33, 'y')}},
        {"F records", "abcdefgh", recfm_f, 3, {"abc", "def", "gh"}},
        {"F exact", "abcdef", recfm_f, 3, {"abc", "def"}},
        {"F keeps line ends as data", "a\nb\r\n", recfm_f, 2, {"a\n", "b\r", "\n"}},
        {"F empty file", "", recfm_f, 3, {}},
        {"F wins over S and V", "abcd", recfm_f | recfm_s | recfm_v, 2, {"ab", "cd"}},
        {"S ask 0 is LRECL", "0123456789", recfm_s, 4, {"0123", "4567", "89"}},
        {"S binary bytes", std::string("\0\n\r\xff", 4), recfm_s, 3, {std::string("\0\n\r", 3), "\xff"}},
    };
    for (const read_case& test : cases) {
        SCOPED_TRACE(test.name);
        qor::inner_file* file = open_with(test.bytes, test.format, test.lrecl);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(read_all(file), test.records);
        // At end of file a further read reports end_of_file again.
        EXPECT_EQ(read_one(file).status, engine_status::end_of_file);  // and it stays there
        EXPECT_EQ(engine->close_inner(file), 0u);
    }
    EXPECT_EQ(engine->open_files(), 0);
}

TEST_F(temp_files_test, stream_reads_hand_out_up_to_the_bytes_asked) {
    qor::inner_file* file = open_with("0123456789", recfm_s, 4);
    ASSERT_NE(file, nullptr);
    struct ask_case {
        std::int32_t ask;
        std::string bytes;
    };
    // With LRECL 4: asking 1 gives "0" and asking 3 gives "123". Asking 0 gives LRECL bytes,
    // "4567". Asking -5 is treated like 0, but only "89" is left.
    const ask_case asks[] = {{1, "0"}, {3, "123"}, {0, "4567"}, {-5, "89"}};
    for (const ask_case& step : asks) {
        const read_result result = read_one(file, step.ask);
        EXPECT_EQ(result.status, 0u) << step.ask;
        EXPECT_EQ(result.bytes, step.bytes) << step.ask;
    }
    EXPECT_EQ(read_one(file, 2).status, engine_status::end_of_file);
    EXPECT_EQ(engine->close_inner(file), 0u);
}

// Files larger than the engine's buffer: every record crosses refills.
TEST_F(temp_files_test, large_files_read_back_whole) {
    std::string text;
    std::vector<std::string> lines;
    // 30000 lines of varying length, every third ending in CR LF, so reads cross many buffer
    // refills.
    for (int number = 0; number < 30000; ++number) {
        lines.push_back("line " + std::to_string(number) + std::string(static_cast<std::size_t>(number % 37), '.'));
        text += lines.back() + (number % 3 == 0 ? "\r\n" : "\n");
    }
    qor::inner_file* file = open_with(text, recfm_v, 80);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(read_all(file), lines);
    EXPECT_EQ(engine->close_inner(file), 0u);

    std::string binary(300000, '\0');
    // at*7%251 spreads byte values over 0 to 250, including NUL, CR and LF. Each read asks for
    // 65537 bytes, below the LRECL of 70000. The pieces must join back into the file exactly.
    for (std::size_t at = 0; at < binary.size(); ++at) binary[at] = static_cast<char>(at * 7 % 251);
    file = open_with(binary, recfm_s, 70000);
    ASSERT_NE(file, nullptr);
    std::string joined;
    for (const std::string& piece : read_all(file, 65537)) joined += piece;
    EXPECT_EQ(joined, binary);
    EXPECT_EQ(engine->close_inner(file), 0u);
}

// Records longer than the engine's first buffer (64 KiB), line ends that
// straddle its edge, and an LRECL far beyond the file: nothing is dropped,
// doubled or cut anywhere but at LRECL.
TEST_F(temp_files_test, long_records_and_huge_lrecl_read_back_whole) {
    // INT32_MAX as LRECL: no line in these files reaches it.
    constexpr std::int32_t huge = INT32_MAX;
    const std::string a64k(65536, 'a');
    const std::string b200k(200000, 'b');
    // 200000 bytes of 0xE9 convert from Latin-1 into 400000 UTF-8 bytes, the content of utf8_e.
    const std::string latin_e(200000, '\xe9');  // e acute in latin1; two bytes in UTF-8
    std::string utf8_e;
    for (int i = 0; i < 200000; ++i) utf8_e += "\xc3\xa9";
    struct long_case {
        const char* name;
        std::string bytes;
        std::uint32_t format;
        std::int32_t lrecl;
        std::int32_t encoding;
        std::vector<std::string> records;
    };
    // Worked cut for "V long line cut at LRECL": 200000 at LRECL 90000 gives 90000, 90000 and
    // 20000. For the cut between characters, each character is 2 UTF-8 bytes. With LRECL 100001, a
    // piece holds 50000 characters, 100000 bytes, since one more byte would split a character.
    // 400000 bytes therefore make four equal pieces.
    const long_case cases[] = {
        {"V lines around the buffer's size, LRECL huge",
         "x\n" + a64k.substr(1) + "\r\n" + a64k + "\n" + a64k + "a\r\n\n" + b200k + "\nlast", recfm_v, huge, 0,
         {"x", a64k.substr(1), a64k, a64k + "a", "", b200k, "last"}},
        {"V CR LF across the buffer's edge", a64k.substr(2) + "\r\n" + "next\n", recfm_v, huge, 0,
         {a64k.substr(2), "next"}},
        {"V long line cut at LRECL", b200k + "\nz\n", recfm_v, 90000, 0,
         {b200k.substr(0, 90000), b200k.substr(0, 90000), b200k.substr(0, 20000), "z"}},
        {"V one line without a line end, LRECL huge", b200k, recfm_v, huge, 0, {b200k}},
        {"F one short record, LRECL huge", b200k, recfm_f, huge, 0, {b200k}},
        {"S everything at once, LRECL huge", b200k, recfm_s, huge, 0, {b200k}},
        {"V converted, LRECL huge", latin_e + "\r\nq\n", recfm_v, huge, latin1, {utf8_e, "q"}},
        {"V converted, cut between characters", latin_e + "\n", recfm_v, 100001, latin1,
         {utf8_e.substr(0, 100000), utf8_e.substr(0, 100000), utf8_e.substr(0, 100000), utf8_e.substr(0, 100000)}},
        {"S converted, LRECL huge", latin_e, recfm_s, huge, latin1, {utf8_e}},
    };
    for (const long_case& test : cases) {
        SCOPED_TRACE(test.name);
        qor::inner_file* file = open_with(test.bytes, test.format, test.lrecl, test.encoding);
        ASSERT_NE(file, nullptr);
        const std::vector<std::string> records = read_all(file);
        EXPECT_EQ(records.size(), test.records.size());
        // EXPECT_TRUE on the comparison, so that a failure does not print the records themselves.
        EXPECT_TRUE(records == test.records);  // (not printed: megabytes)
        EXPECT_EQ(engine->close_inner(file), 0u);
    }
}

// Every V line handed out in pieces is counted once, with the longest line's
// length, whether converted or not; a line that fills LRECL exactly is not
// split. CR LF ends dropped, last lines without a line end and F records
// padded are counted too.
TEST_F(temp_files_test, lines_split_and_records_padded_are_counted) {
    struct count_case {
        const char* name;
        std::string bytes;
        std::int32_t lrecl;
        std::int32_t encoding;
        qor_host::record_changes expected;
    };
    // Worked example for "two long lines" at LRECL 3: "abcdefg" and "abcd" are each split, so
    // lines_split is 2 and longest_split_line is 7. "h" is short.
    const count_case cases[] = {
        {"short lines", "ab\ncd\n", 80, 0, {0, 0, 0, 0, 0}},
        {"lines of exactly LRECL", "abc\nabc\r\nabc", 3, 0, {0, 0, 0, 1, 1}},
        {"two long lines", "abcdefg\nh\nabcd\r\n", 3, 0, {2, 7, 0, 1, 0}},
        {"a long last line without LF", "ab\nabcdefgh", 3, 0, {1, 8, 0, 0, 1}},
        {"converted, lines of exactly LRECL", "ab\nab\r\nab", 2, latin1, {0, 0, 0, 1, 1}},
        {"converted, long lines", "ab\xe9\r\nabcde\nx\n", 2, latin1, {2, 5, 0, 1, 0}},
        {"converted, a long last line without LF", "abcde", 2, latin1, {1, 5, 0, 0, 1}},
        {"converted, a short last line without LF", "ab\nc", 80, latin1, {0, 0, 0, 0, 1}},
        {"a short last line without LF", "ab\nc", 80, 0, {0, 0, 0, 0, 1}},
        {"a last line ending in CR LF", "ab\r\n", 80, 0, {0, 0, 0, 1, 0}},
    };
    for (const count_case& test : cases) {
        SCOPED_TRACE(test.name);
        // take_changes returns the counts and resets them. The call before each case clears what
        // earlier opens counted.
        engine->take_changes();
        qor::inner_file* file = open_with(test.bytes, recfm_v, test.lrecl, test.encoding);
        ASSERT_NE(file, nullptr);
        read_all(file);
        EXPECT_EQ(engine->close_inner(file), 0u);
        const qor_host::record_changes counted = engine->take_changes();
        EXPECT_EQ(counted.lines_split, test.expected.lines_split);
        EXPECT_EQ(counted.longest_split_line, test.expected.longest_split_line);
        EXPECT_EQ(counted.crlf_line_ends, test.expected.crlf_line_ends);
        EXPECT_EQ(counted.unended_last_lines, test.expected.unended_last_lines);
        // V reads never pad, so records_padded stays 0 for every case.
        EXPECT_EQ(counted.records_padded, 0);
    }
    // F writes with LRECL 4: "abc" gets one blank, "ab" two, "" four, and "abcd" none. That makes
    // three records padded.
    EXPECT_EQ(write_with({"abc", "ab", "", "abcd"}, recfm_f, 4), "abc ab      abcd");
    EXPECT_EQ(engine->take_changes().records_padded, 3);
    EXPECT_FALSE(engine->take_changes().any_change());  // counted afresh
}

// A record larger than the writer's buffer goes to the file at once, in its
// place among the small ones.
TEST_F(temp_files_test, large_records_are_written_in_order) {
    const std::string big(150000, 'L');
    const std::vector<std::string> records = {"small", big, "", "tail"};
    // Worked layout for F with LRECL 150002: "small" gets 149997 blanks, big gets 2, the empty
    // record gets 150002 and "tail" gets 149998. S writes the records back to back, with nothing
    // between them.
    EXPECT_TRUE(write_with(records, recfm_v, 80) == "small\n" + big + "\n\ntail\n");
    EXPECT_TRUE(write_with(records, recfm_s, 80) == "small" + big + "tail");
    EXPECT_TRUE(write_with(records, recfm_f, 150002) ==
                "small" + std::string(149997, ' ') + big + "  " + std::string(150002, ' ') + "tail" +
                    std::string(149998, ' '));
}

// Records point into the engine's buffer: consecutive records of one fill
// lie one after the other there.
TEST_F(temp_files_test, records_are_handed_out_without_a_copy) {
    qor::inner_file* file = open_with("ab\ncd\n", recfm_v, 80);
    ASSERT_NE(file, nullptr);
    const read_result first = read_one(file);
    // The first record's bytes are copied before the second read.
    const std::string first_seen(static_cast<const char*>(first.where), 2);
    const read_result second = read_one(file);
    EXPECT_EQ(first_seen, "ab");
    // "ab\n" is 3 bytes, so the second record starts 3 bytes after the first in the same buffer.
    EXPECT_EQ(static_cast<const char*>(second.where), static_cast<const char*>(first.where) + 3);
    EXPECT_EQ(second.bytes, "cd");
    EXPECT_EQ(engine->close_inner(file), 0u);

    file = open_with("abcdef", recfm_f, 3);
    ASSERT_NE(file, nullptr);
    const read_result fixed_first = read_one(file);
    const read_result fixed_second = read_one(file);
    // Fixed records of LRECL 3 follow each other with no gap.
    EXPECT_EQ(static_cast<const char*>(fixed_second.where), static_cast<const char*>(fixed_first.where) + 3);
    EXPECT_EQ(engine->close_inner(file), 0u);
}

TEST_F(temp_files_test, a_read_the_system_refuses_is_an_error) {
    const qor::inner_open_request request = make_request(qor::open_input, recfm_v, 80);
    qor::inner_file* file = nullptr;
    // open succeeds on a directory, but every read fails with io_error naming the path, and a
    // later close still succeeds.
    ASSERT_EQ(engine->open_path(&file, parent, &request), 0u);  // a directory opens but cannot be read
    EXPECT_EQ(read_one(file).status, engine_status::io_error);
    EXPECT_EQ(read_one(file).status, engine_status::io_error);
    EXPECT_NE(engine->last_error().find(parent), std::string::npos);
    EXPECT_EQ(engine->close_inner(file), 0u);  // nothing was lost by reading
}

// ------------------------------------------------------------ writing

struct write_case {
    const char* name;
    std::vector<std::string> records;
    std::uint32_t format;
    std::int32_t lrecl;
    std::string bytes;
    std::vector<qor::status_code> statuses;
};

TEST_F(temp_files_test, records_written_as_the_format_says) {
    const qor::status_code ok = 0;
    // V records longer than LRECL are written whole and never split. An F record longer than LRECL
    // is refused with record_too_long and not written, and the following records still are. S
    // writes bytes with no separators or padding.
    const write_case cases[] = {
        {"V", {"ab", "", "c"}, recfm_v, 80, "ab\n\nc\n", {ok, ok, ok}},
        {"V longer than LRECL is written whole", {"abcdef"}, recfm_v, 3, "abcdef\n", {ok}},
        {"F pads with blanks", {"ab", "abcd", ""}, recfm_f, 4, "ab  abcd    ", {ok, ok, ok}},
        {"F refuses a record longer than LRECL",
         {"ab", "abcde", "cd"},
         recfm_f,
         4,
         "ab  cd  ",
         {ok, engine_status::record_too_long, ok}},
        {"S raw bytes",
         {"ab", "", "\n\r", std::string("\0", 1)},
         recfm_s,
         2,
         std::string("ab\n\r\0", 5),
         {ok, ok, ok, ok}},
    };
    for (const write_case& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<qor::status_code> statuses;
        EXPECT_EQ(write_with(test.records, test.format, test.lrecl, 0, &statuses), test.bytes);
        EXPECT_EQ(statuses, test.statuses);
    }
    EXPECT_EQ(engine->open_files(), 0);
}

TEST_F(temp_files_test, a_written_file_reads_back_as_written) {
    std::vector<std::string> records;
    for (int number = 0; number < 20000; ++number)
        records.push_back(std::to_string(number) + std::string(static_cast<std::size_t>(number % 50), 'y'));
    const std::string bytes = write_with(records, recfm_v, 80);
    qor::inner_file* file = open_with(bytes, recfm_v, 80);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(read_all(file), records);
    EXPECT_EQ(engine->close_inner(file), 0u);
}

// ------------------------------------------------------------ a full disk

TEST_F(temp_files_test, a_full_disk_fails_at_close_never_reports_success) {
    const qor::inner_open_request request = make_request(qor::open_output, recfm_v, 80);
    qor::inner_file* file = nullptr;
    // /dev/full opens, and a small record fits the engine's buffer. The failure only comes when
    // close flushes the buffer.
    ASSERT_EQ(engine->open_path(&file, "/dev/full", &request), 0u);
    EXPECT_EQ(write_one(file, "fits the buffer"), 0u);
    EXPECT_EQ(engine->close_inner(file), engine_status::io_error);
    EXPECT_NE(engine->last_error().find("/dev/full"), std::string::npos);
    // The failed close still releases the file from the engine's count of open files.
    EXPECT_EQ(engine->open_files(), 0);
    // The handle keeps answering the failure; nothing is freed under it.
    EXPECT_EQ(engine->close_inner(file), engine_status::io_error);
    EXPECT_EQ(write_one(file, "more"), engine_status::io_error);
}

TEST_F(temp_files_test, a_full_disk_fails_the_write_and_every_call_after_it) {
    const qor::inner_open_request request = make_request(qor::open_output, recfm_s, 200000);
    qor::inner_file* file = nullptr;
    ASSERT_EQ(engine->open_path(&file, "/dev/full", &request), 0u);
    // At 100000 bytes the record goes to the file at once, so this write already fails. Every call
    // after it fails too.
    EXPECT_EQ(write_one(file, std::string(100000, 'z')), engine_status::io_error);
    EXPECT_EQ(write_one(file, "z"), engine_status::io_error);
    EXPECT_EQ(engine->close_inner(file), engine_status::io_error);
    EXPECT_EQ(engine->open_files(), 0);
}

// The handle of a failed close stays until its TEMP fileref goes.
TEST_F(temp_files_test, a_temp_file_whose_close_failed_goes_with_deassign) {
    char name[8];
    const std::string path = assign(name);
    std::filesystem::remove(path);
    // The TEMP path is replaced by a symbolic link to /dev/full, so the flush at close fails.
    std::filesystem::create_symlink("/dev/full", path);  // this TEMP file lands on a full disk
    const qor::inner_open_request request = make_request(qor::open_output, recfm_v, 80);
    qor::inner_file* file = nullptr;
    ASSERT_EQ(engine->open_inner(&file, name, &request), 0u);
    EXPECT_EQ(write_one(file, "lost"), 0u);
    EXPECT_EQ(engine->close_inner(file), engine_status::io_error);
    EXPECT_EQ(engine->open_files(), 0);
    EXPECT_EQ(read_one(file).status, engine_status::io_error);
    EXPECT_EQ(engine->deassign(name), 0u);
    // symlink_status checks the link itself, not /dev/full, so this shows that deassign removed
    // the link.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    // After deassign the handle is gone, and close answers not_open rather than io_error.
    EXPECT_EQ(engine->close_inner(file), engine_status::not_open);
    EXPECT_EQ(engine->assigned(), 0);
}

// ------------------------------------------------------------ encodings

TEST_F(temp_files_test, records_are_converted_from_the_file_encoding_on_read) {
    const std::string e_acute = "\xC3\xA9";  // é in UTF-8
    // In V, LRECL counts UTF-8 bytes: at LRECL 3 only one é of 2 bytes fits per piece, and at
    // LRECL 4 two fit exactly, with no empty piece after. In F, LRECL counts file bytes: "caf\xE9"
    // is 4 file bytes, giving "café". For S, asking LRECL 3 hands out one é at a time.
    const read_case cases[] = {
        {"V Latin-1",
         "caf\xE9\r\n\xFC"
         "ber\n",
         recfm_v,
         80,
         {"caf" + e_acute,
          "\xC3\xBC"
          "ber"}},
        {"V LRECL counts UTF-8 bytes, never splits a character",
         "\xE9\xE9\xE9\nx\n",
         recfm_v,
         3,
         {e_acute, e_acute, e_acute, "x"}},
        {"V a line that fills LRECL exactly", "\xE9\xE9\nab\n", recfm_v, 4, {e_acute + e_acute, "ab"}},
        {"F Latin-1, LRECL counts file bytes", "caf\xE9\xFC", recfm_f, 4, {"caf" + e_acute, "\xC3\xBC"}},
        {"S up to the bytes asked", "\xE9\xE9\xE9", recfm_s, 3, {e_acute, e_acute, e_acute}},
    };
    for (const read_case& test : cases) {
        SCOPED_TRACE(test.name);
        qor::inner_file* file = open_with(test.bytes, test.format, test.lrecl, latin1);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(read_all(file), test.records);
        EXPECT_EQ(engine->close_inner(file), 0u);
    }

    // Many lines across buffer refills, converted.
    std::string text;
    std::vector<std::string> lines;
    // 20000 converted lines ending in CR LF, so conversion and line ends are checked across buffer
    // refills.
    for (int number = 0; number < 20000; ++number) {
        text += "r\xE9" + std::to_string(number) + "\r\n";
        lines.push_back("r" + e_acute + std::to_string(number));
    }
    qor::inner_file* file = open_with(text, recfm_v, 80, latin1);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(read_all(file), lines);
    EXPECT_EQ(engine->close_inner(file), 0u);
}

TEST_F(temp_files_test, bytes_that_cannot_be_converted_fail_the_read) {
    struct bad_case {
        const char* name;
        std::string bytes;
        std::uint32_t format;
        std::int32_t lrecl;
        std::int32_t encoding;
        std::vector<std::string> records;  // what comes before the failure
    };
    // Records before the bad bytes are handed out, then the read fails. "ab\xC3" gives "ab" before
    // failing at the cut character. In the ASCII case the first 2-byte read already holds \xE9, so
    // nothing is handed out.
    const bad_case cases[] = {
        {"V Latin-1 file read as UTF-8", "ok\ncaf\xE9\n", recfm_v, 80, utf8, {"ok", "<failed>"}},
        {"V a character cut by the line end", "\xC3\n", recfm_v, 80, utf8, {"<failed>"}},
        {"F Latin-1 file read as UTF-8", "caf\xE9", recfm_f, 2, utf8, {"ca", "<failed>"}},
        {"S a file ending inside a character", "ab\xC3", recfm_s, 2, utf8, {"ab", "<failed>"}},
        {"S not ASCII", "a\xE9", recfm_s, 2, ascii, {"<failed>"}},
    };
    for (const bad_case& test : cases) {
        SCOPED_TRACE(test.name);
        qor::inner_file* file = open_with(test.bytes, test.format, test.lrecl, test.encoding);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(read_all(file), test.records);
        // After a conversion failure, every further read fails the same way.
        EXPECT_EQ(read_one(file).status, engine_status::conversion_error);  // no reading past damage
        EXPECT_EQ(engine->close_inner(file), 0u);
    }
}

TEST_F(temp_files_test, records_are_converted_to_the_file_encoding_on_write) {
    const qor::status_code ok = 0;
    const std::string euro = "\xE2\x82\xAC";  // Latin-1 has no euro sign
    struct encoded_write_case {
        const char* name;
        std::vector<std::string> records;
        std::uint32_t format;
        std::int32_t lrecl;
        std::int32_t encoding;
        std::string bytes;
        std::vector<qor::status_code> statuses;
    };
    // A record that cannot be converted is refused with conversion_error and not written, and the
    // next record still is. In F, LRECL counts file bytes: "cafés" is 6 UTF-8 bytes but 5 Latin-1
    // bytes, so it fills LRECL 5 exactly. F padding uses the file encoding's blank. An S character
    // split across two writes is joined before it is converted.
    const encoded_write_case cases[] = {
        {"V Latin-1",
         {"caf\xC3\xA9", "1 " + euro, "x"},
         recfm_v,
         80,
         latin1,
         "caf\xE9\nx\n",
         {ok, engine_status::conversion_error, ok}},
        {"V invalid UTF-8 is refused", {"\xFF"}, recfm_v, 80, latin1, "", {engine_status::conversion_error}},
        {"F pads, LRECL counts file bytes", {"caf\xC3\xA9s", "ab"}, recfm_f, 5, latin1, "caf\xE9sab   ", {ok, ok}},
        {"F EBCDIC pads with its own blank", {"AB"}, recfm_f, 4, ebcdic, "\xC1\xC2\x40\x40", {ok}},
        {"S a character split between writes", {"\xC3", "\xA9!"}, recfm_s, 8, latin1, "\xE9!", {ok, ok}},
    };
    for (const encoded_write_case& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<qor::status_code> statuses;
        EXPECT_EQ(write_with(test.records, test.format, test.lrecl, test.encoding, &statuses), test.bytes);
        EXPECT_EQ(statuses, test.statuses);
    }

    // A character still incomplete at close cannot be written: close fails.
    std::vector<qor::status_code> statuses;
    // The write itself succeeds because the incomplete character is kept for the next write. Only
    // close reports that it could not be written.
    write_with({"a\xC3"}, recfm_s, 8, latin1, &statuses, engine_status::conversion_error);
    EXPECT_EQ(statuses, std::vector<qor::status_code>{ok});
    EXPECT_EQ(engine->open_files(), 0);
}

TEST_F(temp_files_test, v_records_need_an_encoding_with_an_lf_line_end) {
    const std::string path = parent + "/encoded";
    write_bytes(path, "");
    for (const std::uint32_t flags : {qor::open_input, qor::open_output}) {
        // For either direction, a V open with these encodings fails with conversion_error before
        // any read or write, and leaves file null.
        for (const std::int32_t encoding : {utf16le, ebcdic}) {
            const qor::inner_open_request request = make_request(flags, recfm_v, 80, encoding);
            qor::inner_file* file = nullptr;
            EXPECT_EQ(engine->open_path(&file, path, &request), engine_status::conversion_error) << encoding;
            EXPECT_EQ(file, nullptr);
        }
    }
    EXPECT_EQ(engine->open_files(), 0);
}

}  // namespace
