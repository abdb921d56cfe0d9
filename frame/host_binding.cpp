// The module's only module-wide state: written by mcn_main, read by every slot.
#include "frame/host_binding.h"

namespace qor::binding {

host_context* host_binding = nullptr;
qor::extension_kernel* extension_kernel = nullptr;

}  // namespace qor::binding
