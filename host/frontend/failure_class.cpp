#include "host/frontend/failure_class.h"

#include <algorithm>

#include "frame/catalog_numbers.h"
#include "frame/status_codes.h"
#include "host/frontend/session.h"

namespace qor_front {

namespace {

bool named(const failure_evidence& evidence, std::int32_t number) {
    return std::find(evidence.numbers.begin(), evidence.numbers.end(), number) != evidence.numbers.end();
}

}  // namespace

failure_class classify(const failure_evidence& evidence) {
    // The login comes first: a client that never reached its prompt says
    // nothing of the remote file. One that waited silently to the end of
    // WAIT_MILLISECONDS is a server gone quiet, not a refusal, and so is one
    // whose connection nothing took.
    if (named(evidence, qor::catalog::host_unreachable)) return failure_class::connection_lost;
    if (named(evidence, qor::catalog::client_failed) || named(evidence, qor::catalog::password_requested)) {
        return named(evidence, qor::catalog::no_answer) ? failure_class::connection_lost
                                                        : failure_class::login_refused;
    }
    if (evidence.client_losses > 0 || named(evidence, qor::catalog::no_answer)) return failure_class::connection_lost;
    const auto outcome = evidence.status & qor::status::inner_status_mask;
    if (outcome == qor::status::not_found || named(evidence, qor::catalog::mget_no_match) ||
        named(evidence, qor::catalog::lsfile_missing))
        return failure_class::remote_missing;
    return failure_class::other;
}

int exit_status_of(failure_class kind) {
    switch (kind) {
        case failure_class::remote_missing:
            return exit_remote_missing;
        case failure_class::login_refused:
            return exit_login_refused;
        case failure_class::connection_lost:
            return exit_connection_lost;
        case failure_class::other:
            break;
    }
    return exit_statement_failed;
}

}  // namespace qor_front
