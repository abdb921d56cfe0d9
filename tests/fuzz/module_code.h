// For a driver that calls parts of the module directly (the reply
// classifier, the listing reader, ...) rather than through a slot: the
// module's code is linked into every driver (the `qorxbams_code` library of
// the fuzz build; only what a driver calls is pulled in), and this binds it
// to a host of ours as mcn_main does when a host loads the library.
#pragma once

#include "frame/host_contract.h"
#include "host/host.h"

extern "C" const qor::image_record* mcn_main(qor::host_context* context, void* host_data);

namespace qor_fuzz {

// The host the linked module code is bound to, made on first use and kept
// for the driver's life. The library itself is not loaded.
inline qor_host::host& bound_host() {
    static qor_host::host* host = [] {
        auto* made = new qor_host::host();
        mcn_main(made->context(), nullptr);
        return made;
    }();
    return *host;
}

}  // namespace qor_fuzz
