// MEMBERS and CHECK: the members of a DIR fileref.
#include <algorithm>
#include <cstring>
#include <iostream>
#include <vector>

#include "frame/status_codes.h"
#include "host/frontend/reporting.h"
#include "host/frontend/session.h"

namespace qor_front {

namespace {

inline constexpr std::uint32_t want_member_info = 0x8;  // fill member_info, probe for a directory
inline constexpr std::uint32_t split_extension = 0x2;   // the name without its extension
inline constexpr std::uint32_t copy_extension = 0x20;   // the whole name, the extension beside it

// Drops trailing blanks and NULs from a fixed-width field. Because the extension buffer starts as
// spaces, an extension the module did not fill comes back empty.
std::string trimmed(const char* text, std::size_t size) {
    std::string result(text, size);
    while (!result.empty() && (result.back() == ' ' || result.back() == '\0')) result.pop_back();
    return result;
}

}  // namespace

// Opens the directory, shows its Directory= value when the module makes that item, then prints one
// line per member until no_more_members, an error or an interrupt. The handle is closed on every
// path once opened.
bool session::members(const statement& s) {
    qor::directory_handle* handle = nullptr;
    if (!open_directory(s, &handle)) return false;

    qor::information_item* item = nullptr;
    host_.clear_message_args();
    // The item is shown only when the slot returns 0 with a non-null item, and it is released
    // right after.
    if (host_.slot<qor::make_directory_item_slot>(qor::slot_make_directory_item)(handle, &item) == 0 && item) {
        note_line("Members of fileref " + s.fileref + ": Directory=" +
                  (item->value != nullptr ? std::string(item->value, item->value_length) : std::string()) + ".");
        host_.slot<qor::release_directory_item_slot>(qor::slot_release_directory_item)(nullptr, item);
    }

    const auto read_member = host_.slot<qor::read_directory_member_slot>(qor::slot_read_directory_member);
    // With split the name comes without its extension; otherwise the whole name is returned, with
    // the extension beside it.
    const std::uint32_t request = want_member_info | (s.split ? split_extension : copy_extension);
    std::vector<char> name(static_cast<std::size_t>(qor::longest_member_name) + 16);
    void* cursor = nullptr;
    std::int64_t count = 0;
    bool ok = true;
    progress_.start(s.fileref + ": listing members");
    // The walk ends at 0x802; the next read would list the directory anew.
    for (;;) {
        if (interrupted()) {
            ok = fail_plain(s, "Interrupted while reading the members");
            break;
        }
        char extension[8];
        // Refilled with spaces on each round so that a member without an extension shows none,
        // rather than the previous member's.
        std::memset(extension, ' ', sizeof extension);
        std::int32_t length = 0;
        qor::member_info info{};  // the module only ORs type bits in
        host_.clear_message_args();
        const auto status = read_member(&cursor, handle, name.data(), &length, extension, request, &info);
        if (status == qor::status::no_more_members) break;
        if (status != 0) {
            ok = fail(s, status, "while reading member " + std::to_string(count + 1));
            break;
        }
        const bool directory = (info.type_bits & 2) != 0;
        // A negative length is taken as 0.
        const std::string member(name.data(), static_cast<std::size_t>(std::max(0, length)));
        const std::string ext = trimmed(extension, sizeof extension);
        std::cout << (directory ? "directory  " : "file       ") << member;
        if (!ext.empty()) std::cout << "  extension " << ext;
        std::cout << '\n';
        ++count;
    }
    progress_.stop();
    std::cout.flush();
    // True only when a failure followed printed members, so the partial listing is known to have
    // gone out.
    output_given_out_ = !ok && count > 0;
    close_directory(s, handle);
    // The count is reported only when the walk finished; exactly one takes the singular.
    if (ok) note_line(std::to_string(count) + (count == 1 ? " member" : " members") + " in fileref " + s.fileref + ".");
    return ok;
}

// Warns only when a member with an extension was given and neither the assignment nor the
// statement's own options set FILEEXT. An unknown fileref gets no warning.
void session::warn_unused_extension(const statement& s) {
    if (!s.member.given || !s.member.has_extension) return;
    const auto* info = known(s.fileref);
    if (info == nullptr || info->summary.fileext || summarize_options(s.options).fileext) return;
    warning_line("The extension \"" + s.member.extension + "\" of " + s.fileref + "(" + s.member.name + ", " +
                 s.member.extension + ") is not used: fileref " + s.fileref +
                 " was assigned without FILEEXT, so the member is the remote file \"" + s.member.name +
                 "\". Assign it with FILEEXT for \"" + s.member.name + "." + s.member.extension + "\".");
}

bool session::check(const statement& s) {
    warn_unused_extension(s);
    qor::directory_handle* handle = nullptr;
    if (!open_directory(s, &handle)) return false;
    char extension[8];
    std::memset(extension, ' ', sizeof extension);
    // At most 8 bytes are copied into the space-padded field, which is passed with no terminator.
    // The field is passed only when an extension was given.
    std::memcpy(extension, s.member.extension.data(), std::min<std::size_t>(8, s.member.extension.size()));
    progress_.start(s.fileref + ": checking " + s.member.name);
    host_.clear_message_args();
    // Slot 28 downloads the member, waits WAIT_MILLISECONDS and closes it again.
    const auto status = host_.slot<qor::check_member_slot>(qor::slot_check_member)(
        handle, s.member.name.data(), static_cast<std::int32_t>(s.member.name.size()),
        s.member.has_extension ? extension : nullptr);
    progress_.stop();
    const std::string label = s.fileref + "(" + s.member.name + ")";
    bool ok = true;
    // success and not_found are both answers printed to stdout; only other statuses fail the
    // statement.
    if (status == qor::status::success) {
        std::cout << label << " can be opened." << std::endl;
    } else if (status == qor::status::not_found) {
        // not_found is an answer, so the message arguments it left are cleared instead of
        // reported.
        host_.clear_message_args();
        std::cout << label << " cannot be opened." << std::endl;
    } else {
        ok = fail(s, status, "to check the member");
    }
    // Reached in all three outcomes, so the handle is closed after every check.
    close_directory(s, handle);
    return ok;
}

}  // namespace qor_front
