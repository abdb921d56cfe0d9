#include "tests/support/stand_in_fixture.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace qor_test {

// Kept behind a pointer so that the thread's captured address stays valid for as long as the
// watchdog lives.
struct client_watchdog::state {
    std::mutex mutex;
    std::condition_variable stop;
    bool stopping = false;
    std::thread thread;
};

client_watchdog::client_watchdog(qor_host::process_kernel& kernel, std::chrono::seconds limit)
    : state_(std::make_unique<state>()) {
    state* s = state_.get();
    s->thread = std::thread([s, &kernel, limit] {
        std::unique_lock lock(s->mutex);
        // With the predicate, wait_for returns false only when the limit passed with `stopping`
        // still false; spurious wakeups loop back. The lock stays held through interrupt_clients,
        // so the destructor's lock waits for it to finish.
        if (!s->stop.wait_for(lock, limit, [s] { return s->stopping; })) {
            ADD_FAILURE() << "the test ran over " << limit.count() << " s; its clients were ended";
            kernel.interrupt_clients();
        }
    });
}

client_watchdog::~client_watchdog() {
    {
        std::lock_guard lock(state_->mutex);
        // `stopping` is set under the mutex before notify, so the thread either sees it in its
        // predicate or receives the notification; no wakeup is lost.
        state_->stopping = true;
    }
    state_->stop.notify_all();
    // The join comes before state_ is freed, since the thread uses both it and the kernel
    // reference it captured.
    state_->thread.join();
}

void stand_in_test::SetUp() {
    module_test::SetUp();
    // module_test::SetUp must run first, because `host` is used here.
    watchdog_ = std::make_unique<client_watchdog>(host->kernel(), std::chrono::seconds(120));
    // Listings name an owner and a group, as psftp's long listing does.
    fake.set("FAKE_PSFTP_USER", "user");
    fake.set("FAKE_PSFTP_GROUP", "group");
}

void stand_in_test::TearDown() {
    // The watchdog holds a reference to the kernel, so its thread is ended before the base
    // teardown runs.
    watchdog_.reset();
    module_test::TearDown();
}

std::string stand_in_test::client_options(const std::string& extra, int wait) {
    // A wait of 0 or less adds nothing, so the module's default applies. For example, ("x", 100)
    // gives "path='…' host='h' user='u' wait_milliseconds=100 x".
    const std::string waiting = wait > 0 ? "wait_milliseconds=" + std::to_string(wait) + " " : "";
    return "path='" + fake_client::program() + "' host='h' user='u' " + waiting + extra;
}

qor::status_code stand_in_test::assign_with(const std::string& name, const std::string& path,
                                            const std::string& options) {
    // Each assign copies the fake's switches as they are at this call, so switches set later reach
    // only later assigns.
    fake.apply(host->kernel());
    return host->assign(name, path, options);
}

opened stand_in_test::open(const std::string& name, std::uint32_t flags, const std::string& open_options,
                           std::uint32_t record_format) {
    opened result;
    result.request.open_flags = flags;
    result.request.record_format = record_format;
    if (!open_options.empty()) {
        const auto status = host->parse_options(open_options, qor::call_allows_nbyte, &result.request.options);
        // A parse error only records a failure; the open still goes ahead with whatever options
        // were parsed.
        EXPECT_EQ(status, 0u) << "open options: " << open_options;
    }
    name8 fileref(name);
    // The name goes to the slot as name8's 8 bytes, the same key form that record_of compares.
    result.status = slot<qor::open_file_slot>(qor::slot_open_file)(&result.context, fileref.bytes, host->allocator(),
                                                                   &result.request);
    return result;
}

stand_in_test::read_result stand_in_test::read_records(qor::file_context* context, int limit) {
    read_result result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Bounded both by `limit` reads and by 60 s. Reaching either bound falls through to the
    // failure below, with status still 0.
    for (int i = 0; i < limit && std::chrono::steady_clock::now() < deadline; ++i) {
        const void* record = nullptr;
        std::int32_t length = 0;
        result.status = slot<qor::read_record_slot>(qor::slot_read_record)(context, &record, &length, nullptr);
        // Any nonzero status ends the reading, and it is returned without a failure: the caller
        // decides whether it was the expected end.
        if (result.status != 0) return result;
        result.records.emplace_back(static_cast<const char*>(record), static_cast<std::size_t>(length));
    }
    ADD_FAILURE() << "reading did not end";
    return result;
}

