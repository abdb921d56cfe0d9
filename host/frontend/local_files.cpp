#include "host/frontend/local_files.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/frontend/interrupt_cleanup.h"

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

namespace {

constexpr int most_link_hops = 40;  // as the system's own limit on symbolic links

// The descriptors qor was started with (see note_inherited_descriptors).
constexpr int most_descriptors_noted = 1024;
std::bitset<most_descriptors_noted> inherited_descriptors;
bool inherited_noted = false;

bool is_inherited(int descriptor) {
    if (descriptor < 0 || descriptor >= most_descriptors_noted) return false;
    return inherited_noted ? inherited_descriptors[static_cast<std::size_t>(descriptor)] : descriptor <= 2;
}

// The descriptor a name of the system's descriptor files stands for, or -1.
// Such a name is a link to whatever the descriptor has open, which may be a
// pipe or a file opened for appending: followed as a link it would be read
// as a name and replaced.
int descriptor_named(const std::string& path) {
    std::string name;
    for (const char c : path)
        if (c != '/' || name.empty() || name.back() != '/') name += c;
    if (name == "/dev/stdin") return 0;
    if (name == "/dev/stdout") return 1;
    if (name == "/dev/stderr") return 2;
    const std::string leads[] = {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/",
                                 "/proc/" + std::to_string(::getpid()) + "/fd/"};
    for (const auto& lead : leads) {
        if (name.compare(0, lead.size(), lead) != 0) continue;
        const std::string number = name.substr(lead.size());
        if (number.empty() || number.size() > 6 || number.find_first_not_of("0123456789") != std::string::npos)
            return -1;
        return std::stoi(number);
    }
    return -1;
}

// The name a path finally stands for: symbolic links followed (a relative
// link from its own directory), the last one possibly to a name that does
// not exist yet. A name of a descriptor ends the walk. False when the links
// go round.
bool follow_links(const std::string& path, std::string& target) {
    target = path;
    for (int hop = 0; hop < most_link_hops; ++hop) {
        if (descriptor_named(target) >= 0) return true;
        struct stat link {};
        if (::lstat(target.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return true;
        std::vector<char> buffer(static_cast<std::size_t>(link.st_size > 0 ? link.st_size : 255) + 2);
        const auto length = ::readlink(target.c_str(), buffer.data(), buffer.size());
        if (length < 0) return true;  // gone meanwhile: take the name as it is
        std::string next(buffer.data(), static_cast<std::size_t>(length));
        if (next.empty() || next.front() != '/') {
            const auto slash = target.rfind('/');
            if (slash != std::string::npos) next = target.substr(0, slash + 1) + next;
        }
        target = std::move(next);
    }
    errno = ELOOP;
    return false;
}

// A socket takes the bytes through a connection.
int connect_socket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    for (const int type : {SOCK_STREAM, SOCK_SEQPACKET, SOCK_DGRAM}) {
        const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
        const int error = errno;
        ::close(fd);
        errno = error;
        if (error != EPROTOTYPE) return -1;
    }
    return -1;
}

mode_t usual_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Where bytes wait that are copied over a file at commit.
std::string staging_directory() {
    const char* place = std::getenv("TMPDIR");
    return place != nullptr && *place != '\0' ? place : "/tmp";
}

}  // namespace

void note_inherited_descriptors() {
    for (int descriptor = 0; descriptor < most_descriptors_noted; ++descriptor)
        inherited_descriptors[static_cast<std::size_t>(descriptor)] = ::fcntl(descriptor, F_GETFD) != -1;
    inherited_noted = true;
}

bool local_output::open(const std::string& path) {
    if (path.empty()) {
        fd_ = STDOUT_FILENO;
        return true;
    }
    named_ = true;
    path_ = path;
    if (!follow_links(path, target_)) {
        error_ = "cannot follow the links of " + path + ": " + reason();
        return false;
    }
    const int descriptor = descriptor_named(target_);
    if (descriptor >= 0) return open_descriptor(descriptor);
    struct stat existing {};
    const bool exists = ::stat(target_.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        error_ = "cannot write " + path + ": it is a directory";
        return false;
    }
    if (exists && !S_ISREG(existing.st_mode)) return open_in_place(existing);
    replaces_ = exists;
    replaced_ = existing;

    const auto slash = target_.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : target_.substr(0, slash));
    const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    if (!make_temporary(directory, base)) {
        const int failure = errno;
        if (exists && (failure == EACCES || failure == EPERM || failure == EROFS)) return stage_for_copy(failure);
        errno = failure;
        error_ = "cannot create a file in " + directory + ": " + reason();
        return false;
    }
    remember_hidden_output(temporary_);
    // mkstemp makes the file private, and so it stays while it grows. A file
    // that is replaced hands on, where the system lets us, its owner and
    // group now (a change of owner clears the set-id bits), and its mode at
    // commit (so does a write).
    if (exists && ::fchown(fd_, existing.st_uid, existing.st_gid) != 0 &&
        ::fchown(fd_, static_cast<uid_t>(-1), existing.st_gid) != 0) {
        // Neither owner nor group may be given: the file stays ours.
    }
    return true;
}

