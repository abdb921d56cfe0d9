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

// The answer is what a read would find: the exact name counts; a name that
// differs only in letter case counts only when the server finds the exact
// name, which a "get" into a local name that cannot be made asks without
// moving a byte. Names compare whole; dot names count.
TEST_F(exists_test, answers_what_a_read_of_the_exact_name_would_find) {
    struct row {
        const char* label;
        std::vector<std::string> remote_files;
        std::string file_name;
        std::string canned_get;  // the server's answer to the probe, when not the stand-in's own
        qor::status_code expected;
        std::size_t probes;      // "get" commands per check
    };
    // Each client's own words for the probe's answers (measured): the local
    // name cannot be opened, or the remote file may not be read.
    struct dialect_words {
        const char* client;
        bool sftp;
        std::string unopenable;
        std::string unreadable;
        std::string terminator;
    };
    const std::vector<dialect_words> dialects = {
        {"psftp", false, "local: unable to open /t/temp000001/x\r\npsftp> ",
         "/home/u/README.TXT: open for read: permission denied\r\npsftp> ", "\r\n"},
        {"sftp", true, "open local \"/t/temp000001/x\": Not a directory\r\nsftp> ",
         "remote open \"/home/u/README.TXT\": Permission denied\r\nsftp> ", "\n"},
    };
    int launches = 0;
    for (const dialect_words& d : dialects) {
        const std::vector<row> rows = {
            {"exact name", {"Data.CSV", "data.csv"}, "data.csv", "", 0, 0},
            {"other case only, case-sensitive server", {"readme.txt"}, "README.TXT", "", qor::status::not_found, 1},
            {"other case only, mixed", {"Data.CSV"}, "data.csv", "", qor::status::not_found, 1},
            {"other case only, case-insensitive server", {"readme.txt"}, "README.TXT", d.unopenable, 0, 1},
            {"other case only, found but unreadable", {"readme.txt"}, "README.TXT", d.unreadable, 0, 1},
            {"longer, shorter and prefixed names", {"data.csv.bak", "data.cs", "xdata.csv"}, "data.csv", "",
             qor::status::not_found, 0},
            {"a dot name", {".env", "other"}, ".env", "", 0, 0},
            {"an empty directory", {}, "data.csv", "", qor::status::not_found, 0},
        };
        for (const row& r : rows) {
            SCOPED_TRACE(std::string(d.client) + ": " + r.label);
            fake_client own;
            start_own_client(own, "u", "g");
            for (const auto& file : r.remote_files) own.write_remote("/home/u/" + file, "");
            if (!r.canned_get.empty()) own.canned("get", r.canned_get);
            own.apply(host->kernel());
            const std::string options =
                d.sftp ? "path='" + own.openssh_program() + "' host='h' user='u'" : client_options();
            ASSERT_EQ(host->assign("E", "/home/u/" + r.file_name, options), 0u);
            ++launches;
            EXPECT_EQ(exists("E"), r.expected) << failure_text();
            // Asked again, the running client answers the same.
            EXPECT_EQ(exists("E"), r.expected);
            std::size_t probes = 0;
            for (const auto& command : own.command_log()) {
                if (command.rfind("get ", 0) != 0) continue;
                ++probes;
                EXPECT_EQ(command.rfind("get \"" + r.file_name + "\" \"", 0), 0u) << command;
                EXPECT_TRUE(command.ends_with("/x\"" + d.terminator)) << command;
            }
            EXPECT_EQ(probes, 2 * r.probes);
            for (const auto& file : r.remote_files) EXPECT_EQ(own.read_remote("/home/u/" + file), "");
            expect_nothing_left_open();
            ASSERT_EQ(host->deassign("E"), 0u);
        }
    }
    EXPECT_EQ(host->kernel().launches(), launches);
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
    fake.canned("get", "local: unable to open /t/x\r\npsftp> ");  // a server that ignores letter case
    fake.apply(host->kernel());
    ASSERT_EQ(assign("L", "/home/u/" + long_name), 0u);
    EXPECT_EQ(exists("L"), 0u) << failure_text();
    ASSERT_EQ(assign("M", "/home/u/" + std::string(299, 'n') + "x"), 0u);
    EXPECT_EQ(exists("M"), qor::status::not_found) << failure_text();
    ASSERT_EQ(assign("K", "/home/u/" + std::string(300, 'N')), 0u);
    EXPECT_EQ(exists("K"), 0u) << failure_text();
    for (const char* name : {"L", "M", "K"}) ASSERT_EQ(host->deassign(name), 0u);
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

// EXISTS asks about the name in the listing, whatever stands under it: a
// directory and a symbolic link exist even where a READ of them would fail
// (a link that leads nowhere included).
TEST_F(exists_test, a_directory_and_a_link_that_leads_nowhere_exist_as_names) {
    fake.make_remote_directory("/home/u");
    fake.make_remote_directory("/home/u/sub");
    fake.write_remote("/home/u/data.txt", "x\n");
    fake.make_remote_link("/home/u/to-data", "data.txt");
    fake.make_remote_link("/home/u/gone", "nowhere.txt");
    fake.apply(host->kernel());
    for (const char* name : {"sub", "to-data", "gone"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(assign("E", std::string("/home/u/") + name), 0u);
        EXPECT_EQ(exists("E"), 0u) << failure_text();
        ASSERT_EQ(host->deassign("E"), 0u);
    }
    expect_no_leak();
}

}  // namespace
}  // namespace qor_test
