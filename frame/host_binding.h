// The module's only module-wide state: the host it is bound to.
#pragma once

#include "frame/host_contract.h"

namespace qor::binding {

// Set by mcn_main; every host service is reached through it.
extern host_context* host_binding;
// The host's process launcher, read from the host context at binding.
extern qor::extension_kernel* extension_kernel;

}  // namespace qor::binding
