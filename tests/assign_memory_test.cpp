// Assign and deassign when memory runs out: every allocation failed in turn
// gives 0x80000803, leaves a state that deassign can end, and leaks nothing.
#include <ostream>
#include <string>

#include "frame/status_codes.h"
#include "tests/support/module_fixture.h"

namespace {

using qor::status_code;
namespace status = qor::status;
using qor_test::hex_status;

// `title` names the instantiated test; `path` and `options` go unchanged to assign.
struct memory_case {
    const char* title;
    const char* path;
    const char* options;
};
// Lets gtest print a case by its title.
std::ostream& operator<<(std::ostream& out, const memory_case& c) { return out << c.title; }

class assign_memory_test : public qor_test::module_test, public ::testing::WithParamInterface<memory_case> {
protected:
    // Ends whatever the failed call left assigned.
    void end_assignment() {
        // A failed assign may or may not have left F assigned, so both answers are accepted.
        const status_code ended = host->deassign("F");
        EXPECT_TRUE(ended == status::success || ended == status::not_assigned) << hex_status(ended);
    }
};

TEST_P(assign_memory_test, a_new_assignment) {
    const memory_case& c = GetParam();
    status_code result = 0;
    // The second lambda checks each run in which the nth allocation failed.
    const auto count = sweep_allocation_failures(
        [&] {
            result = host->assign("F", c.path, c.options);
            end_assignment();
        },
        [&](std::int64_t nth) {
            EXPECT_EQ(hex_status(result), hex_status(status::no_memory)) << "allocation " << nth << " failed";
            expect_no_leak();
        });
    // Requires at least eight runs, so the sweep cannot end before it reaches the assignment's
    // allocations.
    EXPECT_GE(count, 8);
    // Still sound afterwards.
    ASSERT_EQ(host->assign("F", c.path, c.options), status::success);
    ASSERT_EQ(host->deassign("F"), status::success);
    expect_no_leak();
}

TEST_P(assign_memory_test, a_reassignment) {
    const memory_case& c = GetParam();
    const char* first_options = "host=h cd='/first' options='-C' path='/usr/bin/psftp' batchfile='b'";
    ASSERT_EQ(host->assign("F", "/first/x.txt", first_options), status::success);
    // Counts only the allocations a reassignment over an existing F makes. The loop then fails
    // each of them in turn.
    const auto before = host->allocations();
    ASSERT_EQ(host->assign("F", c.path, c.options), status::success);
    const auto count = host->allocations() - before;
    ASSERT_EQ(host->deassign("F"), status::success);
    expect_no_leak();

    // Capped at 200 runs.
    for (std::int64_t nth = 1; nth <= count && nth <= 200; ++nth) {
        ASSERT_EQ(host->assign("F", "/first/x.txt", first_options), status::success);
        // Only the reassignment runs under the failure. It is set back with 0 before the cleanup,
        // so that end_assignment runs without a failure.
        host->fail_allocation(nth);
        const status_code result = host->assign("F", c.path, c.options);
        host->fail_allocation(0);
        EXPECT_EQ(hex_status(result), hex_status(status::no_memory)) << "allocation " << nth << " failed";
        end_assignment();
        expect_no_leak();
    }
}

// The four cases are a file with host options, a relative path with cd, a directory, and an mget
// list.
INSTANTIATE_TEST_SUITE_P(
    assignments, assign_memory_test,
    ::testing::Values(memory_case{"file", "/home/u/data.txt", "host=h user=u options='-v' optionsx='-P 22'"},
                      memory_case{"cd_and_path", "data.txt", "cd='/x' path='/opt/psftp' batchfile='b.txt'"},
                      memory_case{"directory_with_cd", "/home/u", "dir cd='/x'"},
                      memory_case{"mget_list", "(a b)", "mget"}),
    [](const auto& info) { return std::string(info.param.title); });

}  // namespace
