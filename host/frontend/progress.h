// A progress line on the terminal while a transfer runs: bytes so far and the
// rate when the host can see the bytes (a download growing in the TEMP
// directory, records passing through); during an upload, which happens
// inside the client, how far the client has read the TEMP file, the rate
// and the time left (see upload_estimate.h), else the elapsed time. No line
// when standard error is not a terminal, and none for transfers that end
// within a second. An upload that crawls is reported once, terminal or not.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/frontend/upload_estimate.h"

namespace qor_front {

class progress_meter {
public:
    progress_meter();
    ~progress_meter();
    progress_meter(const progress_meter&) = delete;
    progress_meter& operator=(const progress_meter&) = delete;

    // Starts showing `label`. With a directory, the bytes are the sizes of
    // the files in it; else those counted with add(). `total`, when given,
    // tells the size the bytes grow to (-1 while unknown): the line then
    // shows the percent and the time left as well.
    void start(const std::string& label, const std::string& watched_directory = {},
               std::function<std::int64_t()> total = {});
    // Whether a line is drawn at all (standard error a terminal, no -q, no
    // interrupt yet): only then is a total worth asking for.
    bool showing() const { return terminal_ && !silenced_.load(); }
    // An upload: one of the processes `clients` names reads a file of
    // `temp_directory`. `on_slow` runs once, on the meter's own thread, when
    // the upload crawls (upload_estimate::slow_warning_due).
    void start_upload(const std::string& label, const std::string& temp_directory,
                      std::function<std::vector<pid_t>()> clients,
                      std::function<void(const upload_estimate&)> on_slow);
    // Bytes seen by the host itself (records read or written).
    void add(std::int64_t bytes) { counted_.fetch_add(bytes, std::memory_order_relaxed); }
    // The next part of a transfer (a file of an MGET input): from now on
    // the line shows `label`, the bytes counted afresh with add() against
    // `total` (-1 while unknown), or with a directory the sizes of its
    // files, and the rate and time left of this part alone.
    void next_part(const std::string& label, std::int64_t total, const std::string& watched_directory = {});
    // Stops and wipes the line.
    void stop();
    // Wipes the line for good, from any thread: after an interrupt nothing
    // is drawn any more, so that the messages that follow stand alone.
    void silence();

private:
    void launch();
    void run();
    void run_upload();
    void show(const std::string& line);

    bool terminal_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool running_ = false;
    std::string label_;
    std::string directory_;
    std::function<std::vector<pid_t>()> clients_;  // set for an upload
    std::function<std::int64_t()> total_;
    std::int64_t part_total_ = -1;  // with a part begun: its total
    std::string part_directory_;    // and the directory it watches, if any
    bool in_part_ = false;
    bool part_begins_ = false;      // the thread starts the part's estimate anew
    std::function<void(const upload_estimate&)> on_slow_;
    std::atomic<std::int64_t> counted_{0};
    bool shown_ = false;
    std::atomic<bool> silenced_{false};
};

}  // namespace qor_front
