// A progress line on the terminal while a transfer runs: bytes so far and the
// rate when the host can see the bytes (a download growing in the TEMP
// directory, records passing through), the elapsed time otherwise (an
// upload, which happens inside the client). Nothing at all when standard
// error is not a terminal, and nothing for transfers that end within a
// second.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace qor_front {

class progress_meter {
public:
    progress_meter();
    ~progress_meter();
    progress_meter(const progress_meter&) = delete;
    progress_meter& operator=(const progress_meter&) = delete;

    // Starts showing `label`. With a directory, the bytes are the sizes of
    // the files in it; else those counted with add().
    void start(const std::string& label, const std::string& watched_directory = {});
    // Bytes seen by the host itself (records read or written).
    void add(std::int64_t bytes) { counted_.fetch_add(bytes, std::memory_order_relaxed); }
    // Stops and wipes the line.
    void stop();

private:
    void run();

    bool terminal_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool running_ = false;
    std::string label_;
    std::string directory_;
    std::atomic<std::int64_t> counted_{0};
    bool shown_ = false;
};

}  // namespace qor_front
