// The inside of qor_host::host, shared by host.cpp and routines.cpp.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/anchor_table.h"
#include "host/host.h"
#include "host/loader.h"
#include "host/memory.h"
#include "host/message_catalog.h"
#include "host/process_kernel.h"
#include "host/temp_files.h"

namespace qor_host {

// The host routine vector every host hands to the module (routines.cpp).
const qor::host_routines& standard_routines();

struct host::state {
    explicit state(host_settings given);

    host_settings settings;
    memory_system memory;
    message_catalog catalog;
    anchor_table anchors;
    std::unique_ptr<process_kernel> kernel;
    std::unique_ptr<temp_files> temps;

    loader library_loader;
    loaded_module module;
    bool loaded = false;
    std::string load_error;

    qor::host_routines routines{};
    qor::host_session session{};
    qor::host_context context{};

    std::int64_t sleeps_milliseconds = 0;
    std::map<std::string, std::unique_ptr<double>> variables;  // upper-cased names; stable addresses
    std::int32_t options_begin_calls = 0;
    std::int32_t options_end_calls = 0;
    std::vector<std::string> optionsx_hook_calls;
    std::string last_assigned_name;

    status_code make_instance(qor::instance_record** instance);
};

// How the routines reach the host that is active.
struct routine_access {
    using host_state = host::state;
    static host_state& active_state();
};

}  // namespace qor_host
