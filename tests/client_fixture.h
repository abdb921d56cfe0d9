// The fixture of the client-session tests: our host with the library
// loaded, the stand-in client over a private remote tree, slot 11 and the
// slots that end an open, and what these tests look at: the messages in
// order, the client's command lines, the context's settings.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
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
inline constexpr int stand_in_wait_milliseconds = 100;

struct opened {
    qor::status_code status = 0;
    qor::file_context* context = nullptr;
    qor::open_request request{};
};

// Ends every client when a test runs far longer than it should: the module
// waits while a client runs silently, so a client that never answers must
// not hold the test forever.
class client_watchdog {
public:
    client_watchdog(qor_host::process_kernel& kernel, std::chrono::seconds limit)
        : thread_([this, &kernel, limit] {
              std::unique_lock lock(mutex_);
              if (!stop_.wait_for(lock, limit, [this] { return stopping_; })) {
                  ADD_FAILURE() << "the test ran over " << limit.count() << " s; its clients were ended";
                  kernel.interrupt_clients();
              }
          }) {}
    ~client_watchdog() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        stop_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::thread thread_;
};

class client_test : public module_test {
protected:
    void SetUp() override {
        module_test::SetUp();
        watchdog_ = std::make_unique<client_watchdog>(host->kernel(), std::chrono::seconds(120));
        // Listings name an owner and a group, as psftp's long listing does.
        fake.set("FAKE_PSFTP_USER", "user");
        fake.set("FAKE_PSFTP_GROUP", "group");
        fake.set_start_directory("/home/u");
        fake.make_remote_directory("/home/u");
    }

    // PATH naming the stand-in, HOST and USER, the short wait, then `extra`.
    static std::string stand_in(const std::string& extra = "", int wait = stand_in_wait_milliseconds) {
        return "path='" + fake_client::program() + "' host='h' user='u' wait_milliseconds=" + std::to_string(wait) +
               " " + extra;
    }
    // Assigns with the stand-in's switches as they are now (each launch reads
    // them from the kernel's client environment).
    qor::status_code assign(const std::string& name, const std::string& path, const std::string& options) {
        fake.apply(host->kernel());
        return host->assign(name, path, options);
    }

    // Slot 11 with the given open flags, record format and open-time options.
    opened open(const std::string& name, std::uint32_t flags, const std::string& open_options = "",
                std::uint32_t record_format = 0) {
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
    // An open with neither input nor output: the context then holds the
    // resolved settings (and, when no command followed the launch, the
    // command line in command_buffer).
    opened open_neither(const std::string& name, const std::string& open_options = "",
                        std::uint32_t record_format = 0) {
        return open(name, 0, open_options, record_format);
    }
    static std::string command_line_of(const qor::file_context* context) {
        return std::string(context->command_buffer);
    }

    // Slot 18 until it answers anything but 0 (bounded in count and time);
    // the records read, then the status that ended the reading.
    std::vector<std::string> read_all(qor::file_context* context, qor::status_code* end = nullptr) {
        std::vector<std::string> records;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (int i = 0; i < 100000 && std::chrono::steady_clock::now() < deadline; ++i) {
            const void* record = nullptr;
            std::int32_t length = 0;
            const qor::status_code status =
                slot<qor::read_record_slot>(qor::slot_read_record)(context, &record, &length, nullptr);
            if (status != 0) {
                if (end != nullptr) *end = status;
                return records;
            }
            records.emplace_back(static_cast<const char*>(record), static_cast<std::size_t>(length));
        }
        ADD_FAILURE() << "reading did not end";
        return records;
    }
    qor::status_code close(qor::file_context* context) {
        return slot<qor::close_file_slot>(qor::slot_close_file)(context, nullptr, nullptr, nullptr);
    }
    void close_and_deassign(opened& o, const std::string& name) {
        if (o.context != nullptr) {
            EXPECT_EQ(close(o.context), 0u);
        }
        o.context = nullptr;
        EXPECT_EQ(host->deassign(name), 0u);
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

    // ---- what the host reported
    // The single argument of a failure status (catalog text or own text).
    std::string failure_text() const {
        const auto& args = host->message_args();
        if (args.size() != 1) return "<" + std::to_string(args.size()) + " arguments>";
        std::string text = args.front();
        while (!text.empty() && text.back() == '\0') text.pop_back();
        return text;
    }
    // Catalog text `number` of set 566 as a failure carries it.
    std::string catalog_text(int number, const std::vector<std::string>& args = {}) const {
        std::string text = host->catalog_text(number, args);
        while (!text.empty() && text.back() == '\0') text.pop_back();
        return text;
    }
    // Catalog numbers written at once, in order.
    std::vector<int> catalog_numbers() const {
        std::vector<int> numbers;
        for (const auto& message : host->messages())
            if (message.kind == qor_host::reported_message::kind::catalog) numbers.push_back(message.number);
        return numbers;
    }
    std::vector<std::string> catalog_args(int number) const {
        for (const auto& message : host->messages())
            if (message.kind == qor_host::reported_message::kind::catalog && message.number == number)
                return message.args;
        return {"<message " + std::to_string(number) + " not written>"};
    }
    std::vector<std::string> log_lines() const {
        std::vector<std::string> lines;
        for (const auto& message : host->messages())
            if (message.kind == qor_host::reported_message::kind::log) lines.push_back(message.text);
        return lines;
    }
    bool logged(const std::string& part) const {
        for (const std::string& line : log_lines())
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
    // Every text the host reported and the arguments pending, in one string.
    std::string everything_reported() const {
        std::string all;
        for (const auto& message : host->messages()) {
            all += message.text + "\n";
            for (const auto& arg : message.args) all += arg + "\n";
        }
        for (const auto& arg : host->message_args()) all += arg + "\n";
        return all;
    }

    void TearDown() override {
        watchdog_.reset();
        module_test::TearDown();
    }

    fake_client fake;

private:
    std::unique_ptr<client_watchdog> watchdog_;
};

}  // namespace qor_test
