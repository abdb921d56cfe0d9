// The upload's progress: the arithmetic fed with positions and times (no
// waiting), the warning about a crawling upload, the line the user sees,
// and finding how far a real child process has read a file.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host/frontend/client_read_position.h"
#include "host/frontend/upload_estimate.h"

namespace qor_test {
namespace {

using qor_front::upload_estimate;
namespace fs = std::filesystem;

constexpr double mb = 1e6;
// At 10 MB/s these 268,435,456 bytes are read out near 26.8 s, which is the "read out at 27 s"
// case below; upload_line shows them as "268.4 MB".
constexpr std::int64_t large = 256 * 1024 * 1024;
// A quarter second is exact in binary, so every sample time i * step compares exactly under
// EXPECT_DOUBLE_EQ.
constexpr double step = 0.25;  // the meter's refresh

// Feeds an upload whose client reads at `rate(t)` bytes a second, sampled
// every `step` seconds up to `until`; the times the warning was due.
std::vector<double> warnings_while(upload_estimate& estimate, std::int64_t total,
                                   const std::function<double(double)>& rate, double until) {
    std::vector<double> due;
    double position = 0;
    // The iteration cap bounds the loop even if `until` is huge.
    for (int i = 0; i * step <= until && i < 100000; ++i) {
        const double t = i * step;
        // The first sample is taken at t = 0 with position 0; each later step adds the rate at its
        // own end time times the step, for example 2.5 MB per step at 10 MB/s.
        if (i > 0) position += rate(t) * step;
        // Clamping to `total` means the position stops at the file's end instead of passing it,
        // and the position is truncated to whole bytes.
        const auto at = std::min<std::int64_t>(total, static_cast<std::int64_t>(position));
        estimate.observe(t, at, total);
        if (estimate.slow_warning_due()) due.push_back(t);
    }
    return due;
}

// The warning is due once, and not before 30 s of samples. It fires when under 30 MB moved in the
// last 30 s: 29.7 MB warns, 30.3 MB does not. In the stalled case, at 47 s the span from 17 s to
// 47 s holds 200 − 170 = 30 MB, so no warning. At 47.25 s it holds 200 − 172.5 = 27.5 MB, so it
// warns. The 10 MB/s case is read out at about 26.8 s, and a read-out upload never warns.
TEST(upload_progress, a_large_upload_that_crawls_for_30_seconds_is_warned_about_once) {
    const struct {
        const char* what;
        std::int64_t total;
        std::function<double(double)> rate;
        double until;
        // A negative value means no warning is expected.
        double first_warning;  // negative: none
    } cases[] = {
        {"steady 0.5 MB/s", large, [](double) { return 0.5 * mb; }, 120, 30},
        {"just below 1 MB/s", large, [](double) { return 0.99 * mb; }, 120, 30},
        {"steady 10 MB/s, read out at 27 s", large, [](double) { return 10 * mb; }, 120, -1},
        {"just above 1 MB/s", large, [](double) { return 1.01 * mb; }, 120, -1},
        // 20 s at 10 MB/s, then nothing: the last 30 s hold less than 30 MB from 47 s on.
        {"fast, then stalled", large, [](double t) { return t <= 20 ? 10 * mb : 0; }, 120, 47.25},
        {"stalled for 20 s, then 5 MB/s", large, [](double t) { return t <= 20 ? 0 : 5 * mb; }, 60, -1},
        {"a small upload that crawls", 16 * 1024 * 1024, [](double) { return 0.1 * mb; }, 120, -1},
        {"just large enough", qor_front::slow_upload_size, [](double) { return 0.1 * mb; }, 60, 30},
    };
    // A fresh estimate per case keeps each case's warning state from reaching the next case.
    for (const auto& c : cases) {
        upload_estimate estimate;
        const auto due = warnings_while(estimate, c.total, c.rate, c.until);
        if (c.first_warning < 0) {
            // gtest streams the message only when the expectation fails, so front() is read only
            // when `due` is non-empty.
            EXPECT_TRUE(due.empty()) << c.what << ": warned at " << due.front() << " s";
        } else {
            // Exactly one entry proves the warning is raised once, although the crawl goes on
            // until `until`.
            ASSERT_EQ(due.size(), 1u) << c.what;
            EXPECT_DOUBLE_EQ(due.front(), c.first_warning) << c.what;
        }
    }
}

TEST(upload_progress, no_warning_without_a_file_or_once_the_client_has_read_it_all) {
    upload_estimate never_opened;
    for (int i = 0; i <= 400; ++i) {
        // A position and total of -1 stand for "no file open", which must never warn however long
        // it lasts.
        never_opened.observe(i * step, -1, -1);
        EXPECT_FALSE(never_opened.slow_warning_due()) << i * step;
    }
    // With no file there is nothing to measure, so the amount moved over the span stays zero.
    EXPECT_EQ(never_opened.moved_over_slow_span(), 0);

    // Read to its end quickly, then the client waits 60 s for the server: not the client's crawl.
    upload_estimate read_out;
    // All 268 MB are read within 5 s.
    read_out.observe(0, 0, large);
    read_out.observe(5, large, large);
    for (int i = 0; i <= 240; ++i) {
        // The first 10 samples still show the file at its end; after that -1 reports it closed
        // while the client waits on the server for 60 s.
        read_out.observe(5 + i * step, i < 10 ? large : -1, i < 10 ? large : -1);
        EXPECT_FALSE(read_out.slow_warning_due()) << i;
    }
    EXPECT_EQ(read_out.position(), large);  // the closed file keeps its last position
}

// The rate comes from the recent samples, not from the start: in the fast case the last 5 s give
// (55 − 50) MB / 5 s = 1 MB/s. The time left is what remains divided by the rate: (100 − 55) MB /
// 1 MB/s = 45 s. With no rate the time left is -1, and a file read to its end has 0 s left.
TEST(upload_progress, rate_and_time_left_follow_the_last_seconds) {
    const struct {
        const char* what;
        std::vector<std::pair<double, std::int64_t>> samples;  // seconds, position (total 100 MB)
        double rate;
        double left;
    } cases[] = {
        {"no sample yet", {}, 0, -1},
        {"one sample", {{0, 0}}, 0, -1},
        {"2 MB/s for 10 s", {{0, 0}, {5, 10'000'000}, {10, 20'000'000}}, 2 * mb, 40},
        {"fast, then 1 MB/s for the last 5 s", {{0, 0}, {5, 50'000'000}, {10, 55'000'000}}, 1 * mb, 45},
        {"stalled", {{0, 0}, {5, 30'000'000}, {10, 30'000'000}}, 0, -1},
        {"shorter than the span", {{0, 0}, {1, 4'000'000}}, 4 * mb, 24},
        {"read to its end", {{0, 0}, {5, 100'000'000}}, 20 * mb, 0},
    };
    for (const auto& c : cases) {
        upload_estimate estimate;
        for (const auto& [t, position] : c.samples) estimate.observe(t, position, 100'000'000);
        EXPECT_NEAR(estimate.rate(), c.rate, 1e-6) << c.what;
        EXPECT_NEAR(estimate.seconds_left(), c.left, 1e-6) << c.what;
    }
}

TEST(upload_progress, the_line_shows_bytes_rate_and_time_left) {
    // With no file the line shows only the elapsed time.
    upload_estimate waiting;
    waiting.observe(0, -1, -1);
    waiting.observe(3, -1, -1);
    EXPECT_EQ(upload_line("OUT: uploading", waiting), "OUT: uploading: 3 s elapsed");

    upload_estimate running;
    running.observe(0, 0, 100'000'000);
    running.observe(10, 20'000'000, 100'000'000);
    EXPECT_EQ(upload_line("OUT: uploading", running),
              "OUT: uploading: 20.0 MB of 100.0 MB (20%), 2.0 MB/s, about 40 s left, 10 s");

    upload_estimate stalled;
    stalled.observe(0, 0, 100'000'000);
    stalled.observe(10, 0, 100'000'000);
    // A zero rate leaves out the "about … left" part.
    EXPECT_EQ(upload_line("OUT: uploading", stalled), "OUT: uploading: 0 B of 100.0 MB (0%), 0 B/s, 10 s");

    upload_estimate empty_file;
    // One sample at t = 2 shows "2 s", so the elapsed time is the last observed time. A zero total
    // counts as 100%.
    empty_file.observe(2, 0, 0);
    EXPECT_EQ(upload_line("OUT: uploading", empty_file), "OUT: uploading: 0 B of 0 B (100%), 0 B/s, 2 s");

    const struct {
        double seconds;
        const char* text;
    } durations[] = {{0, "0 s"}, {59.4, "59 s"}, {60, "1 min 0 s"}, {3599, "59 min 59 s"}, {3725, "1 h 2 min"}};
    for (const auto& d : durations) EXPECT_EQ(qor_front::duration_text(d.seconds), d.text) << d.seconds;
}

TEST(upload_progress, the_warning_says_what_moved_and_what_to_do) {
    upload_estimate estimate;
    // At 0.5 MB/s for 30 s, 15.0 MB has moved, which is the figure the warning must quote.
    warnings_while(estimate, large, [](double) { return 0.5 * mb; }, 30);
    const std::string text = qor_front::slow_upload_warning("OUT", estimate);
    for (const char* part : {"fileref OUT", "15.0 MB in the last 30 s", "of 268.4 MB", "PATH='sftp'", "Ctrl-C"})
        EXPECT_NE(text.find(part), std::string::npos) << part << " in: " << text;
}

// ---------------------------------------------------------------- a real client

// A child that opens `path` with `flags`, reads `bytes` of it, and then
// holds it open until the test lets go.
class holding_child {
public:
    // Two pipes pace the child. "ready" carries one byte, 'y' or 'n', saying whether the open
    // worked. "hold" keeps the child blocked until the parent closes its write end and the child's
    // read sees end of file. If a pipe cannot be made, pid_ stays -1.
    holding_child(const fs::path& path, int flags, std::size_t bytes) {
        int ready[2], hold[2];
        if (::pipe(ready) != 0 || ::pipe(hold) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            const int fd = ::open(path.c_str(), flags, 0600);
            // The buffer is larger than the 12,345-byte test files, so one read covers any count
            // used here.
            char buffer[65536];
            // On a short read the child exits before writing to "ready"; the parent then reads
            // nothing and opened() stays false.
            if (fd >= 0 && bytes > 0 && ::read(fd, buffer, bytes) != static_cast<ssize_t>(bytes)) ::_exit(2);
            const char byte = fd >= 0 ? 'y' : 'n';
            if (::write(ready[1], &byte, 1) != 1) ::_exit(3);
            char ignored;
            while (::read(hold[0], &ignored, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        hold_ = hold[1];
        pollfd wait{ready[0], POLLIN, 0};
        char byte = 0;
        // The wait is at most 30 s. If fork failed, nothing is read and opened() stays false.
        if (pid_ > 0 && ::poll(&wait, 1, 30000) == 1 && ::read(ready[0], &byte, 1) == 1) opened_ = byte == 'y';
        ::close(ready[0]);
    }
    ~holding_child() {
        // Closing the write end ends the child's blocking read. Reaping afterwards keeps the child
        // from lingering when the next case starts.
        if (hold_ >= 0) ::close(hold_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    holding_child(const holding_child&) = delete;
    holding_child& operator=(const holding_child&) = delete;

    pid_t pid() const { return pid_; }
    bool opened() const { return opened_; }

private:
    pid_t pid_ = -1;
    int hold_ = -1;
    bool opened_ = false;
};

class client_read_position : public ::testing::Test {
protected:
    void SetUp() override {
        // The directory name carries the test process's pid, so separate runs do not share files.
        top_ = fs::temp_directory_path() / ("qor-progress-" + std::to_string(::getpid()));
        fs::create_directories(top_ / "temp" / "below");
        fs::create_directories(top_ / "elsewhere");
        // "link" points at "temp" so that a directory named through a symlink can be checked.
        fs::create_directory_symlink(top_ / "temp", top_ / "link");
        for (const auto& file : {top_ / "temp" / "temp000001", top_ / "temp" / "below" / "inner",
                                 top_ / "elsewhere" / "other"})
            std::ofstream(file, std::ios::binary) << std::string(file_size, 'x');
    }
    void TearDown() override { fs::remove_all(top_); }

    static constexpr std::size_t file_size = 12345;
    fs::path top_;
};

// A file counts only when it sits directly in the watched directory and is open for reading alone.
// Its position is the number of bytes the child has read, and its reported path is the canonical
// one, even when the directory is given through the link. Write-only, read-write, nested and
// outside files are not found.
TEST_F(client_read_position, finds_how_far_a_child_has_read_a_file_of_the_directory) {
    const struct {
        const char* what;
        const char* file;       // under top_
        int flags;
        std::size_t read;
        const char* directory;  // watched, under top_
        bool found;
    } cases[] = {
        {"read part of a TEMP file", "temp/temp000001", O_RDONLY, 5000, "temp", true},
        {"opened, nothing read yet", "temp/temp000001", O_RDONLY, 0, "temp", true},
        {"read all of it", "temp/temp000001", O_RDONLY, file_size, "temp", true},
        {"the directory named through a link", "temp/temp000001", O_RDONLY, 700, "link", true},
        {"a download written by the client", "temp/temp000002", O_WRONLY | O_CREAT, 0, "temp", false},
        {"open for reading and writing", "temp/temp000001", O_RDWR, 100, "temp", false},
        {"a file below the directory", "temp/below/inner", O_RDONLY, 100, "temp", false},
        {"a file elsewhere", "elsewhere/other", O_RDONLY, 100, "temp", false},
    };
    for (const auto& c : cases) {
        holding_child child(top_ / c.file, c.flags, c.read);
        ASSERT_GT(child.pid(), 0) << c.what;
        ASSERT_TRUE(child.opened()) << c.what;
        // The test's own pid is listed too. It holds none of the files open, so any match must be
        // the child.
        const auto found = qor_front::find_client_read({::getpid(), child.pid()}, (top_ / c.directory).string());
        ASSERT_EQ(found.has_value(), c.found) << c.what;
        if (!c.found) continue;
        EXPECT_EQ(found->pid, child.pid()) << c.what;
        EXPECT_EQ(found->position, static_cast<std::int64_t>(c.read)) << c.what;
        EXPECT_EQ(found->size, static_cast<std::int64_t>(file_size)) << c.what;
        EXPECT_EQ(fs::path(found->path), fs::canonical(top_ / c.file)) << c.what;
    }
}

TEST_F(client_read_position, nothing_for_processes_that_are_gone_or_a_missing_directory) {
    pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    holding_child child(top_ / "temp" / "temp000001", O_RDONLY, 10);
    ASSERT_TRUE(child.opened());
    // A reaped pid, 0 and -1 all give nothing.
    EXPECT_FALSE(qor_front::find_client_read({gone, 0, -1}, (top_ / "temp").string()));
    EXPECT_FALSE(qor_front::find_client_read({child.pid()}, (top_ / "missing").string()));
    EXPECT_FALSE(qor_front::find_client_read({child.pid()}, ""));
    EXPECT_FALSE(qor_front::find_client_read({}, (top_ / "temp").string()));
    // A dead pid in the list does not stop the live child from being found.
    EXPECT_TRUE(qor_front::find_client_read({gone, child.pid()}, (top_ / "temp").string()));
}

}  // namespace
}  // namespace qor_test
