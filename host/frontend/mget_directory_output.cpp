/*
 * Follows one MGET reading into a directory. begin opens a local_output for each remote file or
 * refuses it, complete commits it, and abandon discards it, while counters and a short list of
 * failed names record the outcome for the closing note. in_file_ marks a begun file that is not
 * yet completed or abandoned. output_ is null whenever that file's records are dropped, and used_
 * holds every local name accepted so far in this reading.
 */
#include "host/frontend/mget_directory_output.h"

#include "host/frontend/member_file_name.h"
#include "host/frontend/reporting.h"

namespace qor_front {

namespace {

// The note at the end names this many of the files that failed.
constexpr std::int64_t most_failures_named = 5;

}  // namespace

mget_directory_output::mget_directory_output(std::string directory, std::string fileref)
    : base_(directory), fileref_(std::move(fileref)), shown_directory_(std::move(directory)) {
    // Makes base_ end in "/" so that base_ + name is a path inside the directory: "out" becomes
    // "out/".
    if (base_.empty() || base_.back() != '/') base_ += '/';
}

std::string mget_directory_output::local_name(const std::string& remote_name) {
    const auto slash = remote_name.rfind('/');
    return slash == std::string::npos ? remote_name : remote_name.substr(slash + 1);
}

void mget_directory_output::begin(const std::string& remote_name) {
    abandon();  // a file still open here was never completed
    ++begun_;
    in_file_ = true;
    const std::string name = local_name(remote_name);
    current_name_ = name;
    if (!stays_in_directory(name)) {
        warning_line("The remote file \"" + remote_name + "\" of fileref " + fileref_ + " is not written: \"" + name +
                     "\" cannot be the name of a file inside " + shown_directory_ + ".");
        ++refused_;
        in_file_ = false;
        return;
    }
    // The name is recorded before the open is tried, so a second file with the same last name is
    // refused even when the first one failed to open.
    if (!used_.insert(name).second) {
        warning_line("The remote file \"" + remote_name + "\" of fileref " + fileref_ +
                     " is not written: an earlier file " + "of the input was written to \"" + name + "\" in " +
                     shown_directory_ + " already, and one would replace the other.");
        ++refused_;
        in_file_ = false;
        return;
    }
    output_ = std::make_unique<local_output>();
    // A failed open counts as failed, not refused. begun_ was already counted above either way.
    if (!output_->open(base_ + name)) {
        error_line(output_->error());
        output_.reset();
        count_failure(name);
        in_file_ = false;
        return;
    }
    if (!output_->note().empty()) note_line(output_->note());
}

void mget_directory_output::complete() {
    if (!in_file_) return;
    in_file_ = false;
    if (output_ == nullptr) return;
    if (output_->commit()) {
        ++written_;
    } else {
        error_line(output_->error());
        output_->abandon();
        count_failure(current_name_);
    }
    output_.reset();
}

void mget_directory_output::abandon() {
    if (!in_file_) return;
    in_file_ = false;
    if (output_ != nullptr) output_->abandon();
    output_.reset();
    count_failure(current_name_);
}

void mget_directory_output::count_failure(const std::string& name) {
    ++failed_;
    // With most_failures_named at 5, the sixth failure appends ", ..." once and later failures add
    // nothing, giving for example "a, b, c, d, e, ...".
    if (failed_ <= most_failures_named) failed_names_ += (failed_ > 1 ? ", " : "") + name;
    if (failed_ == most_failures_named + 1) failed_names_ += ", ...";
}

}  // namespace qor_front
