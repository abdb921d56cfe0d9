// TEMP filerefs and the host's file engine behind host_assign_temp,
// host_fileref_path, host_open_inner, inner_read, inner_write,
// host_close_inner and host_deassign.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "frame/host_contract.h"

namespace qor_host {

struct temp_faults {
    bool assign_fails = false;
    bool path_fails = false;
    bool open_fails = false;
    bool close_fails = false;
};

class temp_files {
public:
    // Creates a private directory (mode 0700) under `parent` ("" = $TMPDIR or /tmp).
    explicit temp_files(const std::string& parent);
    ~temp_files();  // closes and removes everything
    temp_files(const temp_files&) = delete;
    temp_files& operator=(const temp_files&) = delete;

    qor::status_code assign_temp(char name[8]);
    qor::status_code fileref_path(const char name[8], qor::path_information* info);
    qor::status_code open_inner(qor::inner_file** file, const char name[8], const qor::inner_open_request* request);
    qor::status_code close_inner(qor::inner_file* file);
    qor::status_code deassign(const char name[8]);

    const std::string& directory() const;
    int assigned() const;    // TEMP filerefs not yet deassigned
    int open_files() const;  // inner files not yet closed
    temp_faults& faults();

    // The engine is also usable on any local file (the front end copies
    // through it): opens `path` with the request's format and encoding.
    qor::status_code open_path(qor::inner_file** file, const std::string& path, const qor::inner_open_request* request);

private:
    struct state;
    std::unique_ptr<state> state_;
};

}  // namespace qor_host
