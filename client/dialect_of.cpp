// The dialect a fileref's client program speaks.
#include "client/client_dialect.h"
#include "frame/file_context.h"
#include "frame/fileref_record.h"

namespace qor {

const client_dialect& dialect_of(const fileref_record* record) {
    return dialect_for(kind_of_record(record));
}

const client_dialect& dialect_of(const file_context* context) {
    return dialect_of(context != nullptr ? context->record : nullptr);
}

}  // namespace qor
