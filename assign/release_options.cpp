// Slot 36: frees an option set that no assign or open took over.
#include "assign/release_option_set.h"
#include "frame/slots.h"

namespace qor {

status_code release_options(char name[8], host_allocator* allocator, option_set* options) {
    return release_option_set(name, allocator, options);
}

}  // namespace qor
