// The dialect table of the client programs the module knows.
#include "client/client_dialect.h"

#include "file/file_context.h"

namespace qor {

namespace {

constexpr client_dialect psftp{
    "PSFTP",
    "PSFTP> ",
};

}  // namespace

const client_dialect& psftp_dialect() { return psftp; }

const client_dialect& dialect_of(const fileref_record*) { return psftp; }

const client_dialect& dialect_of(const file_context* context) {
    return dialect_of(context != nullptr ? context->record : nullptr);
}

}  // namespace qor
