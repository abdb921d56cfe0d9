// What kind of failure a statement met, from what the host itself saw while
// it ran: the catalog numbers the module named, the status it returned, and
// whether a client's output ended or its channel broke. The client's words
// are never read for it.
#pragma once

#include <cstdint>
#include <vector>

#include "frame/host_contract.h"

namespace qor_front {

enum class failure_class {
    other,            // a local error, a refusal of the server, a program error
    remote_missing,   // the remote file is not there, or nothing matched
    login_refused,    // the client never reached its first prompt
    connection_lost,  // the client ended, its channel broke or it stalled after the login
};

struct failure_evidence {
    qor::status_code status = 0;             // the first failed slot's status (0: none)
    std::vector<std::int32_t> numbers;       // catalog numbers named during the statement
    int client_losses = 0;                   // losses the kernel saw during the statement
};

failure_class classify(const failure_evidence& evidence);

// The exit status of a failure of that class (see session.h).
int exit_status_of(failure_class kind);

// Whether a statement that failed so may succeed when run again after a
// fresh login.
inline bool worth_retrying(failure_class kind) { return kind == failure_class::connection_lost; }

}  // namespace qor_front
