#include "host/frontend/local_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qor_front {

namespace {

constexpr std::size_t buffer_limit = 1 << 16;

std::string reason() { return std::strerror(errno); }

bool write_all(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const auto written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

local_output::~local_output() { abandon(); }

bool local_output::open(const std::string& path) {
    if (path.empty()) {
        fd_ = STDOUT_FILENO;
        return true;
    }
    named_ = true;
    path_ = path;
    const auto slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string pattern = directory + "/." + base + ".qor-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = ::mkstemp(name.data());
    if (fd_ < 0) {
        error_ = "cannot create a file in " + directory + ": " + reason();
        return false;
    }
    temporary_ = name.data();
    // mkstemp makes the file private; the final file gets the usual mode.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
    return true;
}

bool local_output::flush() {
    if (buffer_.empty()) return true;
    if (!write_all(fd_, buffer_.data(), buffer_.size())) {
        error_ = (named_ ? "cannot write " + path_ : std::string("cannot write standard output")) + ": " + reason();
        return false;
    }
    buffer_.clear();
    return true;
}

bool local_output::write(const void* data, std::size_t length) {
    if (fd_ < 0) return false;
    buffer_.append(static_cast<const char*>(data), length);
    bytes_ += static_cast<std::int64_t>(length);
    return buffer_.size() < buffer_limit || flush();
}

bool local_output::commit() {
    if (fd_ < 0) return false;
    if (!flush()) return false;
    if (!named_) {
        fd_ = -1;
        return true;
    }
    if (::close(fd_) != 0) {
        fd_ = -1;
        error_ = "cannot write " + path_ + ": " + reason();
        return false;
    }
    fd_ = -1;
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
        error_ = "cannot name the file " + path_ + ": " + reason();
        return false;
    }
    temporary_.clear();
    return true;
}

void local_output::abandon() {
    buffer_.clear();
    if (named_ && fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

local_input::~local_input() {
    if (owned_ && fd_ >= 0) ::close(fd_);
}

bool local_input::open(const std::string& path) {
    if (path.empty()) {
        fd_ = STDIN_FILENO;
        return true;
    }
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        error_ = "cannot open " + path + ": " + reason();
        return false;
    }
    owned_ = true;
    return true;
}

bool local_input::fill() {
    if (at_end_ || fd_ < 0) return false;
    if (position_ > 0) {
        buffer_.erase(0, position_);
        position_ = 0;
    }
    char chunk[buffer_limit];
    for (;;) {
        const auto count = ::read(fd_, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            error_ = "cannot read: " + reason();
            at_end_ = true;
            return false;
        }
        if (count == 0) {
            at_end_ = true;
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(count));
        return true;
    }
}

bool local_input::next_line(std::string& line) {
    for (;;) {
        const auto newline = buffer_.find('\n', position_);
        if (newline != std::string::npos) {
            line.assign(buffer_, position_, newline - position_);
            position_ = newline + 1;
            return true;
        }
        if (!fill()) break;
    }
    // A last line without its LF is still a line.
    if (position_ < buffer_.size() && error_.empty()) {
        line.assign(buffer_, position_, std::string::npos);
        position_ = buffer_.size();
        return true;
    }
    return false;
}

bool local_input::next_chunk(std::string& chunk, std::size_t size) {
    while (buffer_.size() - position_ < size && fill()) {
    }
    if (position_ >= buffer_.size() || !error_.empty()) return false;
    const std::size_t take = std::min(size, buffer_.size() - position_);
    chunk.assign(buffer_, position_, take);
    position_ += take;
    return true;
}

}  // namespace qor_front
