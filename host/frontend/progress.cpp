/*
 * Draws a one-line transfer meter on standard error from a background thread, redrawn every 250 ms
 * once the first second has passed. start watches bytes, taken from a directory's regular files or
 * from counted_, against an optional total, and next_part swaps in a part's own label, total and
 * directory. start_upload instead asks the client processes how far they have read, and can warn
 * of a slow upload even without a terminal. The thread and the calling code share the fields under
 * mutex_, and stop and silence clear running_, wake the thread and erase the line.
 */
#include "host/frontend/progress.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "host/frontend/client_read_position.h"
#include "host/frontend/message_log.h"

namespace qor_front {

namespace {

using clock = std::chrono::steady_clock;
constexpr auto first_show = std::chrono::seconds(1);
constexpr auto refresh = std::chrono::milliseconds(250);

// Sums the sizes of the regular files directly in the directory, without descending into
// subdirectories, or gives -1 when the directory cannot be opened.
std::int64_t directory_bytes(const std::string& directory) {
    std::int64_t total = 0;
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) return -1;
    while (const dirent* entry = ::readdir(dir)) {
        struct stat info {};
        const std::string path = directory + "/" + entry->d_name;
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) total += info.st_size;
    }
    ::closedir(dir);
    return total;
}

}  // namespace

progress_meter::progress_meter()
    : terminal_(::isatty(STDERR_FILENO) == 1 && current_verbosity() != verbosity::quiet) {}

progress_meter::~progress_meter() { stop(); }

void progress_meter::start(const std::string& label, const std::string& watched_directory,
                           std::function<std::int64_t()> total) {
    // Joining any earlier thread first keeps one meter from ever running two threads at once.
    stop();
    if (!terminal_ || silenced_.load()) return;
    label_ = label;
    directory_ = watched_directory;
    total_ = std::move(total);
    in_part_ = false;
    part_begins_ = false;
    clients_ = nullptr;
    on_slow_ = nullptr;
    launch();
}

void progress_meter::start_upload(const std::string& label, const std::string& temp_directory,
                                  std::function<std::vector<pid_t>()> clients,
                                  std::function<void(const upload_estimate&)> on_slow) {
    stop();
    // The warning about a crawling upload matters in a log too.
    if (!clients || (!terminal_ && !on_slow)) return;
    label_ = label;
    directory_ = temp_directory;
    clients_ = std::move(clients);
    total_ = nullptr;
    on_slow_ = std::move(on_slow);
    launch();
}

void progress_meter::next_part(const std::string& label, std::int64_t total, const std::string& watched_directory) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Does nothing for an upload meter or when no thread runs.
    if (!running_ || clients_) return;
    label_ = label;
    part_total_ = total;
    part_directory_ = watched_directory;
    in_part_ = true;
    part_begins_ = true;
    counted_.store(0);
}

void progress_meter::launch() {
    if (silenced_.load()) return;
    counted_.store(0);
    running_ = true;
    shown_ = false;
    thread_ = std::thread([this] { clients_ ? run_upload() : run(); });
}

void progress_meter::show(const std::string& line) {
    // "\r\033[K" returns to the line's start and erases it, so each redraw replaces the previous
    // one.
    std::fputs(("\r\033[K" + line).c_str(), stderr);
    std::fflush(stderr);
    shown_ = true;
}

void progress_meter::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
    }
    wake_.notify_all();
    // The lock is released before the join because the thread needs it to see running_ turn false.
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    if (shown_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        shown_ = false;
    }
}

void progress_meter::silence() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Unlike stop, silence does not join the thread; silenced_ keeps later start and launch
        // calls from drawing.
        silenced_.store(true);
        running_ = false;
        if (shown_) {
            std::fputs("\r\033[K", stderr);
            std::fflush(stderr);
            shown_ = false;
        }
    }
    wake_.notify_all();
}

void progress_meter::run() {
    const auto began = clock::now();
    auto part_began = began;
    upload_estimate estimate;  // the same arithmetic serves a download of known size
    std::unique_lock<std::mutex> lock(mutex_);
    // Sampled from the start, so that the rate covers the first second too.
    while (running_) {
        const auto now = clock::now();
        if (part_begins_) {
            part_began = now;
            estimate = upload_estimate{};
            part_begins_ = false;
        }
        // The line appears after the transfer's first second; a part's
        // figures are its own.
        const auto elapsed = now - began;
        const double seconds = std::chrono::duration<double>(now - part_began).count();
        const std::string& watched = in_part_ ? part_directory_ : directory_;
        const std::int64_t bytes = watched.empty() ? counted_.load() : directory_bytes(watched);
        // A part's total comes first, then the total callback, else -1 for an unknown size, which
        // leaves the estimate out of the line.
        const std::int64_t total = in_part_ ? part_total_ : total_ ? total_() : -1;
        if (total >= 0) estimate.observe(seconds, bytes, total);
        if (elapsed >= first_show) show(download_line(label_, bytes, seconds, total >= 0 ? &estimate : nullptr));
        // Waiting releases mutex_, so next_part and stop can run between samples, and stop's
        // notify ends the wait early.
        wake_.wait_for(lock, refresh, [this] { return !running_; });
    }
}

// Looks at the client from the upload's start, so that the slow span counts
// from there; the line itself appears after the first second, as for every
// transfer.
void progress_meter::run_upload() {
    const auto began = clock::now();
    upload_estimate estimate;
    std::unique_lock<std::mutex> lock(mutex_);
    while (running_) {
        const auto elapsed = clock::now() - began;
        const auto read = find_client_read(clients_(), directory_);
        estimate.observe(std::chrono::duration<double>(elapsed).count(), read ? read->position : -1,
                         read ? read->size : -1);
        if (estimate.slow_warning_due() && on_slow_) {
            // Erases a drawn meter line so that whatever on_slow_ writes starts on a clean line.
            if (shown_) std::fputs("\r\033[K", stderr);
            on_slow_(estimate);
        }
        if (terminal_ && elapsed >= first_show) show(upload_line(label_, estimate));
        wake_.wait_for(lock, refresh, [this] { return !running_; });
    }
}

}  // namespace qor_front
