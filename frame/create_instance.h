// The instance-creation entry the module descriptor names.
#pragma once

#include "frame/host_contract.h"

namespace qor {

// Makes one instance record with its method table for the host. Refused when
// the host's XCMD option cannot be read or is off.
void create_instance(instance_record** instance_out, status_code* status_out);

}  // namespace qor
