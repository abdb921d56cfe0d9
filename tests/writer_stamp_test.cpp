// The host's writer stamps: a stamp names this machine in this boot, the
// process and its start time, and only a process of this machine that has
// ended counts as gone.
#include <gtest/gtest.h>

#include <string>

#include "frame/host_contract.h"
#include "host/process_kernel.h"
#include "host/writer_stamp.h"
#include "tests/support/writer_stamps.h"

namespace qor_test {
namespace {

bool is_stamp(const std::string& stamp) {
    if (stamp.size() != static_cast<std::size_t>(qor::writer_stamp_length)) return false;
    for (char c : stamp) {
        if (!((c >= 'a' && c <= 'z') || (c >= '2' && c <= '7'))) return false;
    }
    return true;
}

TEST(writer_stamp_test, only_an_ended_process_of_this_machine_is_gone) {
    const std::string own = own_writer_stamp();
    const std::string gone = gone_writer_stamp();
    ASSERT_TRUE(is_stamp(own)) << own;
    ASSERT_TRUE(is_stamp(gone)) << gone;
    // Same machine, another process.
    EXPECT_EQ(own.substr(0, 8), gone.substr(0, 8));
    EXPECT_NE(own, gone);

    // A process of the same id that started at another time is not the writer.
    std::string same_pid_later = own;
    same_pid_later.back() = same_pid_later.back() == 'a' ? 'b' : 'a';
    std::string short_one = gone;
    short_one.pop_back();
    std::string bad_letter = gone;
    bad_letter[12] = '9';
    const std::string no_pid = gone.substr(0, 8) + "aaaaa" + gone.substr(13);
    struct row {
        const char* label;
        std::string stamp;
        bool gone;
    };
    const std::vector<row> rows = {
        {"this process", own, false},
        {"an ended child", gone, true},
        {"this process's id, another start", same_pid_later, true},
        {"another machine", other_machine_stamp(gone), false},
        {"one letter short", short_one, false},
        {"a byte no stamp holds", bad_letter, false},
        {"process id 0", no_pid, false},
        {"empty", "", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        EXPECT_EQ(qor_host::writer_is_gone(r.stamp), r.gone);
    }
}

// The kernel's entries give the same answers to the module.
TEST(writer_stamp_test, the_kernel_gives_this_process_stamp_and_judges_others) {
    qor_host::process_kernel kernel;
    qor::extension_kernel* vector = kernel.vector();
    ASSERT_NE(vector->writer_stamp, nullptr);
    ASSERT_NE(vector->writer_gone, nullptr);
    char buffer[qor::writer_stamp_length];
    EXPECT_EQ(vector->writer_stamp(vector, buffer, qor::writer_stamp_length - 1), 0);
    ASSERT_EQ(vector->writer_stamp(vector, buffer, sizeof buffer), qor::writer_stamp_length);
    EXPECT_EQ(std::string(buffer, sizeof buffer), own_writer_stamp());
    EXPECT_EQ(vector->writer_gone(vector, buffer, sizeof buffer), 0);
    const std::string gone = gone_writer_stamp();
    EXPECT_EQ(vector->writer_gone(vector, gone.data(), static_cast<std::int32_t>(gone.size())), 1);
}

}  // namespace
}  // namespace qor_test
