// The two shared entries of the method table.
#include "frame/slots.h"
#include "frame/status_codes.h"

namespace qor {

// Slots this access method does not offer.
status_code unsupported() { return status::unsupported; }

// A slot the host may call whose work has nothing to do for SFTP filerefs.
status_code no_operation() { return status::success; }

}  // namespace qor
