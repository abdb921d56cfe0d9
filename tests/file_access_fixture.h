// The fixture of the file-access tests: our host with the library loaded, a
// stand-in client over a private remote tree, and short forms of the slots an
// open goes through (11 open, 18 read, 19 write, 21 and 27 close).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "file/file_context.h"
#include "frame/fileref_record.h"
#include "frame/slots.h"
#include "frame/status_codes.h"
#include "host/process_kernel.h"
#include "host/temp_files.h"
#include "tests/support/fake_client.h"
#include "tests/support/module_fixture.h"

namespace qor_test {

// The stand-in answers at once; this wait covers its start on a busy machine.
inline constexpr int fake_wait_milliseconds = 100;

// What an open gave back.
struct opened {
    qor::status_code status = 0;
    qor::file_context* context = nullptr;
    qor::open_request request{};
};

class file_access_test : public module_test {
protected:
    void SetUp() override {
        module_test::SetUp();
        // Listings name an owner and a group, as psftp's long listing does.
        fake.set("FAKE_PSFTP_USER", "user");
        fake.set("FAKE_PSFTP_GROUP", "group");
    }

    // The options every stand-in assignment carries, then `extra`.
    std::string client_options(const std::string& extra = "") const {
        return "path='" + fake_client::program() + "' host='h' user='u' wait_milliseconds=" +
               std::to_string(fake_wait_milliseconds) + " " + extra;
    }
    // Assigns with the stand-in's switches as they are now (a launch reads
    // them from the kernel's client environment).
    qor::status_code assign(const std::string& name, const std::string& path, const std::string& extra = "") {
        fake.apply(host->kernel());
        return host->assign(name, path, client_options(extra));
    }

    // Slot 11 with the given open flags, record format and open-time options
    // (parsed as the host parses options given with an open).
    opened open(const std::string& name, std::uint32_t flags, std::uint32_t record_format = 0,
                const std::string& open_options = "") {
        opened result;
        result.request.open_flags = flags;
        result.request.record_format = record_format;
        if (!open_options.empty()) {
            const auto status = host->parse_options(open_options, qor::call_allows_nbyte, &result.request.options);
            EXPECT_EQ(status, 0u) << "open options: " << open_options;
        }
        name8 fileref(name);
        result.status = slot<qor::open_file_slot>(qor::slot_open_file)(&result.context, fileref.bytes,
                                                                      host->allocator(), &result.request);
        return result;
    }

    struct read_result {
        std::vector<std::string> records;
        qor::status_code status = 0;  // the status that ended the reading
    };
    // Slot 18 until it answers anything but 0 (bounded in count and time).
    read_result read_all(qor::file_context* context, int limit = 100000) {
        read_result result;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int i = 0; i < limit && std::chrono::steady_clock::now() < deadline; ++i) {
            const void* record = nullptr;
            std::int32_t length = 0;
            result.status = slot<qor::read_record_slot>(qor::slot_read_record)(context, &record, &length, nullptr);
            if (result.status != 0) return result;
            result.records.emplace_back(static_cast<const char*>(record), static_cast<std::size_t>(length));
        }
        ADD_FAILURE() << "reading did not end";
        return result;
    }
    qor::status_code write(qor::file_context* context, const std::string& record) {
        return slot<qor::write_record_slot>(qor::slot_write_record)(context, record.data(),
                                                                    static_cast<std::int32_t>(record.size()), 0);
    }
    qor::status_code close(qor::file_context* context) {
        return slot<qor::close_file_slot>(qor::slot_close_file)(context, nullptr, nullptr, nullptr);
    }
    qor::status_code close_plain(qor::file_context* context) {
        return slot<qor::close_file_slot>(qor::slot_close_file_plain)(context, nullptr, nullptr, nullptr);
    }

    // The fileref's record as the module keeps it (null when not assigned).
    const qor::fileref_record* record_of(const std::string& name) const {
        const name8 key(name);
        auto* list = static_cast<qor::registry_list*>(host->instance()->registry_cell);
        for (auto* record = list != nullptr ? list->first : nullptr; record != nullptr; record = record->next) {
            if (std::memcmp(record->key, key.bytes, 8) == 0) return record;
        }
        return nullptr;
    }
    int open_count(const std::string& name) const {
        const auto* record = record_of(name);
        return record != nullptr ? record->open_count : -1000;
    }

    // The commands the client received, without the launch's own cd.
    std::vector<std::string> commands_after_cd() const {
        std::vector<std::string> log = fake.command_log();
        if (!log.empty() && log.front().rfind("cd ", 0) == 0) log.erase(log.begin());
        return log;
    }

    // Messages the host reported of one kind.
    std::vector<qor_host::reported_message> messages_of(enum qor_host::reported_message::kind kind) const {
        std::vector<qor_host::reported_message> found;
        for (const auto& message : host->messages())
            if (message.kind == kind) found.push_back(message);
        return found;
    }
    bool catalog_reported(std::int32_t number) const {
        for (const auto& message : host->messages())
            if (message.kind == qor_host::reported_message::kind::catalog && message.number == number) return true;
        return false;
    }
    // The text argument of a failure status (catalog text or own text), NUL dropped.
    std::string failure_text() const {
        const auto& args = host->message_args();
        if (args.size() != 1) return "<" + std::to_string(args.size()) + " arguments>";
        std::string text = args.front();
        while (!text.empty() && text.back() == '\0') text.pop_back();
        return text;
    }
    bool logged(const std::string& part) const {
        for (const auto& message : host->messages())
            if (message.kind == qor_host::reported_message::kind::log && message.text.find(part) != std::string::npos)
                return true;
        return false;
    }

    // Nothing of an open remains: no TEMP fileref, no open inner file.
    void expect_nothing_left_open() {
        EXPECT_EQ(host->temps().assigned(), 0);
        EXPECT_EQ(host->temps().open_files(), 0);
    }

    fake_client fake;
};

}  // namespace qor_test
