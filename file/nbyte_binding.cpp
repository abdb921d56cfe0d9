// The NBYTE variable of a stream input open.
#include "file/nbyte_binding.h"

#include "frame/host_services.h"
#include "frame/catalog_numbers.h"

namespace qor {

status_code bind_nbyte(file_context* context) {
    const auto lookup = host().host_lookup_variable;
    // Nothing needs binding (success) unless the record format is stream, the host offers variable
    // lookup and byte mode is on.
    if ((context->record_format & recfm_stream) == 0 || lookup == nullptr || context->byte_mode == 0) {
        return status::success;
    }
    // An empty name means no NBYTE variable was named, so the open cannot be served.
    if (context->nbyte.name[0] == '\0') {
        catalog_message(catalog::nbyte_not_bound);
        return status::cannot_serve;
    }
    const std::int32_t answer = lookup(context->nbyte.name, context->nbyte.name_length, 1, context->nbyte.lookup_arg,
                                       1, &context->nbyte.value);
    // Lookup answers 1 and 2 count as failure: the value pointer is cleared before the open is
    // refused.
    if (answer == 1 || answer == 2) {
        context->nbyte.value = nullptr;
        catalog_message(catalog::nbyte_not_bound);
        return status::cannot_serve;
    }
    return status::success;
}

}  // namespace qor
