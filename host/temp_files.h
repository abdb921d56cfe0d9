// TEMP filerefs and the host's file engine behind host_assign_temp,
// host_fileref_path, host_open_inner, inner_read, inner_write,
// host_close_inner and host_deassign.
//
// A TEMP fileref is a name such as "#T000001" and an empty file (mode 0600)
// in this object's private directory (mode 0700, stamped with its owner,
// see host/temp_owner.h). The file leaves its name with deassign and is
// removed off the caller's path, everything with the object; a directory whose owner was killed
// goes when the next object starts. The record formats are described in
// host/record_engine.h.
//
// Closing: a close that succeeds frees the handle. A close that fails keeps
// it: after a test fault the file stays open and can be closed again; after
// a failure of the system (a write that did not reach the disk) the file is
// closed but the handle keeps answering that failure, to reads, writes and
// closes alike, until its TEMP fileref is deassigned or the object ends. A
// file whose bytes were lost is never reported closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "frame/host_contract.h"
#include "host/record_changes.h"

namespace qor_host {

// Statuses of the TEMP filerefs and the file engine. End of file is 0x801,
// which the module tells apart under its mask 0x803FFFFF; every other status
// here is a failure whose text last_error() gives.
namespace engine_status {
inline constexpr qor::status_code end_of_file = 0x801;
inline constexpr qor::status_code io_error = 0x80FE0001;          // the system refused a read, write, open or close
inline constexpr qor::status_code conversion_error = 0x80FE0002;  // bytes with no form in the other encoding
inline constexpr qor::status_code record_too_long = 0x80FE0003;   // an F record longer than LRECL (never cut)
inline constexpr qor::status_code unknown_name = 0x80FE0004;      // no TEMP fileref of that name
inline constexpr qor::status_code bad_request = 0x80FE0005;       // null argument, wrong direction, unknown encoding
inline constexpr qor::status_code still_open = 0x80FE0006;        // deassign of a TEMP fileref whose file is open
inline constexpr qor::status_code not_open = 0x80FE0007;          // a handle this engine does not hold open
inline constexpr qor::status_code injected_fault = 0x80FE0008;    // a fault a test asked for
inline constexpr qor::status_code out_of_memory = 0x80FE0009;     // no memory for the bytes of a record
}  // namespace engine_status

struct temp_faults {
    bool assign_fails = false;
    bool path_fails = false;
    bool open_fails = false;
    bool close_fails = false;
    bool disk_full = false;  // files opened for output write to /dev/full: their bytes never reach a disk
};

class temp_files {
public:
    // Removes the TEMP directories under `parent` ("" = $TMPDIR or /tmp) that
    // killed runs of this user left, then creates a private one (mode 0700).
    explicit temp_files(const std::string& parent);
    ~temp_files();  // closes and removes everything
    temp_files(const temp_files&) = delete;
    temp_files& operator=(const temp_files&) = delete;

    qor::status_code assign_temp(char name[8]);
    qor::status_code fileref_path(const char name[8], qor::path_information* info);
    qor::status_code open_inner(qor::inner_file** file, const char name[8], const qor::inner_open_request* request);
    qor::status_code close_inner(qor::inner_file* file);
    // A file the engine never opened for output (the client's download)
    // leaves its name at once and is removed on the engine's own thread (see
    // file_remover in temp_files.cpp), at the latest with the engine; one
    // the engine wrote goes at once.
    qor::status_code deassign(const char name[8]);
    // Waits until every deassigned file is removed.
    void settle_removals();
    std::size_t removals_pending() const;
    // Tests: keeps deassigned files from being removed until released.
    void hold_removals(bool held);

    const std::string& directory() const;
    int assigned() const;    // TEMP filerefs not yet deassigned
    int open_files() const;  // inner files not yet closed
    temp_faults& faults();
    // Why the last failing call (of this object or of one of its files) failed.
    const std::string& last_error() const;
    // Lines split, records padded and line ends dropped by the files of this
    // engine since the last call; counting starts afresh.
    record_changes take_changes();

    // The engine is also usable on any local file (the front end copies
    // through it): opens `path` with the request's format and encoding.
    qor::status_code open_path(qor::inner_file** file, const std::string& path, const qor::inner_open_request* request);

private:
    struct state;
    std::unique_ptr<state> state_;
};

}  // namespace qor_host
