// One file opened through the host's file engine: the inner_file the module
// reads records from and writes records to.
//
// Record formats, as the program sees them:
// - V: one record per line. The line end is LF; a CR right before the LF
//   belongs to the line end. The last line may lack its LF. A line longer
//   than LRECL is handed out as consecutive records of at most LRECL bytes,
//   nothing dropped (and counted: the front end warns). Writing puts the record and then LF (a record longer than
//   LRECL is written whole).
// - F: records of LRECL bytes; a last record that the file cuts short is
//   handed out short, without padding. Writing pads a short record with
//   blanks to LRECL; a longer record is refused (record_too_long), never cut.
// - S: a read hands out up to the number of bytes asked (LRECL when the ask
//   is 0 or less); a write adds the bytes as they are.
//
// With an encoding in force, the bytes are converted between the file's
// encoding and UTF-8 (read: file to UTF-8; write: UTF-8 to file). V line ends
// are found in the file's bytes, so V needs an encoding whose line end is the
// byte LF (ASCII-compatible ones); others are refused at open. LRECL counts
// UTF-8 bytes for V and S reads (a character is never split) and the file's
// bytes for F. Bytes that cannot be converted fail the call with
// conversion_error; nothing is replaced or dropped.
//
// A record is handed out by pointer and length into this object's own
// buffer; it stays valid until the next call on the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame/host_contract.h"
#include "host/record_changes.h"
#include "host/record_conversion.h"

namespace qor_host {

enum class record_layout { variable, fixed, stream };

// The bytes read ahead of the records handed out. It grows with realloc,
// which moves a large block by remapping its pages rather than copying them,
// and is left uninitialised, so that only bytes really read take memory: a
// record of a gigabyte costs about a gigabyte, once.
class read_window {
public:
    read_window() = default;
    ~read_window() { release(); }
    read_window(const read_window&) = delete;
    read_window& operator=(const read_window&) = delete;

    char* data() { return data_; }
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    // False when memory runs out; the bytes held stay as they were.
    bool resize(std::size_t size);
    void release();

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
};

class record_file : public qor::inner_file {
public:
    // Opens `path` for input or output as the request says. On failure
    // *file stays null and `error` tells why.
    static qor::status_code open(const std::string& path, const qor::inner_open_request& request,
                                 std::unique_ptr<record_file>* file, std::string* error);
    ~record_file();  // drops unwritten bytes; close() is the orderly end
    record_file(const record_file&) = delete;
    record_file& operator=(const record_file&) = delete;

    // Writes what is pending and closes the descriptor. A failure is kept:
    // every later call on the file answers it again.
    qor::status_code close();
    bool is_closed() const;
    const std::string& error_text() const;
    // Where failure texts are copied as well (the engine's last_error).
    void set_error_sink(std::string* sink);
    // Where lines split and records padded are counted (none: not counted).
    void set_change_tally(record_changes* tally);

private:
    record_file() = default;

    static qor::status_code read_entry(qor::inner_file* file, const void** record, std::int32_t* length, void* extra);
    static qor::status_code write_entry(qor::inner_file* file, const void* record, std::int32_t length,
                                        std::uint8_t flag);

    qor::status_code fail(qor::status_code status, const std::string& text, bool sticky);
    qor::status_code fail_system(const char* action, int error);

    // Reading (record_reader.cpp).
    qor::status_code read(const void** record, std::int32_t* length);
    qor::status_code fill(std::size_t wanted, std::size_t most = 0);
    std::size_t available() const { return end_ - begin_; }
    const char* unread() const { return window_.data() + begin_; }
    qor::status_code read_variable(const char** record, std::size_t* length);
    qor::status_code read_variable_converted(const char** record, std::size_t* length);
    qor::status_code read_fixed(const char** record, std::size_t* length);
    qor::status_code read_stream(std::size_t wanted, const char** record, std::size_t* length);
    qor::status_code read_stream_converted(std::size_t wanted, const char** record, std::size_t* length);
    // V reads: a record handed out of the current line, and the line's end.
    void line_piece(std::size_t size);
    void line_ended();

    // Writing (record_writer.cpp).
    qor::status_code write(const char* record, std::size_t length);
    qor::status_code to_file_encoding(const char* record, std::size_t length, const char** bytes, std::size_t* size);
    qor::status_code flush();
    // Adds bytes to the file: through pending_, or at once when they are many.
    qor::status_code put(const char* bytes, std::size_t size);
    qor::status_code write_out(const char* bytes, std::size_t size);

    int descriptor_ = -1;
    std::string path_;
    bool output_ = false;
    bool closed_ = false;
    record_layout layout_ = record_layout::variable;
    std::size_t lrecl_ = 256;
    std::string encoding_name_;  // iconv name of the file's encoding; empty for none
    text_converter converter_;   // file -> UTF-8 on input, UTF-8 -> file on output

    // Input: unread bytes are window_[begin_, end_).
    read_window window_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool at_end_ = false;
    bool line_pending_ = false;  // V converted: the last record stopped inside a line
    std::string converted_;      // the converted record handed out
    std::size_t line_pieces_ = 0;  // V: records handed out of the current line so far
    std::size_t line_bytes_ = 0;   // and their bytes

    // Output.
    std::string pending_;  // bytes not yet written
    std::string scratch_;  // a record in the file's encoding
    std::string carry_;    // S converted: a character split between two writes
    std::string pad_;      // F: a blank in the file's encoding

    qor::status_code failure_ = 0;  // a kept failure (I/O, or a lost write)
    std::string error_;
    std::string* error_sink_ = nullptr;
    record_changes own_tally_;
    record_changes* tally_ = &own_tally_;
};

}  // namespace qor_host
