// Whole local files as the stand-in's transfers read and write them.
#pragma once

#include <sys/types.h>

#include <string>

namespace fake_psftp {

// Reads a whole local file; false when it cannot be read.
bool read_local(const std::string& path, std::string* bytes);

// Writes a whole file; a new file takes `mode` (less the umask), as the
// client creates its target with the rights of its source.
bool write_local(const std::string& path, const std::string& bytes, mode_t mode);

}  // namespace fake_psftp
