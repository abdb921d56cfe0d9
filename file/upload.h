#pragma once

#include "file/file_context.h"

namespace qor {

// Sends "put" for the context's TEMP file and judges the client's reply.
// 0, or status::failed with a catalog text attached.
status_code upload(file_context* context);

}  // namespace qor
