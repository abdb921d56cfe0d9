// The fixture of the directory tests: the stand-in fixture (our host, the
// stand-in client, slots 11 to 27) and short forms of the directory slots
// (26 open, 25 read, 22 close, 29 open a member, 28 check a member).
#pragma once

#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "dir/directory_handle.h"
#include "tests/support/stand_in_fixture.h"

namespace qor_test {

// One member as slot 25 handed it out.
struct member {
    std::string name;            // name_length bytes of the name buffer
    std::string extension;       // the 8-byte extension field
    std::uint32_t type_bits = 0; // member_info's type bits after the read
    bool operator==(const member&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const member& m) {
    return out << "{\"" << m.name << "\", \"" << m.extension << "\", " << m.type_bits << "}";
}

inline std::string blanks(int count) { return std::string(static_cast<std::size_t>(count), ' '); }
// An extension field: the text, blank padded to eight bytes.
inline std::string extension_field(const std::string& text) { return text + blanks(8 - static_cast<int>(text.size())); }

class directory_test_base : public stand_in_test {
protected:
    void SetUp() override {
        stand_in_test::SetUp();
        // Owner and group columns as the real client prints them: a name is
        // what follows the eight leading fields of a line.
        fake.set("FAKE_PSFTP_USER", "u");
        fake.set("FAKE_PSFTP_GROUP", "g");
        fake.apply(host->kernel());
    }

    qor::status_code assign_directory(const std::string& name, const std::string& path, const std::string& extra = "") {
        return assign(name, path, "dir " + extra);
    }

    qor::status_code open_directory(const std::string& name, qor::directory_handle** handle) {
        name8 fileref(name);
        return slot<qor::open_directory_slot>(qor::slot_open_directory)(handle, fileref.bytes, host->allocator());
    }
    qor::status_code close_directory(qor::directory_handle* handle) {
        return slot<qor::close_directory_slot>(qor::slot_close_directory)(handle);
    }

    // One slot 25 call. The name buffer is as large as the host's (the longest
    // name an entry holds) with a guard after it; the extension field starts
    // as "????????" so that what the module writes shows.
    struct read_outcome {
        qor::status_code status = 0;
        member got;
    };
    read_outcome read_member(qor::directory_handle* handle, void** cursor, std::uint32_t request,
                             qor::member_info* info) {
        char buffer[qor::longest_member_name + 8];
        std::memset(buffer, '#', sizeof buffer);
        char extension[8];
        std::memset(extension, '?', sizeof extension);
        std::int32_t length = -1;
        read_outcome outcome;
        outcome.status = slot<qor::read_directory_member_slot>(qor::slot_read_directory_member)(
            cursor, handle, buffer, &length, extension, request, info);
        EXPECT_EQ(std::string(buffer + qor::longest_member_name, 8), std::string(8, '#')) << "written past the buffer";
        if (outcome.status == 0) {
            outcome.got.name.assign(buffer, static_cast<std::size_t>(length));
            outcome.got.extension.assign(extension, 8);
            if (info != nullptr) outcome.got.type_bits = info->type_bits;
        }
        return outcome;
    }

    // Reads members until slot 25 answers anything but 0 (at most `limit`
    // members, 60 s). A fresh member_info for each member unless `shared`.
    struct walk {
        std::vector<member> members;
        qor::status_code status = 0;  // what ended the walk
    };
    walk read_all_members(qor::directory_handle* handle, std::uint32_t request, int limit = 200,
                          qor::member_info* shared = nullptr) {
        walk result;
        void* cursor = nullptr;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int i = 0; i < limit && std::chrono::steady_clock::now() < deadline; ++i) {
            qor::member_info fresh{};
            qor::member_info* info = shared != nullptr ? shared : &fresh;
            read_outcome outcome = read_member(handle, &cursor, request, info);
            if (outcome.status != 0) {
                result.status = outcome.status;
                return result;
            }
            result.members.push_back(outcome.got);
        }
        ADD_FAILURE() << "the walk did not end";
        return result;
    }

    // Slot 29 with the given open flags; the extension field and the options
    // given with the open (parsed as the host parses them) are optional.
    opened open_member(qor::directory_handle* handle, const std::string& name, std::uint32_t flags,
                       const std::string* extension = nullptr, std::uint32_t record_format = 0,
                       const std::string& open_options = "") {
        opened result;
        result.request.open_flags = flags;
        result.request.record_format = record_format;
        if (!open_options.empty()) {
            EXPECT_EQ(host->parse_options(open_options, qor::call_allows_nbyte, &result.request.options), 0u);
        }
        result.status = slot<qor::open_member_slot>(qor::slot_open_member)(
            &result.context, handle, name.data(), static_cast<std::int32_t>(name.size()),
            extension != nullptr ? extension->data() : nullptr, &result.request);
        return result;
    }
    qor::status_code check_member(qor::directory_handle* handle, const std::string& name,
                                  const std::string* extension = nullptr) {
        return slot<qor::check_member_slot>(qor::slot_check_member)(
            handle, name.data(), static_cast<std::int32_t>(name.size()),
            extension != nullptr ? extension->data() : nullptr);
    }

    // The command lines the client received that begin with `prefix`.
    std::vector<std::string> commands_starting(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const auto& line : fake.command_log())
            if (line.rfind(prefix, 0) == 0) found.push_back(line);
        return found;
    }
};

}  // namespace qor_test
