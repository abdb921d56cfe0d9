// The fixture module tests start from: a replacement host with the qorxbams
// library loaded, and the memory baseline taken right after the load.
//
//   class assign_test : public qor_test::module_test {};
//   TEST_F(assign_test, ...) { ...; expect_no_leak(); }
//
// Override settings() for another host configuration:
//   qor_host::host_settings settings() override { auto s = module_test::settings(); s.xcmd = 0.0; return s; }
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/host.h"
#include "host/memory.h"

namespace qor_test {

// Paths fixed at build time.
inline constexpr const char* module_path = QOR_MODULE_PATH;       // libqorxbams.so
inline constexpr const char* source_dir = QOR_SOURCE_DIR;         // the source tree
inline constexpr const char* fake_client_path = QOR_FAKE_CLIENT;  // tests/fake_psftp, as built
inline constexpr const char* frontend_path = QOR_FRONTEND;        // the `qor` front end, as built

// "0x80001004" for a status, for readable failure output.
std::string hex_status(qor::status_code status);

class module_test : public ::testing::Test {
protected:
    // The host's settings for this fixture (defaults: XCMD on, other-scope
    // anchors, no printing). Override to change them.
    virtual qor_host::host_settings settings();
    // Makes the host from settings() and loads the library; a failed load
    // fails the test before its body runs. Takes the baseline.
    void SetUp() override;
    // Destroys the host (it deassigns whatever is still assigned).
    void TearDown() override;

    // Expects blocks, bytes and private pools back at the baseline, and no
    // free of a block the host did not hand out; lists what is left.
    void expect_no_leak();
    // Takes the baseline anew (after deliberately keeping something).
    void take_baseline();

    // Runs `step` once to count its allocations, then once more for each of
    // them with that allocation failed (nth = 1..count), calling `check`
    // after each failed run; at most `limit` runs. Returns the count.
    std::int64_t sweep_allocation_failures(const std::function<void()>& step,
                                           const std::function<void(std::int64_t nth)>& check,
                                           std::int64_t limit = 500);

    // Slot n of the loaded instance, typed.
    template <class Slot>
    Slot slot(int number) const {
        return host->slot<Slot>(number);
    }

    std::unique_ptr<qor_host::host> host;
    qor_host::memory_totals baseline;
    std::uint64_t baseline_mark = 0;
};

// A writable 8-byte fileref name buffer, as the host passes names to slots.
struct name8 {
    explicit name8(std::string_view name);
    char bytes[8];
    std::string text() const;  // the 8 bytes, trailing blanks removed
};

}  // namespace qor_test