// ".NAME.qor-XXXXXX" beside the target; where that is too long a name, the
// NAME cut to fit, so that the rename stays one step.
bool local_output::make_temporary(const std::string& directory, const std::string& base) {
    auto attempt = [&](const std::string& shown) {
        const std::string pattern = directory + "/." + shown + ".qor-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        fd_ = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd_ >= 0) temporary_ = name.data();
        return fd_ >= 0;
    };
    if (attempt(base) || errno != ENAMETOOLONG) return fd_ >= 0;
    long longest = ::pathconf(directory.c_str(), _PC_NAME_MAX);
    if (longest <= 0) longest = NAME_MAX;
    constexpr long added = 12;  // "." before, ".qor-XXXXXX" after
    // A name that is itself too long could never be given: refused now, not
    // after the download.
    if (longest <= added || base.size() <= static_cast<std::size_t>(longest - added) ||
        base.size() > static_cast<std::size_t>(longest)) {
        errno = ENAMETOOLONG;
        return false;
    }
    return attempt(base.substr(0, static_cast<std::size_t>(longest - added)));
}

// An existing file with no room for a temporary name beside it (a
// directory qor may not write) is still written, as long as the file itself
// may be: its bytes wait in an unnamed file and replace its contents only
// once the statement has succeeded.
bool local_output::stage_for_copy(int failure) {
    const int probe = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (probe < 0) {
        errno = failure;
        error_ = "cannot write " + path_ + ": " + reason();
        return false;
    }
    ::close(probe);
    const std::string pattern = staging_directory() + "/qor-staged-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) {
        error_ = "cannot create a file in " + staging_directory() + ": " + reason();
        return false;
    }
    ::unlink(name.data());  // nothing to tidy up, whatever ends the run
    staged_ = true;
    note_ = "No temporary file may be made beside " + path_ + " (" + std::strerror(failure) +
            "); the file is written in place once the statement has succeeded.";
    return true;
}

// The staged bytes over the target's. The target keeps its inode, so its
// mode, owner, group and links stay; the set-id bits that the write cleared
// are given back.
bool local_output::copy_over_target() {
    const int target = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    if (target < 0) {
        error_ = "cannot write " + path_ + ": " + reason() + "; it was not changed";
        return false;
    }
    bool copied = ::lseek(fd_, 0, SEEK_SET) == 0;
    std::vector<char> chunk(buffer_limit);
    while (copied) {
        const auto count = ::read(fd_, chunk.data(), chunk.size());
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            copied = count == 0;
            break;
        }
        copied = write_all(target, chunk.data(), static_cast<std::size_t>(count));
    }
    if (!copied) error_ = "cannot write " + path_ + ": " + reason() + "; it is left incomplete";
    struct stat after {};
    if (::fstat(target, &after) == 0 && (after.st_mode & 07777) != (replaced_.st_mode & 07777))
        ::fchmod(target, replaced_.st_mode & 07777);
    if (::close(target) != 0 && copied) {
        error_ = "cannot write " + path_ + ": " + reason() + "; it may be left incomplete";
        copied = false;
    }
    return copied;
}