std::vector<std::string> stand_in_test::read_all(qor::file_context* context, qor::status_code* end) {
    read_result result = read_records(context);
    // `end` stays untouched when the reading stopped at a bound with status 0.
    if (result.status != 0 && end != nullptr) *end = result.status;
    return std::move(result.records);
}

qor::status_code stand_in_test::write(qor::file_context* context, const std::string& record) {
    return slot<qor::write_record_slot>(qor::slot_write_record)(context, record.data(),
                                                                static_cast<std::int32_t>(record.size()), 0);
}

qor::status_code stand_in_test::close(qor::file_context* context, qor::close_disposition disposition) {
    return slot<qor::close_file_slot>(qor::slot_close_file)(context, disposition, nullptr, nullptr);
}

qor::status_code stand_in_test::close_plain(qor::file_context* context, qor::close_disposition disposition) {
    return slot<qor::close_file_slot>(qor::slot_close_file_plain)(context, disposition, nullptr, nullptr);
}

void stand_in_test::close_and_deassign(opened& o, const std::string& name) {
    if (o.context != nullptr) {
        // A failed close is only recorded. The context is dropped and the deassign runs either
        // way.
        EXPECT_EQ(close(o.context), 0u);
    }
    o.context = nullptr;
    EXPECT_EQ(host->deassign(name), 0u);
}

const qor::fileref_record* stand_in_test::record_of(const std::string& name) const {
    const name8 key(name);
    auto* list = static_cast<qor::registry_list*>(host->instance()->registry_cell);
    for (auto* record = list != nullptr ? list->first : nullptr; record != nullptr; record = record->next) {
        // Keys are compared as fixed 8-byte fields, not as strings.
        if (std::memcmp(record->key, key.bytes, 8) == 0) return record;
    }
    return nullptr;
}

std::vector<std::string> stand_in_test::commands_after_cd() const {
    std::vector<std::string> log = fake.command_log();
    // rfind at position 0 is a prefix test. Only a first entry that starts with "cd " is dropped.
    if (!log.empty() && log.front().rfind("cd ", 0) == 0) log.erase(log.begin());
    return log;
}

std::vector<qor_host::reported_message> stand_in_test::messages_of(
    enum qor_host::reported_message::kind kind) const {
    std::vector<qor_host::reported_message> found;
    for (const auto& message : host->messages())
        if (message.kind == kind) found.push_back(message);
    return found;
}

bool stand_in_test::catalog_reported(std::int32_t number) const {
    for (const auto& message : host->messages())
        if (message.kind == qor_host::reported_message::kind::catalog && message.number == number) return true;
    return false;
}

std::string stand_in_test::failure_text() const {
    const auto& args = host->message_args();
    // Any other count yields a marker such as "<0 arguments>", so a comparison fails with that
    // shown.
    if (args.size() != 1) return "<" + std::to_string(args.size()) + " arguments>";
    std::string text = args.front();
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

std::string stand_in_test::catalog_text(int number, const std::vector<std::string>& args) const {
    std::string text = host->catalog_text(number, args);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

std::vector<int> stand_in_test::catalog_numbers() const {
    std::vector<int> numbers;
    for (const auto& message : host->messages())
        if (message.kind == qor_host::reported_message::kind::catalog) numbers.push_back(message.number);
    return numbers;
}

std::vector<std::string> stand_in_test::catalog_args(int number) const {
    for (const auto& message : host->messages())
        if (message.kind == qor_host::reported_message::kind::catalog && message.number == number)
            return message.args;
    // A missing message yields one placeholder argument, so an EXPECT on the result names the
    // number that was not written.
    return {"<message " + std::to_string(number) + " not written>"};
}

std::vector<std::string> stand_in_test::log_lines() const {
    std::vector<std::string> lines;
    for (const auto& message : host->messages())
        if (message.kind == qor_host::reported_message::kind::log) lines.push_back(message.text);
    return lines;
}

bool stand_in_test::logged(const std::string& part) const {
    for (const std::string& line : log_lines())
        if (line.find(part) != std::string::npos) return true;
    return false;
}

std::string stand_in_test::everything_reported() const {
    std::string all;
    for (const auto& message : host->messages()) {
        all += message.text + "\n";
        for (const auto& arg : message.args) all += arg + "\n";
    }
    // The pending arguments of a failure come after every reported message.
    for (const auto& arg : host->message_args()) all += arg + "\n";
    return all;
}

void stand_in_test::expect_nothing_left_open() {
    // Both counts must be 0: no TEMP fileref left assigned and no inner file left open.
    EXPECT_EQ(host->temps().assigned(), 0);
    EXPECT_EQ(host->temps().open_files(), 0);
}

}  // namespace qor_test
