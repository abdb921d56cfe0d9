// One SSH connection that the filerefs of a program share: OpenSSH's ssh as
// a connection master (ssh -M -N) with its control socket in the host's
// private TEMP directory, and each fileref's sftp opening its session
// through that socket instead of logging in. The block lives in the host's
// default pool, found through the records that use it (no module-wide
// state); client/shared_connection_join.h starts and joins it.
#pragma once

#include "frame/fileref_record.h"

namespace qor {

// Room for the control socket's path. A Unix socket's name holds at most
// 107 bytes, and ssh first binds the path with 17 bytes more (a dot and 16
// random letters), then renames it: a longer path cannot serve.
inline constexpr std::int32_t control_socket_room = 104;
inline constexpr std::int32_t control_socket_longest = 107 - 17;

struct shared_connection {
    std::int32_t users;  // records whose `shared` points here
    // Program, user, host, OPTIONS and OPTIONSX of the filerefs that may
    // share it, NUL-separated (in the default pool).
    char* key;
    std::int32_t key_length;
    // The running master and its control socket; no process when it ended
    // or could not be started.
    char control_socket[control_socket_room + 1];
    client_process* process;
    qor::journal* journal;
    qor::launcher* launcher;
    // The word the master prints once it has logged in, and whether it has.
    char ready_word[28];
    bool logged_in;
    // Counts the masters started; a client knows which one it runs through.
    std::int32_t generation;
    // A master could not be started: the filerefs log in on their own.
    bool given_up;
};

// Ends the master, if one runs: the socket goes with it (ssh removes it on
// SIGTERM; one left by a killed master goes with the TEMP directory).
void end_shared_master(shared_connection* shared);

// The record's client session was lost or given up (its connection closed,
// it stalled, it was killed): the connection under it is suspect, so the
// master it ran through is ended, and the next launch starts a new one; so
// is a master still logging in beside it. A client of an earlier master
// (already replaced) ends nothing.
void drop_shared_master_of(fileref_record* record);

// The record no longer uses its shared connection (its client has ended):
// the last user ends the master and frees the block.
void leave_shared_connection(fileref_record* record);

}  // namespace qor
