// One name asked about, not the whole directory listed.
#include "client/list_name_alone.h"

#include <cstring>
#include <string_view>

#include "client/client_dialect.h"
#include "client/enter_remote_directory.h"
#include "client/list_remote_directory.h"
#include "client/listing_chain.h"
#include "client/psftp_wildcards.h"
#include "client/reply_lines.h"
#include "frame/catalog_numbers.h"
#include "frame/fileref_record.h"
#include "frame/host_services.h"

namespace qor {

namespace {

// Whether the client refused the listing as missing, or otherwise.
class refusal_sink final : public listing_event_sink {
public:
    explicit refusal_sink(const client_dialect& dialect) : dialect_(dialect) {}

    // Only refusal events count; at most listing_parser::longest_line bytes of the text are
    // uppercased before is_missing_line judges them, and any refusal that is not a missing line
    // sets other_ for good.
    void take(const listing_event& event) override {
        if (event.kind != listing_event_kind::refusal) return;
        char upper[listing_parser::longest_line];
        const std::size_t size = event.text.size() < sizeof upper ? event.text.size() : sizeof upper;
        for (std::size_t at = 0; at < size; ++at) {
            const char byte = event.text[at];
            upper[at] = upper_ascii(byte);
        }
        if (is_missing_line(dialect_, std::string_view(upper, size))) {
            missing_ = true;
        } else {
            other_ = true;
        }
    }

    // False when no refusal came at all, so a silent or empty answer never reads as missing.
    bool only_missing() const { return missing_ && !other_; }

private:
    const client_dialect& dialect_;
    bool missing_ = false;
    bool other_ = false;
};

// The directory part a command names when the client has not entered the
// remote directory: "DIR/" (nothing when it stands there).
std::size_t directory_part(const file_context* context, char* out, std::size_t room) {
    // Without the pending-directory flag the client already stands in the remote directory and
    // nothing is put in front. A result of room + 1 means the part did not fit; callers test for a
    // result above their room. Example: "a/b" gives "a/b/" (4 bytes), while "a/" is copied as it
    // is (2 bytes).
    if ((context->record->flags & record_directory_pending) == 0) return 0;
    const std::string_view directory = remote_directory_of(context);
    const bool slash = directory.back() != '/';
    if (directory.size() + (slash ? 1 : 0) > room) return room + 1;
    std::memcpy(out, directory.data(), directory.size());
    if (slash) out[directory.size()] = '/';
    return directory.size() + (slash ? 1 : 0);
}

// sftp: "ls" of the name, which the server looks up alone.
status_code look_up_alone(file_context* context, std::string_view name, lone_name* answer) {
    char path[command_buffer_size / 2];
    const std::size_t directory = directory_part(context, path, sizeof path);
    // A path that does not fit, including the room + 1 case, leaves the answer as the caller set
    // it (unclear), so the whole directory is listed instead.
    if (directory + name.size() > sizeof path) return status::success;
    std::memcpy(path + directory, name.data(), name.size());
    refusal_sink refusals(dialect_of(context));
    listing_rules rules;
    rules.longest_name = static_cast<std::size_t>(listing_text_size);
    int entry_lines = 0;
    const status_code status =
        list_unchecked(context, std::string_view(path, directory + name.size()), false, rules, refusals, &entry_lines);
    if (status != status::success) return status;
    // Any entry line means the name is there. Otherwise only a pure "not found" answer counts as
    // missing. Anything else keeps the answer unclear.
    if (entry_lines > 0) {
        *answer = lone_name::exists;
    } else if (refusals.only_missing()) {
        *answer = lone_name::missing;
    }
    return status::success;
}

// psftp: "ls" of a pattern for the name in every case the host folds alike.
status_code list_by_pattern(file_context* context, std::string_view name, lone_name* answer) {
    char bytes[256];
    // The fold table maps each byte to what uppercase_bytes makes of it. That lets the pattern
    // cover every byte that folds to the same form as a letter of the name.
    for (int at = 0; at < 256; ++at) bytes[at] = static_cast<char>(at);
    uppercase_bytes(bytes, 256);
    unsigned char fold[256];
    for (int at = 0; at < 256; ++at) fold[at] = static_cast<unsigned char>(bytes[at]);

    char pattern[command_buffer_size / 2];
    const std::size_t directory = directory_part(context, pattern, sizeof pattern);
    if (directory > sizeof pattern) return status::success;
    const std::size_t room = sizeof pattern - directory;
    const std::size_t length = psftp_any_case_pattern(name, fold, pattern + directory, room);
    // Zero or a length past the room means no pattern could be built for this name; the answer
    // stays unclear.
    if (length == 0 || length > room) return status::success;
    const std::string_view leaf(pattern + directory, length);
    const std::string_view text(pattern, directory + length);
    // A pattern that could match a name holding a line feed would need the probe, which this path
    // does not run, so the whole listing is used instead.
    if (psftp_pattern_may_match_line_feed(leaf)) return status::success;

    // The chain's ends are kept so that entries appended by a refused listing can be taken back
    // out of the chain.
    listing_entry* const first = context->listing_first;
    listing_entry* const cursor = context->listing_cursor;
    listing_chain chain(context);
    listing_rules rules;
    rules.longest_name = static_cast<std::size_t>(listing_text_size);
    rules.pattern = leaf;
    rules.check_pattern = true;
    int entry_lines = 0;
    const status_code status = list_unchecked(context, text, true, rules, chain, &entry_lines);
    if (status != status::success) return status;
    // A name that could not be remembered fails the request instead of leaving a listing with
    // names left out.
    if (chain.memory_failure() != 0) {
        context->last_status = chain.memory_failure();
        return attach_catalog_text(catalog::request_failed, text_arg(text));
    }
    if (chain.refused()) {
        // Whatever went wrong, the whole listing tells it as it always has.
        context->listing_first = first;
        context->listing_cursor = cursor;
        return status::success;
    }
    *answer = lone_name::compare_entries;
    return status::success;
}

}  // namespace

status_code list_name_alone(file_context* context, lone_name* answer) {
    *answer = lone_name::unclear;
    // No copied file name leaves the answer unclear.
    if (context->file_name_copy == nullptr || context->file_name_copy_length <= 0) return status::success;
    const std::string_view name(context->file_name_copy, static_cast<std::size_t>(context->file_name_copy_length));
    // "." and ".." are never listed as names of the directory.
    if (name == "." || name == "..") return status::success;
    const client_dialect& dialect = dialect_of(context);
    // A dialect without an exact pattern looks the name up on the server; one with it lists the
    // name by pattern.
    if (dialect.exact_pattern == nullptr) return look_up_alone(context, name, answer);
    return list_by_pattern(context, name, answer);
}

}  // namespace qor
