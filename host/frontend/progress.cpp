#include "host/frontend/progress.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace qor_front {

namespace {

using clock = std::chrono::steady_clock;
constexpr auto first_show = std::chrono::seconds(1);
constexpr auto refresh = std::chrono::milliseconds(250);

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

std::string amount(double bytes) {
    const char* units[] = {"B", "KB", "MB", "GB", "TB"};
    int unit = 0;
    while (bytes >= 1000.0 && unit < 4) {
        bytes /= 1000.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

}  // namespace

progress_meter::progress_meter() : terminal_(::isatty(STDERR_FILENO) == 1) {}

progress_meter::~progress_meter() { stop(); }

void progress_meter::start(const std::string& label, const std::string& watched_directory) {
    stop();
    if (!terminal_) return;
    label_ = label;
    directory_ = watched_directory;
    counted_.store(0);
    running_ = true;
    shown_ = false;
    thread_ = std::thread([this] { run(); });
}

void progress_meter::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (shown_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        shown_ = false;
    }
}

void progress_meter::run() {
    const auto began = clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    if (wake_.wait_for(lock, first_show, [this] { return !running_; })) return;
    while (running_) {
        const double seconds = std::chrono::duration<double>(clock::now() - began).count();
        const std::int64_t bytes = directory_.empty() ? counted_.load() : directory_bytes(directory_);
        char line[160];
        if (bytes > 0)
            std::snprintf(line, sizeof line, "\r\033[K%s: %s, %s/s, %.0f s", label_.c_str(),
                          amount(static_cast<double>(bytes)).c_str(), amount(bytes / seconds).c_str(), seconds);
        else
            std::snprintf(line, sizeof line, "\r\033[K%s: %.0f s elapsed", label_.c_str(), seconds);
        std::fputs(line, stderr);
        std::fflush(stderr);
        shown_ = true;
        wake_.wait_for(lock, refresh, [this] { return !running_; });
    }
}

}  // namespace qor_front
