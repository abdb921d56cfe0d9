// Finding a fileref's record: the key, the list under "QORXBAMS", and the
// single host_create_anchor retry, seen through slot 2 (and the other slots
// that look a name up).
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "frame/fileref_record.h"
#include "frame/status_codes.h"
#include "tests/support/module_fixture.h"

namespace {

using qor::status_code;
namespace status = qor::status;
using qor_host::create_anchor_mode;
using qor_test::hex_status;
using qor_test::name8;

class registry_test : public qor_test::module_test {
protected:
    // Copies the name into an eight-byte name8 buffer, clears earlier message arguments and calls
    // slot 2 through the host's allocator. Each lookup's arguments can then be read alone, and its
    // status comes back unchanged.
    status_code check(std::string_view name) {
        name8 buffer(name);
        host->clear_message_args();
        return slot<qor::check_fileref_slot>(qor::slot_check_fileref)(buffer.bytes, host->allocator());
    }
};

// ------------------------------------------------------------ the key

struct case_mode {
    const char* title;
    // Either 0, which uppercases the key by table, or session_use_host_uppercase, which uses the
    // host routine. Both must find the same records.
    std::uint32_t session_flags;
};
std::ostream& operator<<(std::ostream& out, const case_mode& c) { return out << c.title; }

class key_test : public registry_test, public ::testing::WithParamInterface<case_mode> {};

TEST_P(key_test, a_name_in_any_case_finds_its_record) {
    host->settings().session_flags = GetParam().session_flags;
    ASSERT_EQ(host->assign("DATA", "/a/b", ""), status::success);
    // "dAtA    " shows that trailing blanks equal the padding name8 adds, so a short name and its
    // padded form make the same key.
    for (const char* name : {"DATA", "data", "Data", "dAtA    "}) {
        EXPECT_EQ(hex_status(check(name)), hex_status(status::success)) << name;
    }
    // No trimming: a key differs in every byte.
    EXPECT_EQ(hex_status(check("DATA1")), hex_status(status::not_assigned));
    EXPECT_EQ(hex_status(check("DAT")), hex_status(status::not_assigned));
    // Only the last miss is reported, because check clears the arguments first. The argument is
    // the uppercased key padded to eight bytes: "DAT" becomes "DAT     ".
    EXPECT_EQ(host->message_args(), std::vector<std::string>{"DAT     "});
}

// Runs key_test once per uppercasing mode. The generator uses each title as the test name's
// suffix.
INSTANTIATE_TEST_SUITE_P(uppercasing, key_test,
                         ::testing::Values(case_mode{"by_table", 0},
                                           case_mode{"by_host_routine", qor::session_use_host_uppercase}),
                         [](const auto& info) { return std::string(info.param.title); });

// ------------------------------------------------------------ the retry

TEST_F(registry_test, a_fresh_anchor_without_list_is_an_empty_registry) {
    // Precondition: no record has been assigned, so the anchor has no list yet. A miss still
    // reports not_assigned with the uppercased key.
    ASSERT_EQ(host->instance()->registry_cell, nullptr);
    EXPECT_EQ(hex_status(check("in")), hex_status(status::not_assigned));
    EXPECT_EQ(host->message_args(), std::vector<std::string>{"IN      "});
}

TEST_F(registry_test, a_record_in_the_main_list_is_found_without_asking_for_another_anchor) {
    ASSERT_EQ(host->assign("main", "/a/b", ""), status::success);
    // A snapshot of the count, so only calls made by the lookup itself are compared.
    const auto creates = host->create_anchor_calls();
    EXPECT_EQ(check("main"), status::success);
    EXPECT_EQ(host->create_anchor_calls(), creates);
}

TEST_F(registry_test, a_record_of_the_other_scope_is_found_by_the_one_retry) {
    // The record goes under the session-scope anchor, so the main anchor's list cell stays null
    // and the first search must miss.
    ASSERT_EQ(host->assign("sess", "/home/u/s.txt", "dir", nullptr, qor_host::session_scope_anchor), status::success);
    ASSERT_NE(host->other_scope(), nullptr);
    ASSERT_EQ(host->instance()->registry_cell, nullptr) << "not in the main scope";

    const auto creates = host->create_anchor_calls();
    EXPECT_EQ(check("Sess"), status::success);
    // Missing in the main list costs exactly one host_create_anchor call, which reaches the other
    // scope.
    EXPECT_EQ(host->create_anchor_calls(), creates + 1);

    // Slot 8 looks the name up the same way.
    qor::file_information_record info{};
    name8 name("sess");
    // Slot 8 misses the main list in the same way and retries once more, which brings the total to
    // creates + 2.
    ASSERT_EQ(slot<qor::file_information_slot>(qor::slot_file_information)(nullptr, name.bytes, host->allocator(),
                                                                           nullptr, nullptr, &info),
              status::success);
    EXPECT_EQ(std::string(info.path, static_cast<std::size_t>(info.path_length)), "/home/u/s.txt");
    EXPECT_EQ(info.kind_bits, 2u);
    EXPECT_EQ(host->create_anchor_calls(), creates + 2);
}

struct miss_case {
    const char* title;
    create_anchor_mode mode;
    status_code expected;
    std::vector<std::string> arguments;
};
std::ostream& operator<<(std::ostream& out, const miss_case& c) { return out << c.title; }

class miss_test : public registry_test, public ::testing::WithParamInterface<miss_case> {};

TEST_P(miss_test, a_missing_name_asks_for_another_anchor_exactly_once) {
    const miss_case& c = GetParam();
    // The mode decides what the retry's host_create_anchor call does: give the other scope, or
    // refuse.
    host->settings().create_anchor = c.mode;
    ASSERT_EQ(host->assign("present", "/a/b", ""), status::success);
    const auto creates = host->create_anchor_calls();
    EXPECT_EQ(hex_status(check("absent")), hex_status(c.expected));
    // The retry happens once whatever the second anchor yields. There is never a second retry
    // after another miss or a refusal.
    EXPECT_EQ(host->create_anchor_calls(), creates + 1);
    EXPECT_EQ(host->message_args(), c.arguments);
}

INSTANTIATE_TEST_SUITE_P(
    modes, miss_test,
    ::testing::Values(
        // Not found under the second anchor either: the uppercased key.
        miss_case{"other_scope", create_anchor_mode::other_scope, status::not_assigned, {"ABSENT  "}},
        // The host's refusal comes back unchanged, with no argument.
        miss_case{"refuse", create_anchor_mode::refuse, qor_host::host_status::anchor_refused, {}}),
    [](const auto& info) { return std::string(info.param.title); });

}  // namespace
