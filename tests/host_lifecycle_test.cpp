// The host's conveniences over the real module's slots, and its clean-up:
// assign and deassign as a user of the host writes them, filerefs in both
// scopes, and nothing left when the host goes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frame/fileref_record.h"
#include "tests/support/module_fixture.h"

namespace {

// Each test uses the fixture's host, and most end with expect_no_leak, so every fileref a test
// assigns is deassigned before that check.
class host_lifecycle : public qor_test::module_test {};

// Follows the anchor's registry_cell, read as a registry_list, to its first fileref record; it
// gives null when the anchor or its cell is absent, so an empty or never-created scope reads as
// nothing assigned.
const qor::fileref_record* first_record(const qor::instance_record* anchor) {
    if (anchor == nullptr || anchor->registry_cell == nullptr) return nullptr;
    return static_cast<const qor::registry_list*>(anchor->registry_cell)->first;
}

TEST_F(host_lifecycle, assign_hands_slot_zero_the_path_without_quotes) {
    struct path_case {
        const char* written;
        const char* path;
    };
    // Quoting rules by example: "'/home/u/it''s.txt'" loses its outer quotes and the doubled quote
    // becomes one, giving "/home/u/it's.txt"; double quotes keep the space inside; a plain or
    // parenthesised path is handed over unchanged, inner quotes included.
    for (const path_case c : {path_case{"'/home/u/it''s.txt'", "/home/u/it's.txt"}, path_case{"\"/a b/c\"", "/a b/c"},
                              path_case{"/plain", "/plain"}, path_case{"(a 'b c')", "(a 'b c')"}}) {
        ASSERT_EQ(host->assign("F", c.written, ""), 0u) << c.written << " " << host->report_status(0);
        const qor::fileref_record* record = first_record(host->instance());
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(std::string(record->path, static_cast<std::size_t>(record->path_length)), c.path);
        // Deassigning "f" releases the fileref assigned as "F", so the next case again finds its
        // own record first.
        EXPECT_EQ(host->deassign("f"), 0u);
    }
    expect_no_leak();
}

TEST_F(host_lifecycle, a_blank_name_comes_back_generated) {
    ASSERT_EQ(host->assign("", "/x", ""), 0u);
    // A blank name is replaced by a generated one; on a fresh host the first is "#LN00001".
    EXPECT_EQ(host->last_assigned_name(), "#LN00001");
    EXPECT_EQ(host->deassign("#LN00001"), 0u);
    expect_no_leak();
}

TEST_F(host_lifecycle, failures_are_reported_as_error_lines) {
    // A failure returns a status with the high bit set and adds an ERROR line to the host's
    // messages, with the name or option upper-cased as "bogus" becomes BOGUS.
    EXPECT_EQ(host->deassign("NOSUCH"), 0x80001004u);
    ASSERT_FALSE(host->messages().empty());
    EXPECT_EQ(host->messages().back().text, "ERROR: Fileref NOSUCH is not assigned.");
    EXPECT_EQ(host->assign("F", "/x", "bogus"), 0x80001017u);
    EXPECT_EQ(host->messages().back().text, "ERROR: Option BOGUS is not recognized.");
    expect_no_leak();
}

TEST_F(host_lifecycle, deassign_all_empties_both_scopes) {
    ASSERT_EQ(host->assign("MAIN1", "/a", "lrecl=80"), 0u);
    ASSERT_EQ(host->assign("MAIN2", "/b", "cd='/x'"), 0u);
    // Assigning to session_scope_anchor is what makes other_scope exist.
    ASSERT_EQ(host->assign("SESS", "/c", "user=u", nullptr, qor_host::session_scope_anchor), 0u);
    ASSERT_NE(host->other_scope(), nullptr);
    EXPECT_NE(first_record(host->other_scope()), nullptr);
    EXPECT_EQ(host->deassign_all(), 0);
    EXPECT_EQ(first_record(host->instance()), nullptr);
    EXPECT_EQ(first_record(host->other_scope()), nullptr);
    expect_no_leak();
}

// There is no fixture and no deassign: the host is destroyed at the end of the block with one
// fileref left in each scope.
TEST(host_clean_up, a_host_can_go_with_filerefs_still_assigned) {
    // Under the sanitizers this shows that the destructor frees everything.
    qor_host::host host;
    ASSERT_EQ(host.load(qor_test::module_path), 0u) << host.load_error();
    ASSERT_EQ(host.assign("LEFT", "/a", "options='-v'"), 0u);
    ASSERT_EQ(host.assign("ALSO", "/b", "", nullptr, qor_host::session_scope_anchor), 0u);
}

}  // namespace
