// The class of a failed statement, for the exit status (and for whether it
// is worth running again).
#include <algorithm>

#include "frame/catalog_numbers.h"
#include "frame/status_codes.h"
#include "host/frontend/session.h"
#include "host/message_catalog.h"
#include "host/process_kernel.h"

namespace qor_front {

void session::begin_statement() {
    statement_status_ = 0;
    output_given_out_ = false;
    host_.catalog().forget_numbers();
    losses_at_start_ = host_.kernel().client_losses();
}

failure_class session::failure_of(const statement& s) {
    failure_evidence evidence;
    evidence.status = statement_status_;
    evidence.numbers = host_.catalog().numbers_named();
    evidence.client_losses = host_.kernel().client_losses() - losses_at_start_;
    failure_class kind = classify(evidence);
    if (kind == failure_class::other && remote_name_missing(s)) kind = failure_class::remote_missing;
    return kind;
}

// A download refused by the client may be a missing file or one the account
// may not read; the access method's own existence check tells them apart.
// Asked only for a plain remote file, whose name that check looks up, and
// quietly: its answer is for the exit status alone.
bool session::remote_name_missing(const statement& s) {
    if (s.kind != verb::read || s.member.given) return false;
    const auto* info = known(s.fileref);
    if (info == nullptr || info->summary.dir || info->path.empty() || info->path.front() == '(') return false;
    const auto& numbers = host_.catalog().numbers_named();
    if (std::find(numbers.begin(), numbers.end(), qor::catalog::request_failed) == numbers.end()) return false;
    auto name = name_of(s.fileref);
    const bool printing = host_.settings().print_messages;
    host_.settings().print_messages = false;
    host_.clear_message_args();
    const auto status =
        host_.slot<qor::check_exists_slot>(qor::slot_check_exists)(name.data(), host_.allocator(), nullptr, nullptr);
    host_.clear_message_args();
    host_.settings().print_messages = printing;
    return status == qor::status::not_found;
}

}  // namespace qor_front
