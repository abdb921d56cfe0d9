// TEMP filerefs: names, their files in a private directory, and the open
// files of the engine.
#include "host/temp_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "host/record_engine.h"
#include "host/temp_owner.h"

namespace qor_host {

namespace {

constexpr int name_length = 8;
constexpr std::uint32_t last_number = 999999;

std::string name_key(const char name[8]) { return std::string(name, name_length); }

}  // namespace

// Removes deassigned TEMP files on a thread of its own. On ext4 the unlink
// of a file the client truncated and rewrote waits for its data to reach
// the disk (auto_da_alloc), 1-4 ms a file on a busy disk; a READ of many
// small members paid that once per member. A file the client wrote (a
// download) leaves its TEMP name at once (a rename within the private
// directory, which waits for nothing) and is unlinked here, away from the
// statement.
class file_remover {
public:
    ~file_remover() { stop(); }
    void remove(std::string path) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pending_.push_back(std::move(path));
            if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
        }
        changed_.notify_all();
    }
    // Waits until every file handed over is gone (a minute at most).
    void settle() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::minutes(1),
                          [this] { return (pending_.empty() && busy_ == 0) || !worker_.joinable(); });
    }
    void hold(bool held) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held_ = held;
        }
        changed_.notify_all();
    }
    std::size_t pending() {
        std::lock_guard<std::mutex> lock(mutex_);
        return pending_.size() + busy_;
    }
    // Removes what is left, then ends the thread.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            held_ = false;
        }
        changed_.notify_all();
        if (worker_.joinable()) worker_.join();
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stopping_ || (!held_ && !pending_.empty()); });
            if (pending_.empty()) break;  // stopping, nothing left
            const std::string path = std::move(pending_.front());
            pending_.pop_front();
            ++busy_;
            lock.unlock();
            ::unlink(path.c_str());  // one that fails goes with the directory at the end
            lock.lock();
            --busy_;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> pending_;
    int busy_ = 0;
    bool held_ = false;
    bool stopping_ = false;
    std::thread worker_;
};

struct temp_files::state {
    std::string directory;
    std::uint64_t removed_count = 0;  // names the removed files under their last name
    file_remover remover;
    temp_faults faults;
    std::string last_error;
    record_changes changes;
    std::uint32_t next_number = 1;
    std::map<std::string, std::string> paths;  // name -> file path; nodes stay put until deassign
    // TEMP filerefs whose file this engine opened for output: what the
    // module wrote (records to upload, a login's password file) goes at
    // once with the deassign, never later.
    std::set<std::string> written;
    // Every file handed out, by handle. A file whose close failed stays here
    // (closed, answering its failure) until its TEMP fileref is deassigned
    // or the engine ends, so a repeated close never touches freed memory.
    struct open_file {
        std::unique_ptr<record_file> file;
        std::string name;  // the TEMP fileref, empty for open_path
    };
    std::map<const qor::inner_file*, open_file> files;

    qor::status_code fail(qor::status_code status, std::string text) {
        last_error = std::move(text);
        return status;
    }
    qor::status_code open(qor::inner_file** file, const std::string& path, const std::string& name,
                          const qor::inner_open_request* request);
};

temp_files::temp_files(const std::string& parent) : state_(std::make_unique<state>()) {
    std::string base = parent;
    if (base.empty()) {
        const char* from_environment = std::getenv("TMPDIR");
        base = from_environment != nullptr && from_environment[0] != '\0' ? from_environment : "/tmp";
    }
    // What runs that were killed left behind goes first.
    remove_abandoned_temp_directories(base);
    std::string pattern = base + "/" + temp_directory_prefix + "XXXXXX";
    // mkdtemp makes the directory with mode 0700 whatever the umask.
    if (::mkdtemp(pattern.data()) == nullptr) {
        state_->last_error = "cannot make a TEMP directory under " + base + ": " + std::strerror(errno);
        return;
    }
    state_->directory = pattern;
    // Without its stamp the directory still serves; only a later host could
    // not tell that it was left behind.
    std::string ignored;
    stamp_temp_owner(state_->directory, &ignored);
}

