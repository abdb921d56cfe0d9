// Loads the library the way the QOR host does: dlopen, zuvercn1, mcn_main,
// the checks of the image record and its module descriptor, and the first
// create_instance through the descriptor.
#pragma once

#include <string>

#include "frame/host_contract.h"

namespace qor_host {

struct loaded_module {
    void* handle = nullptr;
    zuvercn1_entry zuvercn1 = nullptr;
    mcn_main_entry mcn_main = nullptr;
    qor::version_block version{};
    const qor::image_record* image = nullptr;
    const qor::module_descriptor* descriptor = nullptr;
};

class loader {
public:
    // Opens the library and reads its records, binding it to `context`.
    // False with error() set when a step fails; the library is not closed
    // again (the process keeps what it loaded).
    bool open(const std::string& path, qor::host_context* context, loaded_module* module);

    // Checks an instance record create_instance gave: "AMEC", the anchor
    // name, a method table. False with error() set when it is wrong.
    bool check_instance(const qor::instance_record* instance);

    const std::string& error() const { return error_; }
    void set_error(std::string error) { error_ = std::move(error); }

private:
    std::string error_;
};

}  // namespace qor_host
