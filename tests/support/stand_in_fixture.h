// The fixture of the tests that drive the stand-in client: our host with the
// library loaded, the stand-in over a private remote tree, short forms of the
// slots an open goes through (11 open, 18 read, 19 write, 21 and 27 close),
// and what these tests look at: the messages in order, the client's command
// lines, the fileref's record. A watchdog ends every client when a test runs
// far longer than it should.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame/file_context.h"
#include "frame/fileref_record.h"
#include "frame/slots.h"
#include "frame/status_codes.h"
#include "host/process_kernel.h"
#include "host/temp_files.h"
#include "tests/support/fake_client.h"
#include "tests/support/module_fixture.h"
#include "tests/support/opened.h"

namespace qor_test {

// Tests of the waiting itself (silences, replies late to begin) give this
// short wait; every other test leaves WAIT_MILLISECONDS at the module's
// default, which costs nothing since a wait ends when the client answers.
inline constexpr int short_wait_milliseconds = 100;

// psftp's probe before every listing: the names holding a line feed (of
// `directory`, which ends in "/", or of the working directory).
inline std::string line_feed_probe_in(const std::string& directory) {
    return "ls \"" + directory + "*[^\x01-\x09\x0b-\xff]*\"\r\n";
}
inline const std::string line_feed_probe = line_feed_probe_in("");
// A prefix that cans the probe's reply (fake_client::canned).
inline const std::string line_feed_probe_prefix = "ls \"*[^";

// Ends every client when a test runs far longer than it should: the module
// waits while a client runs silently, so a client that never answers must
// not hold the test forever.
class client_watchdog {
public:
    client_watchdog(qor_host::process_kernel& kernel, std::chrono::seconds limit);
    ~client_watchdog();
    client_watchdog(const client_watchdog&) = delete;
    client_watchdog& operator=(const client_watchdog&) = delete;

private:
    struct state;
    std::unique_ptr<state> state_;
};

class stand_in_test : public module_test {
protected:
    void SetUp() override;
    void TearDown() override;

    // PATH naming the stand-in, HOST and USER, the wait (none: the default),
    // then `extra`.
    static std::string client_options(const std::string& extra = "", int wait = 0);
    // Assigns with the stand-in's switches as they are now (each launch reads
    // them from the kernel's client environment) and these whole options.
    qor::status_code assign_with(const std::string& name, const std::string& path, const std::string& options);
    // The same with client_options(extra).
    qor::status_code assign(const std::string& name, const std::string& path, const std::string& extra = "") {
        return assign_with(name, path, client_options(extra));
    }

    // Slot 11 with the given open flags, open-time options (parsed as the
    // host parses options given with an open) and record format.
    opened open(const std::string& name, std::uint32_t flags, const std::string& open_options = "",
                std::uint32_t record_format = 0);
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

    struct read_result {
        std::vector<std::string> records;
        qor::status_code status = 0;  // the status that ended the reading
    };
    // Slot 18 until it answers anything but 0 (bounded in count and time).
    read_result read_records(qor::file_context* context, int limit = 100000);
    // The records read; the status that ended the reading into `end`.
    std::vector<std::string> read_all(qor::file_context* context, qor::status_code* end = nullptr);
    qor::status_code write(qor::file_context* context, const std::string& record);
    qor::status_code close(qor::file_context* context,
                           qor::close_disposition disposition = qor::close_keeps_output);
    qor::status_code close_plain(qor::file_context* context,
                                 qor::close_disposition disposition = qor::close_keeps_output);
    void close_and_deassign(opened& o, const std::string& name);

    // The fileref's record as the module keeps it (null when not assigned).
    const qor::fileref_record* record_of(const std::string& name) const;
    int open_count(const std::string& name) const {
        const auto* record = record_of(name);
        return record != nullptr ? record->open_count : -1000;
    }

    // The commands the client received, without the launch's own cd.
    std::vector<std::string> commands_after_cd() const;

    // ---- what the host reported
    // Messages the host reported of one kind.
    std::vector<qor_host::reported_message> messages_of(enum qor_host::reported_message::kind kind) const;
    bool catalog_reported(std::int32_t number) const;
    // The single argument of a failure status (catalog text or own text), NUL dropped.
    std::string failure_text() const;
    // Catalog text `number` of set 566 as a failure carries it.
    std::string catalog_text(int number, const std::vector<std::string>& args = {}) const;
    // Catalog numbers written at once, in order.
    std::vector<int> catalog_numbers() const;
    std::vector<std::string> catalog_args(int number) const;
    std::vector<std::string> log_lines() const;
    bool logged(const std::string& part) const;
    // Every text the host reported and the arguments pending, in one string.
    std::string everything_reported() const;

    // Nothing of an open remains: no TEMP fileref, no open inner file.
    void expect_nothing_left_open();

    // Sets up a stand-in of a case's own (for canned replies that must
    // answer in that case only): listings name `owner` and `group`, and it
    // starts in /home/u, which exists. Apply it to the kernel after arranging.
    static void start_own_client(fake_client& own, const std::string& owner = "user",
                                 const std::string& group = "group") {
        own.set("FAKE_PSFTP_USER", owner);
        own.set("FAKE_PSFTP_GROUP", group);
        own.set_start_directory("/home/u");
        own.make_remote_directory("/home/u");
    }

    fake_client fake;

private:
    std::unique_ptr<client_watchdog> watchdog_;
};

// The client-session tests: the stand-in starts in /home/u, which exists.
class client_test : public stand_in_test {
protected:
    void SetUp() override {
        stand_in_test::SetUp();
        start_in_home(fake);
    }

    static void start_in_home(fake_client& client) {
        client.set_start_directory("/home/u");
        client.make_remote_directory("/home/u");
    }
    // A stand-in of a case's own: it starts in /home/u, `arrange` sets it up,
    // and the next launches use it.
    template <class Arrange>
    void prepare(fake_client& own, const Arrange& arrange) {
        start_in_home(own);
        arrange(own);
        own.apply(host->kernel());
    }
};

}  // namespace qor_test
