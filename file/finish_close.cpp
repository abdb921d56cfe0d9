// The end of every close: the open count and the context.
#include "file/close_context.h"

#include "file/release_context.h"
#include "frame/fileref_record.h"

namespace qor {

void finish_close(file_context* context) {
    // Only an open that raised the count lowers it, so batch, LS and LSA
    // opens (which do not) keep the count balanced; it never goes below 0.
    if (context->counted_open != 0) {
        fileref_record* record = context->record;
        if (record != nullptr && record->open_count > 0) --record->open_count;
        context->counted_open = 0;
    }
    release_context_contents(context);
}

}  // namespace qor
