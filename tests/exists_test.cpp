// The existence check (slot 3) against the stand-in client.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/directory_fixture.h"

namespace qor_test {
namespace {

class exists_test : public directory_test_base {
protected:
    qor::status_code exists(const std::string& name) {
        name8 fileref(name);
        return slot<qor::check_exists_slot>(qor::slot_check_exists)(fileref.bytes, host->allocator(), nullptr,
                                                                    nullptr);
    }
};

// Names compare whole and without regard to case; dot names count.
TEST_F(exists_test, compares_whole_names_ignoring_case) {
    struct row {
        std::vector<std::string> remote_files;
        std::string file_name;
        qor::status_code expected;
    };
    const row rows[] = {
        {{"Data.CSV"}, "data.csv", 0},
        {{"data.csv.bak", "data.cs", "xdata.csv"}, "data.csv", qor::status::not_found},
        {{".env", "other"}, ".env", 0},
        {{}, "data.csv", qor::status::not_found},
    };
    int index = 0;
    for (const row& r : rows) {
        const std::string directory = "/home/u/case" + std::to_string(index);
        const std::string fileref = "E" + std::to_string(index++);
        SCOPED_TRACE(fileref + " " + r.file_name);
        fake.make_remote_directory(directory);
        for (const auto& file : r.remote_files) fake.write_remote(directory + "/" + file, "");
        ASSERT_EQ(assign(fileref, directory + "/" + r.file_name), 0u);
        EXPECT_EQ(exists(fileref), r.expected) << failure_text();
        // Asked again, the running client answers the same.
        EXPECT_EQ(exists(fileref), r.expected);
        expect_nothing_left_open();
        ASSERT_EQ(host->deassign(fileref), 0u);
    }
    EXPECT_EQ(host->kernel().launches(), static_cast<int>(std::size(rows)));
    EXPECT_EQ(commands_starting("ls").size(), 2 * std::size(rows));
    expect_no_leak();
}

// A name longer than any fixed comparison buffer compares whole.
TEST_F(exists_test, long_names_compare_whole) {
    const std::string long_name(300, 'n');
    const std::string listing = "Listing directory /home/u\r\n"
                                "drwxr-xr-x    2 u        u            4096 Jan  1 00:00 .\r\n"
                                "drwxr-xr-x    3 u        u            4096 Jan  1 00:00 ..\r\n"
                                "-rw-r--r--    1 u        u               0 Jan  1 00:00 " +
                                long_name + "\r\npsftp> ";
    fake.make_remote_directory("/home/u");
    fake.canned("ls", listing);
    fake.apply(host->kernel());
    ASSERT_EQ(assign("L", "/home/u/" + std::string(300, 'N')), 0u);
    EXPECT_EQ(exists("L"), 0u) << failure_text();
    ASSERT_EQ(assign("M", "/home/u/" + std::string(299, 'N') + "x"), 0u);
    EXPECT_EQ(exists("M"), qor::status::not_found) << failure_text();
    ASSERT_EQ(host->deassign("L"), 0u);
    ASSERT_EQ(host->deassign("M"), 0u);
    expect_no_leak();
}

TEST_F(exists_test, an_unassigned_fileref_is_refused) {
    EXPECT_EQ(exists("nope"), qor::status::not_assigned);
    ASSERT_EQ(host->message_args().size(), 1u);
    EXPECT_EQ(host->message_args()[0], "NOPE    ");
    EXPECT_EQ(host->kernel().launches(), 0);
    expect_no_leak();
}

// The listing fails (the client cannot list): its status, nothing left.
TEST_F(exists_test, a_failed_listing_is_returned) {
    fake.make_remote_directory("/home/u");
    fake.canned("ls", "Unable to open .: no such file or directory\npsftp> ");
    fake.apply(host->kernel());
    ASSERT_EQ(assign("F", "/home/u/data.csv"), 0u);
    EXPECT_EQ(exists("F"), qor::status::failed);
    expect_nothing_left_open();
    ASSERT_EQ(host->deassign("F"), 0u);
    expect_no_leak();
}

}  // namespace
}  // namespace qor_test
