// The dialect a fileref's client program speaks.
#include "client/client_dialect.h"
#include "frame/file_context.h"
#include "frame/fileref_record.h"

namespace qor {

const client_dialect& dialect_of(const fileref_record* record) {
    if (record == nullptr || record->client_program == nullptr || record->client_program_length <= 0) {
        return psftp_dialect();
    }
    return dialect_for_program(
        std::string_view(record->client_program, static_cast<std::size_t>(record->client_program_length)));
}

const client_dialect& dialect_of(const file_context* context) {
    return dialect_of(context != nullptr ? context->record : nullptr);
}

}  // namespace qor
