/*
 * Implements module_test and its helpers. SetUp builds a host from the overridable settings(),
 * loads the library and records the baseline that expect_no_leak later compares against.
 * sweep_allocation_failures reruns one step, failing each of its allocations in turn. hex_status
 * and name8 format values for assertions and slot calls.
 */
#include "tests/support/module_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qor_test {

std::string hex_status(qor::status_code status) {
    char text[16];
    // "%08X" pads to eight upper-case hex digits, so "0x", eight digits and the NUL fit in 16
    // bytes.
    std::snprintf(text, sizeof text, "0x%08X", status);
    return text;
}

// A new file's usual mode is fixed (not the test process's umask), so that
// the commands an upload sends are the same everywhere.
qor_host::host_settings module_test::settings() {
    qor_host::host_settings settings;
    settings.new_file_mode = 0644;
    return settings;
}

void module_test::SetUp() {
    host = std::make_unique<qor_host::host>(settings());
    // A failed ASSERT returns from SetUp before take_baseline, and gtest then skips the test body.
    ASSERT_EQ(host->load(module_path), 0u) << host->load_error();
    take_baseline();
}

void module_test::TearDown() { host.reset(); }

void module_test::take_baseline() {
    baseline = host->outstanding();
    baseline_mark = host->mark();
}

void module_test::expect_no_leak() {
    const auto now = host->outstanding();
    EXPECT_EQ(now.blocks, baseline.blocks) << host->memory().describe_outstanding(baseline_mark);
    EXPECT_EQ(now.bytes, baseline.bytes);
    EXPECT_EQ(now.pools, baseline.pools);
    EXPECT_EQ(host->memory().invalid_frees(), 0) << host->memory().last_invalid_free();
}

// If step makes 3 allocations, step runs 4 times in all: once to count, then with allocations 1, 2
// and 3 failed. Failing is switched back with 0 before check runs. The count comes only from the
// first run, capped at limit.
std::int64_t module_test::sweep_allocation_failures(const std::function<void()>& step,
                                                    const std::function<void(std::int64_t nth)>& check,
                                                    std::int64_t limit) {
    const auto before = host->allocations();
    step();
    const auto count = std::min(host->allocations() - before, limit);
    for (std::int64_t nth = 1; nth <= count; ++nth) {
        host->fail_allocation(nth);
        step();
        host->fail_allocation(0);
        check(nth);
    }
    return count;
}

// Blank-padded and cut to 8 bytes, with no NUL terminator: "ab" becomes "ab" plus six blanks, and
// "ABCDEFGHIJ" becomes "ABCDEFGH".
name8::name8(std::string_view name) {
    std::memset(bytes, ' ', sizeof bytes);
    std::memcpy(bytes, name.data(), std::min(name.size(), sizeof bytes));
}

std::string name8::text() const {
    std::string result(bytes, sizeof bytes);
    while (!result.empty() && (result.back() == ' ' || result.back() == '\0')) result.pop_back();
    return result;
}

}  // namespace qor_test
