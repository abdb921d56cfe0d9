// The stamp a process of ours writes into the temporary names it leaves on a
// server, so that a later run can tell a leftover whose writer is certainly
// gone (and may be removed) from one whose writer may still be at work.
//
// 21 letters of "a-z2-7": 8 for this machine in this boot (a hash of its
// machine id, host name, boot id and namespace of process ids), 5 for the
// process id and 8 for the process's start time, each most significant first.
// A writer is gone only when the stamp names this machine in this boot and
// no process of that id with that start time runs; a stamp of anything else
// (another machine, an earlier boot, a container of its own, a text not of
// this form) names a writer that may live.
#pragma once

#include <string>
#include <string_view>

#include "frame/host_contract.h"

namespace qor_host {


// The stamp of process `pid` as it runs now; empty when the system does not
// tell (no start time, no boot id) or the numbers do not fit.
std::string writer_stamp_of(long pid);

// Whether the writer `stamp` names has certainly ended.
bool writer_is_gone(std::string_view stamp);

}  // namespace qor_host
