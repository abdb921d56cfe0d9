// What a second Ctrl-C removes before qor ends at once: the hidden output
// file a statement is writing, and every file of the host's private TEMP
// directory (partial downloads, uploads to come). The names are kept in
// fixed buffers, so that the signal handler reaches them without
// allocating, and the removal uses only calls a signal handler may make.
#pragma once

#include <string>

namespace qor_host {
class process_kernel;
}

namespace qor_front {

// A hidden output file from its creation until it has its final name or
// is removed. False when every slot is taken (it is then not removed by an
// interrupt; a later qor run tells where to look for it).
bool remember_hidden_output(const std::string& path);
void forget_hidden_output(const std::string& path);

// The host's TEMP directory, and the kernel whose clients write into it,
// for the life of the run.
void remember_temp_directory(const std::string& path);
void remember_clients(qor_host::process_kernel* kernel);

// Ends every client, then removes the remembered files and the TEMP
// directory's files (and the directory). Async-signal-safe.
void remove_remembered_files();

}  // namespace qor_front
