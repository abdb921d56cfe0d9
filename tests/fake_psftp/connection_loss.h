// The server's end of the connection, as the stand-in plays it on a signal
// from the test: SIGUSR1 is a connection that closes while the client waits
// at its prompt (it says so at once, as the real clients do: psftp prints its
// fatal line and exits, sftp's ssh and then sftp print theirs and sftp stays
// at its prompt); SIGUSR2 is one that is gone without a word yet (the next
// command finds out).
#pragma once

#include <string>

namespace fake_psftp {

struct connection_loss_words {
    std::string said_at_once;          // printed when the connection closes (SIGUSR1)
    bool exits_at_once;                // and the client ends (exit status 1)
    std::string said_at_next_command;  // printed when a command comes after the loss; empty:
                                       // the words are of another kind and the connection stays
    int exit_at_next_command;          // the exit status then
};

// Installs the handlers; the words must outlive the run.
void watch_for_connection_loss(const connection_loss_words& words);

// Whether the connection is gone.
bool connection_lost();
// Says what the client says for a command sent into a lost connection;
// the exit status to end with.
int say_connection_lost();

}  // namespace fake_psftp
