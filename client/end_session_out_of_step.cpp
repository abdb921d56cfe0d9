// Giving up a client session whose replies are out of step with its commands.
#include "client/launch_client.h"

#include "assign/record_contents.h"
#include "assign/shared_connection.h"
#include "client/sync_line.h"
#include "frame/fileref_record.h"

namespace qor {

void end_session_out_of_step(file_context* context) {
    if (context != nullptr) clear_sync_word(context);  // no answer is awaited from a session that is gone
    fileref_record* record = context != nullptr ? context->record : nullptr;
    if (record == nullptr) return;
    end_client_session(record);
    // An MGET's extra session ends alone: the fileref's own session may be
    // fetching through the same connection right now.
    if (context->extra_session == 0) drop_shared_master_of(record);
    record->flags |= record_launch_pending;
}

}  // namespace qor
