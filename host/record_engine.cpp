// Opening and closing a file of the engine, and the two entries the module
// calls through the inner_file.
#include "host/record_engine.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/encodings.h"
#include "host/temp_files.h"

namespace qor_host {

namespace {

// What the host's default record length (system option 4488) is: long
// enough that a line of a usual text file is one record.
constexpr std::int32_t default_lrecl = 32767;

record_layout layout_of(std::uint32_t format_bits) {
    if (format_bits & qor::recfm_fixed) return record_layout::fixed;
    if (format_bits & qor::recfm_stream) return record_layout::stream;
    return record_layout::variable;  // V also when no format bit is given
}

// The file's form of a short text, or false when the encoding has none.
bool in_file_encoding(const char* file_encoding, const std::string& text, std::string* out) {
    text_converter converter;
    if (!converter.open(host_iconv_name, file_encoding)) return false;
    conversion_result result = converter.convert_all(text.data(), text.size(), *out);
    return result.outcome == conversion_outcome::complete;
}

}  // namespace

qor::status_code record_file::open(const std::string& path, const qor::inner_open_request& request,
                                   std::unique_ptr<record_file>* file, std::string* error) {
    file->reset();
    std::unique_ptr<record_file> opened(new record_file());
    record_file& self = *opened;
    self.inner_read = &record_file::read_entry;
    self.inner_write = &record_file::write_entry;
    self.path_ = path;

    // Input wins when both directions are asked for.
    if (request.open_flags & qor::open_input) {
        self.output_ = false;
    } else if (request.open_flags & qor::open_output) {
        self.output_ = true;
    } else {
        *error = "open of " + path + " asks for neither input nor output";
        return engine_status::bad_request;
    }
    self.layout_ = layout_of(request.record_format);
    self.lrecl_ = static_cast<std::size_t>(request.record_length > 0 ? request.record_length : default_lrecl);

    if (request.encoding_id != 0) {
        const encoding* known = find_encoding(static_cast<std::uint32_t>(request.encoding_id));
        if (known == nullptr) {
            *error = "unknown encoding identifier " + std::to_string(request.encoding_id);
            return engine_status::bad_request;
        }
        self.encoding_name_ = known->iconv_name;
        const char* from = self.output_ ? host_iconv_name : known->iconv_name;
        const char* to = self.output_ ? known->iconv_name : host_iconv_name;
        if (!self.converter_.open(from, to)) {
            *error = std::string("no conversion between ") + from + " and " + to;
            return engine_status::conversion_error;
        }
        // V lines end at the byte LF in the file; an encoding that writes its
        // line end otherwise would have its lines cut in the wrong places.
        std::string line_end;
        if (self.layout_ == record_layout::variable &&
            (!in_file_encoding(known->iconv_name, "\n", &line_end) || line_end != "\n")) {
            *error = std::string("encoding ") + known->name + " has no LF line end; V records cannot be used with it";
            return engine_status::conversion_error;
        }
        if (self.output_ && self.layout_ == record_layout::fixed &&
            (!in_file_encoding(known->iconv_name, " ", &self.pad_) || self.pad_.empty())) {
            *error = std::string("encoding ") + known->name + " has no blank to pad F records with";
            return engine_status::conversion_error;
        }
    }
    if (self.pad_.empty()) self.pad_ = " ";

    const int flags = self.output_ ? (O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC) : (O_RDONLY | O_CLOEXEC);
    do {
        self.descriptor_ = ::open(path.c_str(), flags, 0666);  // a new file: the usual mode
    } while (self.descriptor_ < 0 && errno == EINTR);
    if (self.descriptor_ < 0) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return engine_status::io_error;
    }
    *file = std::move(opened);
    return 0;
}

bool read_window::resize(std::size_t size) {
    if (size == 0) {
        release();
        return true;
    }
    void* grown = std::realloc(data_, size);
    if (grown == nullptr) return false;
    data_ = static_cast<char*>(grown);
    size_ = size;
    return true;
}

void read_window::release() {
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
}

record_file::~record_file() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

qor::status_code record_file::close() {
    if (closed_)
        return output_ && failure_ != 0 ? failure_ : fail(engine_status::not_open, path_ + " is closed", false);
    closed_ = true;
    // A failed read lost nothing; a failed write lost records.
    qor::status_code status = output_ ? failure_ : 0;
    if (output_ && status == 0) {
        if (!carry_.empty())
            status = fail(engine_status::conversion_error,
                          "the last bytes written to " + path_ + " end inside a character", true);
        else
            status = flush();
    }
    if (::close(descriptor_) != 0 && output_ && status == 0) status = fail_system("close", errno);
    descriptor_ = -1;
    // Nothing is read or written any more: give the buffers back now.
    window_.release();
    std::string().swap(pending_);
    std::string().swap(scratch_);
    std::string().swap(converted_);
    return status;
}

bool record_file::is_closed() const { return closed_; }

const std::string& record_file::error_text() const { return error_; }

void record_file::set_error_sink(std::string* sink) { error_sink_ = sink; }

void record_file::set_change_tally(record_changes* tally) { tally_ = tally != nullptr ? tally : &own_tally_; }

void record_file::line_piece(std::size_t size) {
    ++line_pieces_;
    line_bytes_ += size;
}

void record_file::line_ended() {
    if (line_pieces_ > 1) {
        ++tally_->lines_split;
        tally_->longest_split_line = std::max(tally_->longest_split_line, static_cast<std::int64_t>(line_bytes_));
    }
    line_pieces_ = 0;
    line_bytes_ = 0;
}

qor::status_code record_file::fail(qor::status_code status, const std::string& text, bool sticky) {
    error_ = text;
    if (error_sink_ != nullptr) *error_sink_ = text;
    if (sticky && failure_ == 0) failure_ = status;
    return status;
}

// A failure of the system is kept: the file's bytes are no longer what the
// records said, so no later call may pretend otherwise.
qor::status_code record_file::fail_system(const char* action, int error) {
    return fail(engine_status::io_error, std::string("cannot ") + action + " " + path_ + ": " + std::strerror(error),
                true);
}

qor::status_code record_file::read_entry(qor::inner_file* file, const void** record, std::int32_t* length, void*) {
    if (file == nullptr || record == nullptr || length == nullptr) return engine_status::bad_request;
    return static_cast<record_file*>(file)->read(record, length);
}

qor::status_code record_file::write_entry(qor::inner_file* file, const void* record, std::int32_t length,
                                          std::uint8_t) {
    if (file == nullptr) return engine_status::bad_request;
    auto* self = static_cast<record_file*>(file);
    if (length < 0 || (record == nullptr && length > 0))
        return self->fail(engine_status::bad_request, "a record of negative length or without bytes", false);
    return self->write(static_cast<const char*>(record), static_cast<std::size_t>(length));
}

}  // namespace qor_host
