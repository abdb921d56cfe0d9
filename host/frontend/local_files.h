// Local ends of a transfer. Output to a named regular file (or a new name)
// goes to a temporary name ".NAME.qor-XXXXXX" in the same directory (the
// NAME cut short where the whole would be too long a name) and takes the
// final name only when the statement has succeeded, so a failed statement
// never leaves a half-written file under that name; the new file gets the
// mode, owner and group of the one it replaces, the mode after its last
// write (a write clears the set-id bits). A symbolic link is followed: the
// file it leads to is replaced, the link stays. Where no file may be made
// beside an existing file (a directory qor may not write), the bytes are
// kept in an unnamed file of the TEMP place and copied over the file once
// the statement has succeeded. A FIFO, a device or a socket is written
// directly, and a name of an open descriptor (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N) writes to that descriptor as it stands, as standard
// output is written. Input comes from a file or from standard input.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace qor_front {

// Notes the descriptors qor was started with; only those may be written
// through /dev/fd/N and its kin (the others are qor's own: its clients'
// terminals, TEMP files). Without the note, only 0, 1 and 2 count.
void note_inherited_descriptors();

class local_output {
public:
    local_output() = default;
    ~local_output();  // abandons what was not committed
    local_output(const local_output&) = delete;
    local_output& operator=(const local_output&) = delete;

    // Standard output (no name), a temporary file beside the file `path`
    // leads to, or that special file itself. False with `error()` set when
    // it cannot be opened or created.
    bool open(const std::string& path);
    bool write(const void* data, std::size_t length);
    // Flushes, and for a named file gives it its final name.
    bool commit();
    // Removes the temporary file (nothing happens to standard output or to a
    // special file, which has had its bytes).
    void abandon();
    const std::string& error() const { return error_; }
    // Set when the output takes an unusual road the user should know of.
    const std::string& note() const { return note_; }
    std::int64_t bytes() const { return bytes_; }
    // Some bytes went where abandon() cannot take them back (standard
    // output, a pipe, a device, an inherited descriptor).
    bool gave_out_bytes() const { return bytes_ > 0 && (!named_ || in_place_ || borrowed_); }

private:
    bool flush();
    bool failed_write();
    bool open_in_place(const struct stat& existing);
    bool open_descriptor(int descriptor);
    bool make_temporary(const std::string& directory, const std::string& base);
    bool stage_for_copy(int failure);
    bool copy_over_target();

    int fd_ = -1;
    bool named_ = false;
    bool in_place_ = false;  // a special file, written directly
    bool borrowed_ = false;  // an inherited descriptor: written, never closed
    bool staged_ = false;    // an unnamed file, copied over the target at commit
    bool replaces_ = false;  // the target exists: its mode and ids go on
    struct stat replaced_ {};
    std::string path_;       // as the statement names it
    std::string target_;     // the file it leads to, links followed
    std::string temporary_;
    std::string buffer_;
    std::string error_;
    std::string note_;
    std::int64_t bytes_ = 0;
};

class local_input {
public:
    local_input() = default;
    ~local_input();
    local_input(const local_input&) = delete;
    local_input& operator=(const local_input&) = delete;

    // A file, or standard input when `path` is empty.
    bool open(const std::string& path);
    // The next line without its LF (a CR before it stays: the bytes go up as
    // they are). False at the end; `error()` tells a failure from the end.
    bool next_line(std::string& line);
    // Up to `size` bytes; false at the end.
    bool next_chunk(std::string& chunk, std::size_t size);
    const std::string& error() const { return error_; }

private:
    bool fill();
    void take(std::string& out, std::size_t size, std::size_t skip);

    int fd_ = -1;
    bool owned_ = false;
    bool at_end_ = false;
    std::string buffer_;
    std::size_t position_ = 0;
    std::size_t scanned_ = 0;  // buffer_ up to here holds no LF after position_
    std::string error_;
};

}  // namespace qor_front
