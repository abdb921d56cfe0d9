// The stand-in speaks as OpenSSH's sftp 9.2 when it runs under the name
// "sftp" (a test links "sftp" to it): sftp's options ([-P port] [-i key]
// [-o Keyword=value] [-F file] [-b batchfile] [-q] ... [user@]host), its
// login texts (the switches FAKE_PSFTP_UNKNOWN_HOST, FAKE_PSFTP_REFUSE_HOST_KEY,
// FAKE_PSFTP_CHANGED_HOST_KEY and FAKE_PSFTP_ASK_PASSWORD, judged by
// StrictHostKeyChecking and BatchMode as ssh judges them), "Connected to
// host.", the prompt "sftp> ", the line editor's echo of every command it
// reads (a CR ends a line as LF does), and its commands (openssh_session.h).
// The other switches work as in psftp's mode.
#pragma once

#include "tests/fake_psftp/fake_settings.h"

namespace fake_psftp {

// Whether the program runs under OpenSSH sftp's name.
bool speaks_openssh(const char* program);

// Runs the stand-in as sftp; the exit status.
int run_openssh(int argc, char** argv, settings& options);

}  // namespace fake_psftp
