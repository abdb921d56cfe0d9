/*
 * Turns samples of the client's read position into the numbers a progress line shows. observe
 * keeps a time-ordered window of samples. rate and seconds_left look back shown_rate_span seconds
 * through sample_before, and moved_over_slow_span and slow_warning_due look back slow_upload_span
 * seconds over the same window. amount_text and duration_text format numbers, and upload_line,
 * download_line and slow_upload_warning build lines from an estimate's getters. Only observe and
 * slow_warning_due change the estimate.
 */
#include "host/frontend/upload_estimate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qor_front {

void upload_estimate::observe(double seconds, std::int64_t position, std::int64_t total) {
    // Time is clamped so samples never go backwards: a look at 9.8 s after one at 10.0 s is stored
    // at 10.0 s, so no elapsed span below can be negative.
    if (!samples_.empty()) seconds = std::max(seconds, samples_.back().seconds);
    if (total >= 0) total_ = total;
    // A client that closed the file has read what it read: the last position stays.
    if (position >= 0) position_ = position;
    // Each sample takes position_, so a look at -1 repeats the previous position instead of
    // storing -1.
    samples_.push_back({seconds, position_});
    // Keep one sample older than the slow span, so that the span is always covered.
    while (samples_.size() > 2 && samples_[1].seconds <= seconds - slow_upload_span) samples_.pop_front();
}

// Walks from oldest to newest, with since being the newest time minus the span. With samples at 0,
// 3, 6 and 9 s and a 5 s span, since is 4, the walk stops at 6 and returns the 3 s sample. If even
// the oldest is newer than since, the oldest is returned and the span comes out shorter.
const upload_estimate::sample& upload_estimate::sample_before(double seconds) const {
    const double since = samples_.back().seconds - seconds;
    const sample* found = &samples_.front();
    for (const auto& s : samples_) {
        if (s.seconds > since) break;
        found = &s;
    }
    return *found;
}

double upload_estimate::rate() const {
    // With one sample the start and the end of the span are the same sample.
    if (samples_.size() < 2) return 0.0;
    const sample& then = sample_before(shown_rate_span);
    const sample& now = samples_.back();
    const double elapsed = now.seconds - then.seconds;
    // After clamping, all samples may share one time, which leaves no span to divide by.
    if (elapsed <= 0.0) return 0.0;
    // Positions of 1,000,000 and then 6,000,000 five seconds apart give 1,000,000 bytes a second.
    return static_cast<double>(now.position - then.position) / elapsed;
}

double upload_estimate::seconds_left() const {
    const double bytes_per_second = rate();
    // -1 stands for unknown: there is no total yet, or nothing moved over the rate span.
    if (total_ < 0 || bytes_per_second <= 0.0) return -1.0;
    // Clamped at zero when the position has gone past total_.
    return static_cast<double>(std::max<std::int64_t>(0, total_ - position_)) / bytes_per_second;
}

std::int64_t upload_estimate::moved_over_slow_span() const {
    if (samples_.empty()) return -1;
    const sample& then = sample_before(slow_upload_span);
    // When the oldest kept sample is less than slow_upload_span behind the newest, the window is
    // not full yet.
    if (samples_.back().seconds - then.seconds < slow_upload_span) return -1;
    return samples_.back().position - then.position;
}

bool upload_estimate::slow_warning_due() {
    // warned_ lets the warning come only once. An upload with no total (-1), one under
    // slow_upload_size, or one read to its end gives none.
    if (warned_ || total_ < slow_upload_size || position_ >= total_) return false;
    const std::int64_t moved = moved_over_slow_span();
    if (moved < 0) return false;
    const sample& then = sample_before(slow_upload_span);
    const double elapsed = samples_.back().seconds - then.seconds;
    // Over 30 s the bar is 30,000,000 bytes, so 12,000,000 moved is below it and the warning
    // fires.
    if (static_cast<double>(moved) >= slow_upload_rate * elapsed) return false;
    warned_ = true;
    return true;
}

std::string amount_text(double bytes) {
    const char* units[] = {"B", "KB", "MB", "GB", "TB"};
    int unit = 0;
    // Divides by 1000 up to TB. 1,234,567 bytes show as 1.2 MB, while a count under 1000 shows
    // whole, as in 999 B.
    while (bytes >= 1000.0 && unit < 4) {
        bytes /= 1000.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

std::string duration_text(double seconds) {
    // Negative seconds count as zero, and rounding comes first, so 59.6 s shows as 1 min 0 s.
    const long long whole = std::llround(std::max(0.0, seconds));
    char text[48];
    if (whole < 60)
        std::snprintf(text, sizeof text, "%lld s", whole);
    else if (whole < 3600)
        std::snprintf(text, sizeof text, "%lld min %lld s", whole / 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%lld h %lld min", whole / 3600, whole % 3600 / 60);
    return text;
}

std::string upload_line(const std::string& label, const upload_estimate& estimate) {
    const std::string elapsed = duration_text(estimate.seconds());
    // Until the client has opened the file, only the elapsed time is known.
    if (!estimate.seen()) return label + ": " + elapsed + " elapsed";
    // A total of 0 shows as 100%, so the percent never divides by zero.
    const std::int64_t total = estimate.total();
    // A file that changed under way never shows more than all of it.
    const int percent =
        total > 0 ? static_cast<int>(std::min<std::int64_t>(100, estimate.position() * 100 / total)) : 100;
    std::string line = label + ": " + amount_text(static_cast<double>(estimate.position())) + " of " +
                       amount_text(static_cast<double>(total)) + " (" + std::to_string(percent) + "%), " +
                       amount_text(estimate.rate()) + "/s, ";
    const double left = estimate.seconds_left();
    // The time left is dropped when there is no rate or the position has reached the total.
    if (left >= 0.0 && estimate.position() < total) line += "about " + duration_text(left) + " left, ";
    return line + elapsed;
}

std::string download_line(const std::string& label, std::int64_t bytes, double seconds,
                          const upload_estimate* known) {
    // The known remote size is used only while the bytes downloaded stay within it. A larger count
    // falls through to the plain line, which has no total.
    if (known != nullptr && known->seen() && bytes >= 0 && bytes <= known->total()) return upload_line(label, *known);
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.0f s", seconds);
    // Zero bytes, or -1, show only the elapsed time.
    if (bytes <= 0) return label + ": " + elapsed + " elapsed";
    const double rate = seconds > 0.0 ? static_cast<double>(bytes) / seconds : 0.0;
    return label + ": " + amount_text(static_cast<double>(bytes)) + ", " + amount_text(rate) + "/s, " + elapsed;
}

std::string slow_upload_warning(const std::string& fileref, const upload_estimate& estimate) {
    // -1, before the span has filled, shows as 0 bytes.
    const std::int64_t moved = std::max<std::int64_t>(0, estimate.moved_over_slow_span());
    return "The upload of fileref " + fileref + " has moved " + amount_text(static_cast<double>(moved)) +
           " in the last " + duration_text(slow_upload_span) + " (" +
           amount_text(static_cast<double>(estimate.position())) + " of " +
           amount_text(static_cast<double>(estimate.total())) +
           " so far). psftp's put can crawl like this for minutes when the server falls behind on "
           "its many small write requests; the upload goes on meanwhile. OpenSSH's sftp client does not "
           "have this problem: PATH='sftp' on the FILENAME statement uses it, where it is installed. "
           "Ctrl-C ends the upload (the remote file may then be left partial).";
}

}  // namespace qor_front
