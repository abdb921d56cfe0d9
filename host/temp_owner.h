// Who owns a TEMP directory, so that one left by a run that was killed can be
// told from one in use and removed by a later host.
//
// A host stamps its directory with "owner", a symbolic link whose text is
// its process id and the process's start time (from /proc/PID/stat), so
// that a process that got the same id later is not taken for the owner, and
// the namespace of process ids and the boot they count in. A link is made in
// one step (no reader sees half a stamp) and is no file among the TEMP files
// (nothing that sums their bytes counts it). A directory whose stamp names a
// process that is gone belongs to nobody any more.
#pragma once

#include <string>

namespace qor_host {

// The beginning of every TEMP directory's name ("qortemp-XXXXXX").
inline constexpr char temp_directory_prefix[] = "qortemp-";

// Writes the stamp of this process into `directory`; false with `error` set
// when it cannot.
bool stamp_temp_owner(const std::string& directory, std::string* error);

// Removes the TEMP directories under `parent` that belong to this user and
// whose stamp names a process that is gone; returns how many. A directory
// without a readable stamp (one being made this moment, or of another kind)
// stays, and so does everything when this system does not show processes'
// start times.
int remove_abandoned_temp_directories(const std::string& parent);

}  // namespace qor_host