temp_files::~temp_files() {
    state_->files.clear();  // closes descriptors; nothing is flushed into files about to go
    state_->remover.stop();
    if (!state_->directory.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(state_->directory, ignored);
    }
}

// Only the name is taken here: a download's client makes the file itself.
// A file made empty first would be truncated by the client's open, and ext4
// then writes it out at the client's close (auto_da_alloc) on the download's
// path, and makes its removal wait for that write. No one else can make a
// file in the private directory meanwhile. An output open makes the file
// (open_inner), 0600.
qor::status_code temp_files::assign_temp(char name[8]) {
    state& self = *state_;
    if (name == nullptr) return self.fail(engine_status::bad_request, "no place for the TEMP fileref's name");
    if (self.faults.assign_fails) return self.fail(engine_status::injected_fault, "TEMP assignment fails (test fault)");
    if (self.directory.empty()) return self.fail(engine_status::io_error, self.last_error);
    for (std::uint32_t tries = 0; tries < last_number; ++tries) {
        const std::uint32_t number = self.next_number;
        self.next_number = number == last_number ? 1 : number + 1;
        char key[name_length + 1];
        std::snprintf(key, sizeof key, "#T%06u", static_cast<unsigned>(number));
        if (self.paths.count(std::string(key, name_length)) != 0) continue;
        char file_name[16];
        std::snprintf(file_name, sizeof file_name, "/temp%06u", static_cast<unsigned>(number));
        std::string path = self.directory + file_name;
        struct stat there {};
        if (::lstat(path.c_str(), &there) == 0) continue;
        if (errno != ENOENT) return self.fail(engine_status::io_error, "cannot look at " + path + ": " + std::strerror(errno));
        self.paths.emplace(std::string(key, name_length), std::move(path));
        std::memcpy(name, key, name_length);
        return 0;
    }
    return self.fail(engine_status::io_error, "every TEMP fileref name is in use");
}

qor::status_code temp_files::fileref_path(const char name[8], qor::path_information* info) {
    state& self = *state_;
    if (name == nullptr || info == nullptr) return self.fail(engine_status::bad_request, "no name or no record");
    if (self.faults.path_fails) return self.fail(engine_status::injected_fault, "TEMP path fails (test fault)");
    auto found = self.paths.find(name_key(name));
    if (found == self.paths.end()) return self.fail(engine_status::unknown_name, "no TEMP fileref " + name_key(name));
    info->path = found->second.c_str();
    info->path_length = static_cast<std::int32_t>(found->second.size());
    return 0;
}

qor::status_code temp_files::state::open(qor::inner_file** file, const std::string& path, const std::string& name,
                                         const qor::inner_open_request* request) {
    if (file == nullptr || request == nullptr) return fail(engine_status::bad_request, "no handle or no request");
    *file = nullptr;
    if (faults.open_fails) return fail(engine_status::injected_fault, "inner open fails (test fault)");
    std::unique_ptr<record_file> opened;
    std::string error;
    const bool full = faults.disk_full && (request->open_flags & qor::open_output) != 0;
    if (qor::status_code status = record_file::open(full ? "/dev/full" : path, *request, &opened, &error); status != 0)
        return fail(status, error);
    opened->set_error_sink(&last_error);
    opened->set_change_tally(&changes);
    qor::inner_file* handle = opened.get();
    files[handle] = open_file{std::move(opened), name};
    *file = handle;
    return 0;
}

