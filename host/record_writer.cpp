// Writing records of V, F and S files, with and without an encoding.
#include <unistd.h>

#include <cerrno>

#include "host/record_engine.h"
#include "host/temp_files.h"

namespace qor_host {

namespace {

constexpr std::size_t flush_threshold = 64 * 1024;

}  // namespace

qor::status_code record_file::write(const char* record, std::size_t length) {
    if (failure_ != 0) return failure_;
    if (closed_) return fail(engine_status::not_open, path_ + " is closed", false);
    if (!output_) return fail(engine_status::bad_request, path_ + " is open for input, not output", false);

    const char* bytes = record;
    std::size_t size = length;
    if (!encoding_name_.empty()) {
        if (qor::status_code status = to_file_encoding(record, length, &bytes, &size); status != 0) return status;
    }
    if (layout_ == record_layout::fixed && size > lrecl_)
        return fail(engine_status::record_too_long,
                    "a record of " + std::to_string(size) + " bytes does not fit LRECL " + std::to_string(lrecl_) +
                        " of " + path_,
                    false);
    if (qor::status_code status = put(bytes, size); status != 0) return status;
    if (layout_ == record_layout::variable) pending_.push_back('\n');
    if (layout_ == record_layout::fixed && size < lrecl_) ++tally_->records_padded;
    if (layout_ == record_layout::fixed)
        for (std::size_t filled = size; filled < lrecl_; ++filled) pending_.push_back(pad_[filled % pad_.size()]);
    return pending_.size() >= flush_threshold ? flush() : 0;
}

// A record of many bytes goes to the file at once, so it is never held a
// second time in pending_.
qor::status_code record_file::put(const char* bytes, std::size_t size) {
    if (size < flush_threshold) {
        pending_.append(bytes, size);
        return 0;
    }
    if (qor::status_code status = flush(); status != 0) return status;
    return write_out(bytes, size);
}

// A refused record leaves the file as it was, so the failure is not kept:
// the program is told, and what it wrote before stays whole.
qor::status_code record_file::to_file_encoding(const char* record, std::size_t length, const char** bytes,
                                               std::size_t* size) {
    scratch_.clear();
    if (layout_ == record_layout::stream) {
        // A stream may split a character between two writes: its first bytes
        // wait in carry_ for the rest.
        carry_.append(record, length);
        const conversion_result result = converter_.convert_all(carry_.data(), carry_.size(), scratch_);
        if (result.outcome == conversion_outcome::invalid) {
            carry_.clear();
            converter_.reset();
            return fail(engine_status::conversion_error,
                        "the bytes written to " + path_ + " have no form in " + encoding_name_, false);
        }
        carry_.erase(0, result.consumed);
    } else {
        converter_.reset();
        const conversion_result result = converter_.convert_all(record, length, scratch_);
        if (result.outcome != conversion_outcome::complete)
            return fail(engine_status::conversion_error,
                        "a record written to " + path_ + " has no form in " + encoding_name_, false);
    }
    *bytes = scratch_.data();
    *size = scratch_.size();
    return 0;
}

qor::status_code record_file::flush() {
    const qor::status_code status = write_out(pending_.data(), pending_.size());
    pending_.clear();
    return status;
}

qor::status_code record_file::write_out(const char* bytes, std::size_t size) {
    std::size_t written = 0;
    while (written < size) {
        const ssize_t count = ::write(descriptor_, bytes + written, size - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return fail_system("write", count < 0 ? errno : EIO);
        written += static_cast<std::size_t>(count);
    }
    return 0;
}

}  // namespace qor_host
