// A name the client's line editor would change before it acts on it.
#pragma once

#include <string_view>

#include "client/client_dialect.h"
#include "frame/status_codes.h"

namespace qor {

// status::success when the dialect's client reads `name` as typed; else
// status::failed with a message that says why and what to use instead
// (nothing may be sent naming it: the client would act on another name).
status_code refuse_unsendable_text(const client_dialect& dialect, std::string_view name);

}  // namespace qor
