// What an open does once the context, its settings and the client are ready:
// one function per direction. On failure they leave whatever they made in the
// context (TEMP fileref, inner file, listing) for open_file to give back.
#pragma once

#include "frame/file_context.h"

namespace qor {

// Download (single file or MGET) or listing (LS, LSA) into the TEMP file.
status_code open_for_input(file_context* context);
// An empty TEMP file opened for writing; the upload happens at close.
status_code open_for_output(file_context* context);

// The open's merged options carry the batch bit: its client runs a batch
// file and the open makes no transfer (the read and the close decide by the
// same bit).
bool runs_batch(const file_context* context);
// Raises the record's open_count for this context (close lowers it again).
void count_open(file_context* context);

}  // namespace qor