qor::status_code temp_files::open_inner(qor::inner_file** file, const char name[8],
                                        const qor::inner_open_request* request) {
    state& self = *state_;
    if (name == nullptr) return self.fail(engine_status::bad_request, "no TEMP fileref name");
    auto found = self.paths.find(name_key(name));
    if (found == self.paths.end()) {
        if (file != nullptr) *file = nullptr;
        return self.fail(engine_status::unknown_name, "no TEMP fileref " + name_key(name));
    }
    // A file no one made yet is made empty, as every TEMP file was once at
    // its assign: 0600, because the client gives an uploaded file the mode of
    // its local file, and the new content must not be readable by others
    // before the module has given it its final mode (nor in a leftover of an
    // interrupted upload).
    const int descriptor = ::open(found->second.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor >= 0) {
        ::close(descriptor);
    } else if (errno != EEXIST) {
        if (file != nullptr) *file = nullptr;
        return self.fail(engine_status::io_error, "cannot make " + found->second + ": " + std::strerror(errno));
    }
    if (request != nullptr && (request->open_flags & qor::open_output) != 0) self.written.insert(found->first);
    return self.open(file, found->second, found->first, request);
}

qor::status_code temp_files::open_path(qor::inner_file** file, const std::string& path,
                                       const qor::inner_open_request* request) {
    return state_->open(file, path, std::string(), request);
}

// A failed close keeps the handle: with a test fault it stays open, so the
// caller can close it again; after a failure of the system it stays closed
// and answers that failure to every later call.
qor::status_code temp_files::close_inner(qor::inner_file* file) {
    state& self = *state_;
    auto found = self.files.find(file);
    if (found == self.files.end()) return self.fail(engine_status::not_open, "close of a file that is not open");
    record_file& opened = *found->second.file;
    if (self.faults.close_fails && !opened.is_closed())
        return self.fail(engine_status::injected_fault, "inner close fails (test fault)");
    if (qor::status_code status = opened.close(); status != 0) return self.fail(status, opened.error_text());
    self.files.erase(found);
    return 0;
}

qor::status_code temp_files::deassign(const char name[8]) {
    state& self = *state_;
    if (name == nullptr) return self.fail(engine_status::bad_request, "no TEMP fileref name");
    auto found = self.paths.find(name_key(name));
    if (found == self.paths.end()) return self.fail(engine_status::unknown_name, "no TEMP fileref " + name_key(name));
    std::vector<const qor::inner_file*> failed_closes;
    for (const auto& [handle, opened] : self.files) {
        if (opened.name != found->first) continue;
        if (!opened.file->is_closed())
            return self.fail(engine_status::still_open, "TEMP fileref " + found->first + " has an open file");
        failed_closes.push_back(handle);
    }
    for (const qor::inner_file* handle : failed_closes) self.files.erase(handle);
    // The name goes even when the file will not: the directory goes at the end.
    const std::string path = found->second;
    const bool written = self.written.erase(found->first) != 0;
    self.paths.erase(found);
    // A name no TEMP fileref takes ("gone" and a count): the file waits
    // there, still in the private directory, for the remover.
    const std::string leaving = self.directory + "/gone" + std::to_string(++self.removed_count);
    if (!written && ::rename(path.c_str(), leaving.c_str()) == 0) {
        self.remover.remove(leaving);
        return 0;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return self.fail(engine_status::io_error, "cannot remove " + path + ": " + std::strerror(errno));
    return 0;
}

void temp_files::settle_removals() { state_->remover.settle(); }

std::size_t temp_files::removals_pending() const { return state_->remover.pending(); }

void temp_files::hold_removals(bool held) { state_->remover.hold(held); }

const std::string& temp_files::directory() const { return state_->directory; }

int temp_files::assigned() const { return static_cast<int>(state_->paths.size()); }

int temp_files::open_files() const {
    int count = 0;
    for (const auto& entry : state_->files)
        if (!entry.second.file->is_closed()) ++count;
    return count;
}

temp_faults& temp_files::faults() { return state_->faults; }

const std::string& temp_files::last_error() const { return state_->last_error; }

record_changes temp_files::take_changes() { return std::exchange(state_->changes, record_changes{}); }

}  // namespace qor_host
