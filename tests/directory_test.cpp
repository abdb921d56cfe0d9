// Directory reading against the stand-in client: slots 26, 25 and 22, the
// member probe and the listing cycles.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/directory_fixture.h"

namespace qor_test {
namespace {

using qor::member_is_directory;
using qor::member_is_file;

constexpr std::uint32_t info_bit = qor::request_member_info;
constexpr std::uint32_t split_bit = qor::request_split_extension;
constexpr std::uint32_t copy_bit = qor::request_copy_extension;

class directory_test : public directory_test_base {
protected:
    void SetUp() override {
        directory_test_base::SetUp();
        fake.make_remote_directory("/home/u/dir");
    }
    // Opens DIR, asserting success.
    qor::directory_handle* opened_directory(const std::string& name = "D") {
        qor::directory_handle* handle = nullptr;
        EXPECT_EQ(open_directory(name, &handle), 0u);
        EXPECT_NE(handle, nullptr);
        return handle;
    }
    const std::string home_cd = "cd \"/home/u/dir\"\r\n";
};

// Files, subdirectories, links to a directory and to a file elsewhere, and
// a directory the client may not enter (and a link to it: refused with
// "permission denied", it is still a directory). The listing's type letter tells
// files from directories, so only the links are tried with "cd". After the
// link to a directory the client must stand in the listed directory again
// (psftp resolves links, so "cd .." would lead to /elsewhere), and members
// open there afterwards.
TEST_F(directory_test, walk_tells_files_from_directories_and_returns_by_absolute_path) {
    fake.write_remote("/home/u/dir/a.txt", "alpha\n");
    fake.write_remote("/home/u/dir/b.csv", "1,2\n");
    fake.make_remote_directory("/home/u/dir/sub");
    fake.make_remote_directory("/elsewhere/target");
    fake.make_remote_link("/home/u/dir/link", fake.local("/elsewhere/target"));
    fake.write_remote("/elsewhere/file.txt", "");
    fake.make_remote_link("/home/u/dir/link-to-file", fake.local("/elsewhere/file.txt"));
    fake.make_remote_directory("/home/u/dir/locked");
    fake.deny_remote("/home/u/dir/locked");
    fake.make_remote_link("/home/u/dir/link-to-locked", fake.local("/home/u/dir/locked"));
    ASSERT_EQ(assign_directory("D", "/home/u/dir"), 0u);
    qor::directory_handle* handle = opened_directory();
    EXPECT_EQ(open_count("D"), 1);

    const walk result = read_all_members(handle, info_bit);
    EXPECT_EQ(result.status, qor::status::no_more_members);
    const std::string no_extension = blanks(8);
    EXPECT_EQ(result.members, (std::vector<member>{
                                  {"a.txt", no_extension, member_is_file},
                                  {"b.csv", no_extension, member_is_file},
                                  {"link", no_extension, member_is_directory},
                                  {"link-to-file", no_extension, member_is_file},
                                  {"link-to-locked", no_extension, member_is_directory},  // permission denied
                                  {"locked", no_extension, member_is_directory},  // a directory, not entered
                                  {"sub", no_extension, member_is_directory},
                              }));
    EXPECT_EQ(commands_after_cd(), (std::vector<std::string>{
                                       line_feed_probe,
                                       "ls \r\n",
                                       "cd \"link\"\r\n",
                                       home_cd,
                                       "cd \"link-to-file\"\r\n",
                                       "cd \"link-to-locked\"\r\n",
                                   }));

    // The client stands in the listed directory: a member opens there.
    opened in = open_member(handle, "a.txt", qor::open_input);
    ASSERT_EQ(in.status, 0u) << failure_text();
    EXPECT_EQ(read_records(in.context).records, (std::vector<std::string>{"alpha"}));
    EXPECT_EQ(close(in.context), 0u);

    EXPECT_EQ(close_directory(handle), 0u);
    EXPECT_EQ(open_count("D"), 0);
    EXPECT_EQ(host->kernel().launches(), 1);
    ASSERT_EQ(host->deassign("D"), 0u);
    expect_nothing_left_open();
    expect_no_leak();
}

// Request bits 0x2 and 0x20 split the extension off; names the FILEEXT rule
// could not join again exactly are handed out whole.
TEST_F(directory_test, extension_bits_split_only_what_joins_again) {
    for (const char* name : {".profile", "data", "name.extension9", "report.2024.txt", "v.a b", "x."})
        fake.write_remote(std::string("/home/u/dir/") + name, "");
    ASSERT_EQ(assign_directory("D", "/home/u/dir", "lsa"), 0u);

    const std::string none = blanks(8);
    struct row {
        std::uint32_t request;
        std::vector<member> expected;
    };
    const row rows[] = {
        {0,
         {{".profile", none},
          {"data", none},
          {"name.extension9", none},
          {"report.2024.txt", none},
          {"v.a b", none},
          {"x.", none}}},
        {split_bit,
         {{".profile", none},
          {"data", none},
          {"name.extension9", none},  // ten bytes after the dot: not cut
          {"report", "2024.txt"},
          {"v.a b", none},  // FILEEXT would join only "v.a"
          {"x", none}}},
        {copy_bit,
         {{".profile", none},
          {"data", none},
          {"name.extension9", none},
          {"report.2024.txt", "2024.txt"},
          {"v.a b", none},
          {"x.", none}}},
        {split_bit | copy_bit,
         {{".profile", none},
          {"data", none},
          {"name.extension9", none},
          {"report", "2024.txt"},
          {"v.a b", none},
          {"x", none}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("request " + std::to_string(r.request));
        qor::directory_handle* handle = opened_directory();
        const walk result = read_all_members(handle, r.request);
        EXPECT_EQ(result.status, qor::status::no_more_members);
        EXPECT_EQ(result.members, r.expected);
        EXPECT_EQ(close_directory(handle), 0u);
    }
    // Without bit 0x8 nothing but the listings went to the client.
    std::vector<std::string> listings;
    for (std::size_t row = 0; row < std::size(rows); ++row) {
        listings.push_back(line_feed_probe);
        listings.push_back("ls \r\n");
    }
    EXPECT_EQ(commands_after_cd(), listings);
    ASSERT_EQ(host->deassign("D"), 0u);
    expect_no_leak();
}

// The probe quotes the name whole, blanks included: 18 bytes for My File.txt
// (a link, which the listing's type letter cannot tell).
TEST_F(directory_test, probe_sends_the_name_quoted_with_its_blanks) {
    fake.write_remote("/elsewhere/target.txt", "");
    fake.make_remote_link("/home/u/dir/My File.txt", fake.local("/elsewhere/target.txt"));
    ASSERT_EQ(assign_directory("D", "/home/u/dir"), 0u);
    qor::directory_handle* handle = opened_directory();
    void* cursor = nullptr;
    qor::member_info info{};
    const read_outcome outcome = read_member(handle, &cursor, info_bit, &info);
    ASSERT_EQ(outcome.status, 0u) << failure_text();
    EXPECT_EQ(outcome.got.name, "My File.txt");
    EXPECT_EQ(outcome.got.type_bits, member_is_file);
    const auto probes = commands_starting("cd \"My");
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0], "cd \"My File.txt\"\r\n");
    EXPECT_EQ(probes[0].size(), 18u);
    EXPECT_EQ(close_directory(handle), 0u);
}

// member_info: the module writes name, length, engine name and ORs type bits;
// everything else is the caller's and stays as it was.
TEST_F(directory_test, member_info_type_bits_are_ored_never_cleared) {
    fake.make_remote_directory("/home/u/dir/a-dir");
    fake.write_remote("/home/u/dir/b-file", "");
    ASSERT_EQ(assign_directory("D", "/home/u/dir"), 0u);
    qor::directory_handle* handle = opened_directory();

    qor::member_info info;
    std::memset(&info, 0xAB, sizeof info);
    info.type_bits = 0x100;  // a bit of the caller's own
    void* cursor = nullptr;
    read_outcome first = read_member(handle, &cursor, info_bit, &info);
    ASSERT_EQ(first.status, 0u) << failure_text();
    EXPECT_EQ(first.got.name, "a-dir");
    EXPECT_EQ(info.type_bits, 0x100u | member_is_directory);
    EXPECT_EQ(std::string(info.engine_name, 8), "SFTP    ");
    EXPECT_EQ(info.name_length, 5u);
    ASSERT_NE(info.name, nullptr);
    EXPECT_EQ(std::string(info.name, 5), "a-dir");
    EXPECT_EQ(info.host_12, 0xABABABABu);
    EXPECT_EQ(info.host_28[0], 0xAB);
    EXPECT_EQ(info.host_48[15], 0xAB);

    read_outcome second = read_member(handle, &cursor, info_bit, &info);
    ASSERT_EQ(second.status, 0u) << failure_text();
    EXPECT_EQ(second.got.name, "b-file");
    EXPECT_EQ(info.type_bits, 0x100u | member_is_directory | member_is_file);
    EXPECT_EQ(close_directory(handle), 0u);
    ASSERT_EQ(host->deassign("D"), 0u);
    expect_no_leak();
}

TEST_F(directory_test, without_bit_8_nothing_is_probed_and_member_info_is_untouched) {
    fake.make_remote_directory("/home/u/dir/sub");
    ASSERT_EQ(assign_directory("D", "/home/u/dir"), 0u);
    qor::directory_handle* handle = opened_directory();
    qor::member_info info;
    std::memset(&info, 0x5A, sizeof info);
    qor::member_info before = info;
    void* cursor = nullptr;
    const read_outcome outcome = read_member(handle, &cursor, split_bit, &info);
    ASSERT_EQ(outcome.status, 0u);
    EXPECT_EQ(outcome.got.name, "sub");
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
    EXPECT_EQ(commands_after_cd(), (std::vector<std::string>{line_feed_probe, "ls \r\n"}));
    EXPECT_EQ(close_directory(handle), 0u);
}

// Bit 0x8 without member_info: 0x80001025, and the cursor has moved on.
TEST_F(directory_test, bit_8_without_member_info_is_refused_after_the_cursor_moved) {
    fake.write_remote("/home/u/dir/a", "");
    fake.write_remote("/home/u/dir/b", "");
    ASSERT_EQ(assign_directory("D", "/home/u/dir"), 0u);
    qor::directory_handle* handle = opened_directory();
    void* cursor = nullptr;
    EXPECT_EQ(read_member(handle, &cursor, info_bit, nullptr).status, qor::status::nothing_open);
    const read_outcome next = read_member(handle, &cursor, 0, nullptr);
    ASSERT_EQ(next.status, 0u);
    EXPECT_EQ(next.got.name, "b");
    EXPECT_EQ(close_directory(handle), 0u);
}

// An empty directory ends at once; every read after an end lists anew and
// starts from the first member; cycles give their listing back, so many of
// them do not grow memory.
TEST_F(directory_test, each_cycle_lists_anew_and_gives_its_listing_back) {
    ASSERT_EQ(assign_directory("D", "/home/u/dir"), 0u);
    qor::directory_handle* handle = opened_directory();
    void* cursor = nullptr;
    EXPECT_EQ(read_member(handle, &cursor, 0, nullptr).status, qor::status::no_more_members);
    EXPECT_EQ(read_member(handle, &cursor, 0, nullptr).status, qor::status::no_more_members);
    EXPECT_EQ(commands_after_cd(), (std::vector<std::string>{line_feed_probe, "ls \r\n", line_feed_probe, "ls \r\n"}));

    fake.write_remote("/home/u/dir/one", "");
    fake.write_remote("/home/u/dir/two", "");
    qor_host::memory_totals after_first{};
    for (int cycle = 0; cycle < 6; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        const walk result = read_all_members(handle, 0, 10);
        EXPECT_EQ(result.status, qor::status::no_more_members);
        EXPECT_EQ(result.members.size(), 2u);
        if (!result.members.empty()) {
            EXPECT_EQ(result.members.front().name, "one");
        }
        // At the end of a cycle no listing pool is left.
        EXPECT_EQ(host->outstanding().pools, baseline.pools);
        if (cycle == 0) after_first = host->outstanding();
    }
    EXPECT_EQ(host->outstanding().blocks, after_first.blocks);
    EXPECT_EQ(host->outstanding().bytes, after_first.bytes);
    EXPECT_EQ(commands_starting("ls \r\n").size(), 2u + 6u);

    EXPECT_EQ(close_directory(handle), 0u);
    ASSERT_EQ(host->deassign("D"), 0u);
    expect_no_leak();
}

// Closing in the middle of a listing gives the listing back.
TEST_F(directory_test, close_in_the_middle_gives_everything_back) {
    fake.write_remote("/home/u/dir/one", "");
    fake.write_remote("/home/u/dir/two", "");
    ASSERT_EQ(assign_directory("D", "/home/u/dir"), 0u);
    qor::directory_handle* handle = opened_directory();
    void* cursor = nullptr;
    ASSERT_EQ(read_member(handle, &cursor, 0, nullptr).status, 0u);
    EXPECT_EQ(close_directory(handle), 0u);
    EXPECT_EQ(close_directory(nullptr), qor::status::nothing_open);
    ASSERT_EQ(host->deassign("D"), 0u);
    expect_no_leak();
}

// A fileref assigned without DIR is no directory: message 140, 0x8000100F,
// and the open count stays (deassign is allowed at once).
TEST_F(directory_test, a_fileref_without_dir_is_refused) {
    fake.write_remote("/home/u/dir/a.txt", "");
    ASSERT_EQ(assign("F", "/home/u/dir/a.txt"), 0u);
    qor::directory_handle* handle = nullptr;
    EXPECT_EQ(open_directory("F", &handle), qor::status::cannot_serve);
    EXPECT_EQ(handle, nullptr);
    ASSERT_TRUE(catalog_reported(140));
    const auto catalog = messages_of(qor_host::reported_message::kind::catalog);
    EXPECT_EQ(catalog.back().args, std::vector<std::string>{"SFTP"});
    EXPECT_EQ(open_count("F"), 0);
    EXPECT_EQ(host->deassign("F"), 0u);

    EXPECT_EQ(open_directory("NOPE", &handle), qor::status::not_assigned);
    EXPECT_EQ(host->kernel().launches(), 0);
    expect_no_leak();
}

// A probe whose cd gets no answer fails with catalog text 146, one whose way
// back is refused fails with catalog text 139 naming the listed directory.
// Either way the client's place is unknown, so the next probe starts it
// anew, and reading goes on with the following member.
TEST_F(directory_test, a_failed_probe_restarts_the_client_and_reading_goes_on) {
    // Links, so that each member is probed.
    fake.write_remote("/elsewhere/a", "");
    fake.make_remote_directory("/elsewhere/b");
    fake.make_remote_directory("/elsewhere/c");
    for (const char* name : {"a", "b", "c"})
        fake.make_remote_link(std::string("/home/u/dir/") + name, fake.local(std::string("/elsewhere/") + name));
    fake.canned("cd \"a\"", "", 1);  // no answer at all
    fake.apply(host->kernel());
    // The launch enters "/home/u/dir/", the way back is "/home/u/dir" (as the
    // client reported it), so only the way back meets the refusal below.
    ASSERT_EQ(assign_directory("D", "/home/u/dir/"), 0u);
    qor::directory_handle* handle = opened_directory();
    void* cursor = nullptr;
    qor::member_info info{};
    EXPECT_EQ(read_member(handle, &cursor, info_bit, &info).status, qor::status::failed);
    EXPECT_EQ(failure_text(), host->catalog_text(146, {}));
    EXPECT_EQ(host->kernel().launches(), 1);

    // The next launch reads this refusal of the way back.
    fake.canned("cd \"/home/u/dir\"", "Directory /home/u/dir: no such file or directory\r\npsftp> ", 1);
    qor::member_info second{};
    EXPECT_EQ(read_member(handle, &cursor, info_bit, &second).status, qor::status::failed);
    EXPECT_EQ(failure_text(), host->catalog_text(139, {"/home/u/dir"}));
    EXPECT_EQ(host->kernel().launches(), 2);

    host->kernel().set_client_environment("FAKE_PSFTP_CANNED", "");
    qor::member_info third{};
    const read_outcome c = read_member(handle, &cursor, info_bit, &third);
    ASSERT_EQ(c.status, 0u) << failure_text();
    EXPECT_EQ(c.got.name, "c");
    EXPECT_EQ(c.got.type_bits, member_is_directory);
    EXPECT_EQ(host->kernel().launches(), 3);
    EXPECT_EQ(read_member(handle, &cursor, info_bit, &third).status, qor::status::no_more_members);

    // The client now stands where it should: a whole walk needs no restart.
    const walk again = read_all_members(handle, info_bit);
    EXPECT_EQ(again.status, qor::status::no_more_members);
    EXPECT_EQ(again.members, (std::vector<member>{{"a", blanks(8), member_is_file},
                                                  {"b", blanks(8), member_is_directory},
                                                  {"c", blanks(8), member_is_directory}}));
    EXPECT_EQ(host->kernel().launches(), 3);
    EXPECT_EQ(close_directory(handle), 0u);
    ASSERT_EQ(host->deassign("D"), 0u);
    expect_no_leak();
}

// A listing that fails leaves nothing behind and the next read tries again.
TEST_F(directory_test, a_failed_listing_is_returned_and_leaves_nothing) {
    fake.write_remote("/home/u/dir/a", "");
    fake.canned("ls", "Unable to open .: no such file or directory\npsftp> ", 1);
    fake.apply(host->kernel());
    ASSERT_EQ(assign_directory("D", "/home/u/dir"), 0u);
    qor::directory_handle* handle = opened_directory();
    void* cursor = nullptr;
    EXPECT_EQ(read_member(handle, &cursor, 0, nullptr).status, qor::status::failed);
    EXPECT_EQ(host->outstanding().pools, baseline.pools);
    const read_outcome retry = read_member(handle, &cursor, 0, nullptr);
    ASSERT_EQ(retry.status, 0u) << failure_text();
    EXPECT_EQ(retry.got.name, "a");
    EXPECT_EQ(close_directory(handle), 0u);
    ASSERT_EQ(host->deassign("D"), 0u);
    expect_no_leak();
}

// Every allocation of an open, a read with probe and a close may fail; each
// failure is reported as such and leaves nothing behind.
TEST_F(directory_test, allocation_failures_leave_nothing_behind) {
    fake.make_remote_directory("/home/u/dir/sub");
    ASSERT_EQ(assign_directory("D", "/home/u/dir"), 0u);
    // The client is started once beforehand, so every run below does the same.
    qor::directory_handle* warm = opened_directory();
    ASSERT_EQ(read_all_members(warm, 0).status, qor::status::no_more_members);
    ASSERT_EQ(close_directory(warm), 0u);
    take_baseline();

    const auto step = [&] {
        qor::directory_handle* handle = nullptr;
        if (open_directory("D", &handle) != 0) return;
        void* cursor = nullptr;
        qor::member_info info{};
        read_member(handle, &cursor, info_bit, &info);
        close_directory(handle);
    };
    const auto runs = sweep_allocation_failures(step, [&](std::int64_t nth) {
        SCOPED_TRACE("failed allocation " + std::to_string(nth));
        EXPECT_EQ(open_count("D"), 0);
        expect_no_leak();
    });
    EXPECT_GT(runs, 2);
    ASSERT_EQ(host->deassign("D"), 0u);
}

}  // namespace
}  // namespace qor_test
