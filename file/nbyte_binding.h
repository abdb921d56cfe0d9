#pragma once

#include "frame/file_context.h"

namespace qor {

// Binds the NBYTE variable of a stream input open, so that each stream read
// takes its byte count from the variable's value at that moment. Only when
// the host offers variables and byte mode is on; status::cannot_serve (with
// message 92) when there is no name or the host cannot bind it.
status_code bind_nbyte(file_context* context);

}  // namespace qor
