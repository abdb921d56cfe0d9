// What tells one process of this system from every other, now and later:
// its id with its start time (a process that gets the same id later started
// at another time), within one boot and one namespace of process ids.
#pragma once

#include <optional>
#include <string>

namespace qor_host {

// The whole of a small file, read without following a link; none when it
// cannot be read.
std::optional<std::string> read_small_file(const std::string& path, std::size_t limit);

// The start time of a process in clock ticks since boot, or none when there
// is no such process (or /proc does not tell).
std::optional<unsigned long long> start_time_of(long pid);

// The namespace of process ids this process counts in, and the boot of the
// system, each a word without blanks; "-" when the system does not tell.
std::string pid_namespace();
std::string boot_id();

}  // namespace qor_host
