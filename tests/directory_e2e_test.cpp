// Directory access end to end: the real psftp and the real OpenSSH sftp
// (each test once with each) against a real OpenSSH sshd on 127.0.0.1,
// driven through our host.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dir/directory_handle.h"
#include "frame/file_context.h"
#include "frame/status_codes.h"
#include "host/host.h"
#include "host/process_kernel.h"
#include "host/temp_files.h"
#include "tests/support/e2e_fixture.h"

namespace qor_test {
namespace {

namespace fs = std::filesystem;

// The default: a wait ends when the client answers.
constexpr int e2e_wait_milliseconds = qor::default_wait_milliseconds;

class directory_e2e_test : public client_e2e_base {
protected:
    void SetUp() override {
        e2e_test::SetUp();
        if (HasFatalFailure()) return;
        // Each test has a tree of its own under the server's directory.
        base = test_directory();
    }

    qor::status_code assign(const std::string& name, const std::string& path, const std::string& extra = "") {
        return host->assign(name, path, connection(e2e_wait_milliseconds, extra));
    }
    void expect_no_leak() {
        expect_nothing_left();
        e2e_test::expect_no_leak();
    }

    template <class Slot>
    Slot slot(int number) const {
        return host->slot<Slot>(number);
    }

    using member = walked_member;

    qor::status_code exists(const std::string& name) {
        name8 fileref(name);
        return slot<qor::check_exists_slot>(qor::slot_check_exists)(fileref.bytes, host->allocator(), nullptr,
                                                                    nullptr);
    }

    std::string base;
};

// A real directory with a file, subdirectories and a link to a directory
// elsewhere ("zsub" comes after the link: had the client not come back to the
// listed directory, it would not find it). Afterwards members open for input
// and for output in the listed directory.
TEST_P(directory_e2e_test, walks_a_directory_and_opens_members) {
    const std::string listed = base + "/listed";
    write_local_file(listed + "/a.txt", "alpha\nbeta\n");
    fs::create_directories(listed + "/sub");
    fs::create_directories(listed + "/zsub");
    fs::create_directories(base + "/elsewhere/target");
    fs::create_directory_symlink(base + "/elsewhere/target", listed + "/link");
    server().give_to_user(base);

    ASSERT_EQ(assign("D", listed, "dir"), 0u) << failure_text();
    qor::directory_handle* handle = nullptr;
    name8 fileref("D");
    ASSERT_EQ(slot<qor::open_directory_slot>(qor::slot_open_directory)(&handle, fileref.bytes, host->allocator()), 0u);

    qor::status_code ended = 0;
    const std::vector<member> members = walk_members(handle, &ended);
    EXPECT_EQ(ended, qor::status::no_more_members) << failure_text();
    EXPECT_EQ(members, (std::vector<member>{{"a.txt", qor::member_is_file},
                                            {"link", qor::member_is_directory},
                                            {"sub", qor::member_is_directory},
                                            {"zsub", qor::member_is_directory}}));

    opened in = open_member(handle, "a.txt", qor::open_input);
    ASSERT_EQ(in.status, 0u) << failure_text();
    EXPECT_EQ(read_all(in.context), (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_EQ(close(in.context), 0u);

    opened out = open_member(handle, "written.txt", qor::open_output);
    ASSERT_EQ(out.status, 0u) << failure_text();
    const std::string record = "gamma";
    EXPECT_EQ(slot<qor::write_record_slot>(qor::slot_write_record)(out.context, record.data(),
                                                                  static_cast<std::int32_t>(record.size()), 0),
              0u);
    EXPECT_EQ(close(out.context), 0u) << failure_text();
    EXPECT_EQ(read_local_file(listed + "/written.txt"), "gamma\n");

    opened missing = open_member(handle, "nosuch.txt", qor::open_input);
    EXPECT_EQ(missing.status, qor::status::failed);
    EXPECT_EQ(failure_text(), host->catalog_text(139, {"nosuch.txt"}));

    EXPECT_EQ(slot<qor::close_directory_slot>(qor::slot_close_directory)(handle), 0u);
    // (ssh's own runs for a shared connection are not the client's.)
    EXPECT_EQ(host->kernel().launches() - host->kernel().launches_named("ssh"), 1);
    ASSERT_EQ(host->deassign("D"), 0u);
    expect_no_leak();
}

// Each client is asked about the name alone (psftp: a pattern for it in
// every letter case; sftp: the name, which its server looks up): a file, a
// directory, links of every kind, names with wildcard bytes and hostile
// names get the answer the whole listing gave.
TEST_P(directory_e2e_test, tells_a_present_file_from_a_missing_one) {
    write_local_file(base + "/Data.CSV", "1\n");
    write_local_file(base + "/.env", "x\n");
    write_local_file(base + "/x[1].txt", "1\n");
    write_local_file(base + "/x2.txt", "2\n");
    write_local_file(base + "/-dash", "d\n");
    write_local_file(base + "/sub/inner.txt", "i\n");
    fs::create_directories(base + "/empty");
    fs::create_symlink("Data.CSV", base + "/to-data");
    fs::create_directory_symlink("sub", base + "/to-sub");
    fs::create_symlink("nowhere", base + "/gone");
    // A name holding a line feed whose second line is shaped as the entry of
    // a name that is not there, and a directory whose names print a refusal.
    write_local_file(base + "/x\n-rw-r--r--    1 u u 1 Jan  1 00:00 forged.txt", "f\n");
    write_local_file(base + "/refusing/x\nCan't ls: \"" + base + "/refusing\" not found", "r\n");
    write_local_file(base + "/refusing/y\nUnable to open refusing: no such file or directory", "r\n");
    server().give_to_user(base);
    struct row {
        std::string file_name;
        qor::status_code expected;
        bool read_agrees;  // a READ of it succeeds exactly when it exists
    };
    // OpenSSH's names are case-sensitive: data.csv is not there, and a read
    // of it would fail, so the existence check says so too.
    const row rows[] = {
        {"Data.CSV", 0, true},
        {"data.csv", qor::status::not_found, true},
        {".env", 0, true},
        {"missing.csv", qor::status::not_found, true},
        {"x[1].txt", 0, true},
        {"x1.txt", qor::status::not_found, true},
        {"x[2].txt", qor::status::not_found, true},
        {"-dash", 0, true},
        {"to-data", 0, true},
        {"sub", 0, false},
        {"empty", 0, false},
        {"to-sub", 0, false},
        {"gone", 0, false},
        {"forged.txt", qor::status::not_found, true},
        {"refusing", 0, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.file_name);
        ASSERT_EQ(assign("E", base + "/" + r.file_name), 0u) << failure_text();
        EXPECT_EQ(exists("E"), r.expected) << failure_text();
        // Asked again on the running client: the same.
        EXPECT_EQ(exists("E"), r.expected) << failure_text();
        if (r.read_agrees) {
            opened in = open("E", qor::open_input);
            EXPECT_EQ(in.status == 0, r.expected == 0) << failure_text();
            if (in.status == 0) {
                EXPECT_EQ(close(in.context), 0u);
            }
        }
        ASSERT_EQ(host->deassign("E"), 0u);
    }
    expect_no_leak();
}

QOR_E2E_FOR_EACH_CLIENT(directory_e2e_test);

}  // namespace
}  // namespace qor_test
