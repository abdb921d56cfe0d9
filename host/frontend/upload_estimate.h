// The arithmetic behind an upload's progress line (and a download's of known size): how far the client has
// read the TEMP file, how fast, how long it still takes, and whether the
// upload crawls so badly that the user should hear about it. Fed with
// samples (seconds since the upload began, read position), never waits.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace qor_front {

// An upload of at least `slow_upload_size` bytes that moves less than
// `slow_upload_rate` bytes a second over `slow_upload_span` seconds is
// worth one warning: psftp's put can collapse to that and stay there.
inline constexpr std::int64_t slow_upload_size = 32 * 1024 * 1024;
inline constexpr double slow_upload_rate = 1e6;
inline constexpr double slow_upload_span = 30.0;
// The rate shown, and the time left, are taken over this many seconds.
inline constexpr double shown_rate_span = 5.0;

class upload_estimate {
public:
    // One look at the client: its position in the TEMP file and the file's
    // size, both -1 while it has not opened the file (yet, or any more).
    // Seconds never go back.
    void observe(double seconds, std::int64_t position, std::int64_t total);

    bool seen() const { return total_ >= 0; }    // the client has opened the file once
    std::int64_t position() const { return position_; }
    std::int64_t total() const { return total_; }
    double seconds() const { return samples_.empty() ? 0.0 : samples_.back().seconds; }
    // Bytes a second over the last shown_rate_span seconds (less at the
    // start); 0 before two samples.
    double rate() const;
    // At that rate; negative when there is no rate to go by.
    double seconds_left() const;
    // Bytes read over the last slow_upload_span seconds, -1 before the
    // upload has run that long.
    std::int64_t moved_over_slow_span() const;
    // True exactly once: a large upload, not yet read to its end, that has
    // moved less than slow_upload_rate a second over slow_upload_span.
    bool slow_warning_due();

private:
    struct sample {
        double seconds;
        std::int64_t position;
    };
    // The sample standing at `seconds` before the last: the newest one that
    // old or older, else the oldest kept.
    const sample& sample_before(double seconds) const;

    std::deque<sample> samples_;  // the last slow_upload_span seconds, and one older
    std::int64_t position_ = 0;
    std::int64_t total_ = -1;
    bool warned_ = false;
};

// "12.3 MB": bytes in powers of 1000, as the progress lines show them.
std::string amount_text(double bytes);
// "45 s", "3 min 20 s", "2 h 5 min".
std::string duration_text(double seconds);
// The progress line of an upload (without the terminal's control bytes).
std::string upload_line(const std::string& label, const upload_estimate& estimate);
// The progress line of a download that has `bytes` after `seconds` (-1:
// not seen). `known` is fed with the remote size when that is known: the
// line is then an upload's; a file that outgrew its size shows no total.
std::string download_line(const std::string& label, std::int64_t bytes, double seconds,
                          const upload_estimate* known);
// The warning for a crawling upload of fileref `fileref`: what is seen and
// what the user can do.
std::string slow_upload_warning(const std::string& fileref, const upload_estimate& estimate);

}  // namespace qor_front
