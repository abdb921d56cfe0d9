// Slot 2: whether a fileref is assigned with this access method.
#include "frame/fileref_registry.h"
#include "frame/slots.h"

namespace qor {

status_code check_fileref(char name[8], host_allocator* allocator) {
    fileref_record* record = nullptr;
    return find_fileref_record(name, allocator, &record, nullptr);
}

}  // namespace qor
