// The class of a failed statement, for the exit status (and for whether it
// is worth running again).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "frame/catalog_numbers.h"
#include "frame/status_codes.h"
#include "host/frontend/reporting.h"
#include "host/frontend/session.h"
#include "host/message_catalog.h"
#include "host/process_kernel.h"

namespace qor_front {

void session::begin_statement() {
    host_.catalog().begin_statement();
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
    if (kind == failure_class::other && remote_name_missing(s)) {
        kind = failure_class::remote_missing;
        // The client's refusal did not say why; the access method's own
        // look at the directory did.
        error_line(std::string(s.member.given ? "No such member in the remote directory" : "No such remote file") +
                   " (" + where(s) + ").");
    }
    return kind;
}

// A download refused by the client may be a missing file or one the account
// may not read; the access method's own existence check tells them apart.
// Asked only for a plain remote file, whose name that check looks up, and
// quietly: its answer is for the exit status alone.
bool session::remote_name_missing(const statement& s) {
    if (s.kind != verb::read) return false;
    const auto* info = known(s.fileref);
    if (info == nullptr || info->path.empty() || info->path.front() == '(') return false;
    if (info->summary.dir != s.member.given) return false;
    const auto& numbers = host_.catalog().numbers_named();
    if (std::find(numbers.begin(), numbers.end(), qor::catalog::request_failed) == numbers.end()) return false;
    const bool printing = host_.settings().print_messages;
    host_.settings().print_messages = false;
    const bool missing = s.member.given ? member_missing(s) : file_missing(s);
    host_.clear_message_args();
    host_.settings().print_messages = printing;
    return missing;
}

bool session::file_missing(const statement& s) {
    auto name = name_of(s.fileref);
    host_.clear_message_args();
    return host_.slot<qor::check_exists_slot>(qor::slot_check_exists)(name.data(), host_.allocator(), nullptr,
                                                                      nullptr) == qor::status::not_found;
}

// A member is missing when the directory's own listing, walked through the
// access method, holds no member of that name (with the extension given,
// the name as FILEEXT joins them). A directory that cannot be listed tells
// nothing.
bool session::member_missing(const statement& s) {
    constexpr std::uint32_t copy_extension = 0x20;
    constexpr std::int64_t most_members = 1000000;
    const std::string wanted = s.member.has_extension ? s.member.name + "." + s.member.extension : s.member.name;
    auto name = name_of(s.fileref);
    qor::directory_handle* handle = nullptr;
    host_.clear_message_args();
    if (host_.slot<qor::open_directory_slot>(qor::slot_open_directory)(&handle, name.data(), host_.allocator()) != 0)
        return false;
    const auto read_member = host_.slot<qor::read_directory_member_slot>(qor::slot_read_directory_member);
    std::vector<char> buffer(static_cast<std::size_t>(qor::longest_member_name) + 16);
    void* cursor = nullptr;
    bool listed = false;
    bool found = false;
    for (std::int64_t walked = 0; walked < most_members && !found; ++walked) {
        char extension[8];
        std::memset(extension, ' ', sizeof extension);
        std::int32_t length = 0;
        qor::member_info member{};
        host_.clear_message_args();
        const auto got = read_member(&cursor, handle, buffer.data(), &length, extension, copy_extension, &member);
        if (got == qor::status::no_more_members) {
            listed = true;
            break;
        }
        if (got != 0) break;
        found = std::string(buffer.data(), static_cast<std::size_t>(std::max(0, length))) == wanted;
    }
    host_.clear_message_args();
    host_.slot<qor::close_directory_slot>(qor::slot_close_directory)(handle);
    return listed && !found;
}

}  // namespace qor_front