// A descriptor qor was started with, written where it stands (a file open
// for appending keeps what it held, a pipe takes the bytes).
bool local_output::open_descriptor(int descriptor) {
    const int flags = is_inherited(descriptor) ? ::fcntl(descriptor, F_GETFL) : -1;
    if (flags == -1) {
        error_ =
            "cannot write " + path_ + ": qor was not started with descriptor " + std::to_string(descriptor) + " open";
        return false;
    }
    if ((flags & O_ACCMODE) == O_RDONLY) {
        error_ = "cannot write " + path_ + ": descriptor " + std::to_string(descriptor) + " is open for reading only";
        return false;
    }
    fd_ = descriptor;
    borrowed_ = true;
    return true;
}

// A FIFO, a device or a socket is written where it is: a file renamed over
// it would put a plain file in its place.
bool local_output::open_in_place(const struct stat& existing) {
    in_place_ = true;
    if (S_ISSOCK(existing.st_mode)) {
        fd_ = connect_socket(target_);
    } else {
        do {
            fd_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        } while (fd_ < 0 && errno == EINTR);
    }
    if (fd_ < 0) {
        error_ = "cannot open " + path_ + " for writing: " + reason();
        return false;
    }
    return true;
}

bool local_output::flush() {
    if (buffer_.empty()) return true;
    if (!write_all(fd_, buffer_.data(), buffer_.size())) return failed_write();
    buffer_.clear();
    return true;
}

bool local_output::failed_write() {
    error_ = (named_ ? "cannot write " + path_ : std::string("cannot write standard output")) + ": " + reason();
    return false;
}

// Small records gather in the buffer; a large one goes out at once, so that
// it is never held a second time.
bool local_output::write(const void* data, std::size_t length) {
    if (fd_ < 0) return false;
    bytes_ += static_cast<std::int64_t>(length);
    if (length < buffer_limit) {
        buffer_.append(static_cast<const char*>(data), length);
        return buffer_.size() < buffer_limit || flush();
    }
    if (!flush()) return false;
    return write_all(fd_, static_cast<const char*>(data), length) || failed_write();
}

bool local_output::commit() {
    if (fd_ < 0) return false;
    if (!flush()) return false;
    if (!named_ || borrowed_) {
        fd_ = -1;
        return true;
    }
    if (staged_) {
        const bool copied = copy_over_target();
        ::close(fd_);
        fd_ = -1;
        return copied;
    }
    // The mode comes after the last write, which would clear set-id bits.
    if (!in_place_) ::fchmod(fd_, replaces_ ? replaced_.st_mode & 07777 : usual_mode());
    if (::close(fd_) != 0) {
        fd_ = -1;
        error_ = "cannot write " + path_ + ": " + reason();
        return false;
    }
    fd_ = -1;
    if (in_place_) return true;
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        error_ = "cannot name the file " + path_ + ": " + reason();
        return false;
    }
    forget_hidden_output(temporary_);
    temporary_.clear();
    return true;
}

void local_output::abandon() {
    buffer_.clear();
    if (named_ && !borrowed_ && fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        forget_hidden_output(temporary_);
    }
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
        scanned_ -= std::min(scanned_, position_);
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

// Each byte is looked at once however long the line; a long line is handed
// over by swapping buffers, not copied.
bool local_input::next_line(std::string& line) {
    scanned_ = std::max(scanned_, position_);
    for (;;) {
        const auto newline = buffer_.find('\n', scanned_);
        if (newline != std::string::npos) {
            take(line, newline - position_, 1);
            return true;
        }
        scanned_ = buffer_.size();
        if (!fill()) break;
    }
    // A last line without its LF is still a line.
    if (position_ < buffer_.size() && error_.empty()) {
        take(line, buffer_.size() - position_, 0);
        return true;
    }
    return false;
}

// Hands over the next `size` bytes and drops `skip` more (the LF).
void local_input::take(std::string& out, std::size_t size, std::size_t skip) {
    if (position_ == 0 && size >= buffer_limit) {
        std::string rest = buffer_.substr(size + skip);
        buffer_.resize(size);
        out.swap(buffer_);
        buffer_.swap(rest);
        position_ = 0;
        scanned_ = 0;
        return;
    }
    out.assign(buffer_, position_, size);
    position_ += size + skip;
}

bool local_input::next_chunk(std::string& chunk, std::size_t size) {
    while (buffer_.size() - position_ < size && fill()) {
    }
    if (position_ >= buffer_.size() || !error_.empty()) return false;
    take(chunk, std::min(size, buffer_.size() - position_), 0);
    return true;
}

}  // namespace qor_front
