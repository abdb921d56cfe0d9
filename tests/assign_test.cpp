// Slots 0, 1, 2, 8 and 36: the life of a fileref record, through the host.
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "frame/file_context.h"
#include "frame/fileref_record.h"
#include "frame/option_set.h"
#include "frame/status_codes.h"
#include "host/process_kernel.h"
#include "tests/support/module_fixture.h"

namespace {

using qor::fileref_record;
using qor::status_code;
namespace status = qor::status;
using qor_test::hex_status;
using qor_test::name8;

// Turns a pointer and length pair from a record into a std::string for comparison. A null pointer
// becomes "<null>", so a missing field fails an equality check with a readable value instead of
// building a string from null.
std::string text_of(const char* text, std::int32_t length) {
    return text == nullptr ? std::string("<null>") : std::string(text, static_cast<std::size_t>(length));
}

// Fixture helpers over module_test's host: find a fileref record by name in the host's list, run
// assign with fresh message stores, and pick catalog messages by number.
class assign_test : public qor_test::module_test {
protected:
    // The record of a name in the main scope's list, or null.
    fileref_record* record_of(std::string_view name) const {
        // Records are matched over exactly 8 key bytes, so the name is first put into the host's
        // fileref form. The ordering test below shows keys stored upper-cased and blank-padded, as
        // "THREE   ".
        const std::string key = qor_host::fileref_name(name);
        // The instance's registry_cell holds the list head. It is null while no record exists, as
        // the list-head test below shows.
        auto* list = static_cast<qor::registry_list*>(host->instance()->registry_cell);
        // The step cap of 100 makes a list whose next pointers loop end the search instead of
        // hanging the test.
        int steps = 0;
        for (fileref_record* r = list != nullptr ? list->first : nullptr; r != nullptr && steps < 100;
             r = r->next, ++steps) {
            // Keys are fixed 8-byte fields with no terminator, so they are compared byte for byte
            // rather than as C strings.
            if (std::memcmp(r->key, key.data(), 8) == 0) return r;
        }
        return nullptr;
    }
    // Both message stores are cleared first, so a test's checks on messages see only what this one
    // assign reported.
    status_code assign(std::string_view name, std::string_view path, std::string_view options) {
        host->clear_messages();
        host->clear_message_args();
        return host->assign(name, path, options);
    }
    // The returned pointers point into the host's message store. Read them before the next assign,
    // which clears that store.
    std::vector<const qor_host::reported_message*> catalog_messages(std::int32_t number) const {
        std::vector<const qor_host::reported_message*> found;
        for (const auto& m : host->messages())
            if (m.kind == qor_host::reported_message::kind::catalog && m.number == number) found.push_back(&m);
        return found;
    }
};

// ------------------------------------------------------------ the path split

struct split_case {
    const char* title;
    const char* path;  // as the host hands it to slot 0
    const char* options;
    // Index of the separator the record keeps. For example, "/home/u/data.txt" gives 7, the
    // position of its last slash.
    std::int32_t separator_index;
    const char* file_name;  // null: not split
    // Exact flag bits the record must hold after the assign.
    std::uint32_t flags;
    const char* remote_path;  // null: none
};
// Lets googletest print a failing case by its title instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const split_case& c) { return out << c.title; }

// Combines the fixture's helpers with one split_case per run.
class split_test : public assign_test, public ::testing::WithParamInterface<split_case> {};

// Each case assigns IN and checks the record's copy of the path, the split, the flags and the
// remote path. It then deassigns, so every copy the case made must have been freed.
TEST_P(split_test, splits_the_path_into_directory_and_file_name) {
    const split_case& c = GetParam();
    // hex_status makes a wrong status print in hex on failure.
    ASSERT_EQ(hex_status(assign("IN", c.path, c.options)), hex_status(status::success));
    const fileref_record* record = record_of("IN");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(text_of(record->path, record->path_length), c.path);
    // The copy carries a NUL just past its length, so it can also be used as a C string.
    EXPECT_EQ(record->path[record->path_length], '\0');
    EXPECT_EQ(record->separator_index, c.separator_index);
    // A null file name means the assign did not split the path at all. This differs from an empty
    // file name, which the trailing-slash case expects.
    if (c.file_name == nullptr) {
        EXPECT_EQ(record->file_name, nullptr);
    } else {
        EXPECT_EQ(text_of(record->file_name, record->file_name_length), c.file_name);
        EXPECT_EQ(record->file_name[record->file_name_length], '\0');
    }
    EXPECT_EQ(record->flags, c.flags);
    if (c.remote_path == nullptr) {
        EXPECT_EQ(record->remote_path, nullptr);
    } else {
        EXPECT_EQ(text_of(record->remote_path, record->remote_path_length), c.remote_path);
    }
    // Deassign must come before the leak check; the record and all its copies are counted as
    // outstanding until then.
    ASSERT_EQ(host->deassign("IN"), status::success);
    expect_no_leak();
}

// Every fresh assignment is left waiting for a launch, so this bit is in each expected flags
// value. Directory assignments add the directory bit to it.
constexpr std::uint32_t pending = qor::record_launch_pending;
constexpr std::uint32_t directory = qor::record_directory | qor::record_launch_pending;

// Worked cases: "a/b\\c" splits at the slash at 1 even though a backslash comes later, giving
// "b\\c". "/data.txt" and "data.txt" both give index 0 and the whole path as file name. With
// "mget", an empty path or "dir", nothing is split; dir copies the full path to remote_path. A cd
// value loses its quotes but keeps its case.
INSTANTIATE_TEST_SUITE_P(
    paths, split_test,
    ::testing::Values(split_case{"unix_path", "/home/u/data.txt", "", 7, "data.txt", pending, nullptr},
                      split_case{"windows_path", "C:\\dir\\f.csv", "", 6, "f.csv", pending, nullptr},
                      split_case{"only_slash_at_start", "/data.txt", "", 0, "/data.txt", pending, nullptr},
                      split_case{"no_separator", "data.txt", "", 0, "data.txt", pending, nullptr},
                      split_case{"slash_wins_over_backslash", "a/b\\c", "", 1, "b\\c", pending, nullptr},
                      split_case{"trailing_slash", "/home/u/", "", 7, "", pending, nullptr},
                      split_case{"mget_list", "(a b)", "mget", 0, nullptr, pending, nullptr},
                      split_case{"empty_path", "", "", 0, nullptr, pending, nullptr},
                      split_case{"directory", "/home/u", "dir", 0, nullptr, directory, "/home/u"},
                      split_case{"directory_with_file_like_name", "/home/u/data.txt", "dir", 0, nullptr, directory,
                                 "/home/u/data.txt"},
                      split_case{"cd", "data.txt", "cd='/x'", 0, "data.txt", pending, "/x"},
                      split_case{"cd_as_typed", "data.txt", "cd=/Home/X", 0, "data.txt", pending, "/Home/X"}),
    [](const auto& info) { return std::string(info.param.title); });

// ------------------------------------------------------------ what a record holds

TEST_F(assign_test, a_new_record_holds_its_copies_buffers_and_default_client) {
    // The lower-case name "in" is found under the key IN.
    ASSERT_EQ(assign("in", "/home/u/data.txt", "host=h"), status::success);
    const fileref_record* record = record_of("IN");
    ASSERT_NE(record, nullptr);
    // The record points back at the host instance and the allocator it came from.
    EXPECT_EQ(record->anchor, host->instance());
    EXPECT_EQ(record->allocator, host->allocator());
    EXPECT_NE(record->options, nullptr);
    EXPECT_EQ(std::string(record->options->host), "h");
    EXPECT_EQ(record->open_count, 0);
    EXPECT_EQ(record->flags, qor::record_launch_pending);
    // Both reply buffers are 16385 bytes.
    EXPECT_EQ(record->buffer_size, 16385);
    EXPECT_NE(record->buffer_a, nullptr);
    EXPECT_NE(record->buffer_b, nullptr);
    // With no path option the client is psftp.exe, whose command lines end in CR LF.
    EXPECT_EQ(text_of(record->terminator, record->terminator_length), "\r\n");
    EXPECT_EQ(text_of(record->client_program, record->client_program_length), "psftp.exe");
    EXPECT_EQ(record->client_process, nullptr);
    // Exactly: option set, record, list head, two reply buffers, path and
    // file name with their NULs, terminator and program name without one.
    EXPECT_EQ(host->outstanding().bytes - baseline.bytes, 1064 + 456 + 8 + 2 * 16385 + 17 + 9 + 2 + 9);
    // The sum above is 34335 bytes. The count of 9 is one block for each of the nine items it
    // lists.
    EXPECT_EQ(host->outstanding().blocks - baseline.blocks, 9);
}

// Assign looks the anchor up the way the host's session asks: the
// alternative lookup when the session says so, the plain one otherwise.
TEST_F(assign_test, the_session_chooses_the_anchor_lookup_of_assign) {
    // Each row pairs session flags with the number of alternative anchor lookups one assign must
    // make.
    struct row {
        std::uint32_t session_flags;
        std::int32_t alternative_lookups;
    };
    // Without flags no alternative lookup happens; with session_use_alt_anchor exactly one does.
    for (const row& r : {row{0, 0}, row{qor::session_use_alt_anchor, 1}}) {
        SCOPED_TRACE(r.session_flags);
        host->settings().session_flags = r.session_flags;
        // The host's counter is cumulative, so only the difference across this one assign is
        // checked.
        const std::int32_t before = host->find_anchor_alt_calls();
        ASSERT_EQ(assign("in", "/home/u/data.txt", "host=h"), status::success);
        EXPECT_EQ(host->find_anchor_alt_calls() - before, r.alternative_lookups);
        EXPECT_NE(record_of("IN"), nullptr);
        ASSERT_EQ(host->deassign("in"), status::success);
    }
    host->settings().session_flags = 0;
    expect_no_leak();
}

TEST_F(assign_test, path_option_names_the_client_program) {
    // The quoted path value loses its quotes and replaces the default psftp.exe.
    ASSERT_EQ(assign("in", "/a/b", "path='/opt/PuTTY/psftp'"), status::success);
    const fileref_record* record = record_of("IN");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(text_of(record->client_program, record->client_program_length), "/opt/PuTTY/psftp");
    // The option set's client_path is nulled because the text now belongs to the record. Deassign
    // therefore frees it once, through the record.
    EXPECT_EQ(record->options->client_path, nullptr) << "moved into the record";
    ASSERT_EQ(host->deassign("in"), status::success);
    expect_no_leak();
}

// The program's base name alone tells which client it is, and so how each
// command line ends: OpenSSH's sftp reads CR LF as two lines.
TEST_F(assign_test, the_client_program_chooses_the_line_end) {
    // Each row pairs a client program with the line end its commands must use.
    struct row {
        const char* path;
        const char* line_end;
    };
    // Only an exact base name of sftp, with or without ".exe", gets a bare LF. "sftp2" and "psftp"
    // keep CR LF, so a prefix or substring match is not enough. The backslash path shows Windows
    // separators are stripped too.
    for (const row& r : {row{"psftp.exe", "\r\n"}, row{"/usr/bin/sftp", "\n"}, row{"sftp", "\n"},
                         row{"C:\\OpenSSH\\sftp.exe", "\n"}, row{"/usr/bin/sftp2", "\r\n"},
                         row{"/opt/sftp/psftp", "\r\n"}}) {
        SCOPED_TRACE(r.path);
        ASSERT_EQ(assign("in", "/a/b", std::string("path='") + r.path + "'"), status::success);
        const fileref_record* record = record_of("IN");
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(text_of(record->terminator, record->terminator_length), r.line_end);
        ASSERT_EQ(host->deassign("in"), status::success);
    }
    expect_no_leak();
}

// A cd value without dir moves out of the option set into remote_path. No catalog 138 is reported,
// since that message belongs to the dir-with-cd case below.
TEST_F(assign_test, cd_value_moves_into_the_record) {
    ASSERT_EQ(assign("in", "data.txt", "cd='/x'"), status::success);
    const fileref_record* record = record_of("IN");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(text_of(record->remote_path, record->remote_path_length), "/x");
    EXPECT_EQ(record->flags, qor::record_launch_pending);
    EXPECT_EQ(record->options->cd_path, nullptr);
    EXPECT_TRUE(catalog_messages(138).empty());
    ASSERT_EQ(host->deassign("in"), status::success);
    expect_no_leak();
}

TEST_F(assign_test, dir_with_cd_warns_and_dir_wins) {
    // dir and cd together report catalog 138 once. The directory path becomes remote_path, and the
    // cd text is left in the option set.
    ASSERT_EQ(assign("d", "/home/u", "dir cd='/x'"), status::success);
    EXPECT_EQ(catalog_messages(138).size(), 1u);
    const fileref_record* record = record_of("D");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(text_of(record->remote_path, record->remote_path_length), "/home/u");
    EXPECT_EQ(record->flags, qor::record_directory | qor::record_launch_pending);
    EXPECT_EQ(text_of(record->options->cd_path, record->options->cd_path_length), "/x") << "stays in the option set";
    // ... and goes with it at deassign.
    ASSERT_EQ(host->deassign("d"), status::success);
    expect_no_leak();
}

// A name of eight blanks, or one starting with NUL, makes the assign slot write a generated name
// beginning "#LN" back into the caller's 8-byte buffer. The test then finds and deassigns the
// record under that name.
TEST_F(assign_test, blank_or_nul_name_gets_a_generated_one) {
    // The explicit length 8 keeps the leading NUL. Without it the string would end at that NUL and
    // be empty.
    for (const std::string& raw : {std::string(8, ' '), std::string("\0XYZ    ", 8)}) {
        SCOPED_TRACE(raw[0] == ' ' ? "blank" : "nul");
        name8 buffer("");
        std::memcpy(buffer.bytes, raw.data(), 8);
        qor::option_set* set = nullptr;
        // Parsing empty option text still gives a set, which is handed to the assign slot as its
        // option set.
        ASSERT_EQ(host->parse_options("", 0, &set), status::success);
        // The slot is called directly, so the raw 8 bytes reach it unchanged; 4 is the length of
        // "/a/b".
        const auto assign_slot = slot<qor::assign_slot>(qor::slot_assign);
        ASSERT_EQ(assign_slot(buffer.bytes, host->allocator(), "QORXBAMS", "/a/b", 4, set), status::success);
        const std::string generated = buffer.text();
        // rfind with position 0 succeeds only at the start, so this is a prefix check.
        EXPECT_EQ(generated.rfind("#LN", 0), 0u) << generated;
        ASSERT_NE(record_of(generated), nullptr);
        ASSERT_EQ(host->deassign(generated), status::success);
    }
    expect_no_leak();
}

// A null option set is refused with not_assigned and creates no record. The message argument is
// the name exactly as passed, lower case and blank-padded. Catalog 169 is reported with "SFTP" as
// both of its arguments.
TEST_F(assign_test, no_option_set_is_refused_with_the_name_as_passed) {
    name8 name("lower");
    host->clear_message_args();
    host->clear_messages();
    const auto assign_slot = slot<qor::assign_slot>(qor::slot_assign);
    EXPECT_EQ(hex_status(assign_slot(name.bytes, host->allocator(), "QORXBAMS", "/a/b", 4, nullptr)),
              hex_status(status::not_assigned));
    EXPECT_EQ(host->message_args(), std::vector<std::string>{"lower   "});
    const auto messages = catalog_messages(169);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]->args, (std::vector<std::string>{"SFTP", "SFTP"}));
    EXPECT_EQ(record_of("LOWER"), nullptr);
    expect_no_leak();
}

// ------------------------------------------------------------ re-assign

TEST_F(assign_test, reassign_replaces_everything_and_leaks_nothing) {
    // The first assignment sets cd, options, path and batchfile. The reassign below with "mget"
    // must leave no trace of any of them.
    ASSERT_EQ(assign("f", "/home/u/data.txt", "cd='/x' options='-v' path='/opt/psftp' batchfile='b'"), status::success);
    fileref_record* first = record_of("F");
    ASSERT_NE(first, nullptr);
    const qor::option_set* first_options = first->options;

    ASSERT_EQ(assign("F", "(a b)", "mget"), status::success);
    fileref_record* record = record_of("F");
    // The reassign reuses the same record, so its place in the list is kept, but it takes a new
    // option set.
    EXPECT_EQ(record, first) << "the record keeps its place";
    EXPECT_NE(record->options, first_options);
    EXPECT_EQ(text_of(record->path, record->path_length), "(a b)");
    EXPECT_EQ(record->file_name, nullptr) << "no file name left from the first assignment";
    EXPECT_EQ(record->separator_index, 0);
    EXPECT_EQ(record->remote_path, nullptr) << "no CD left from the first assignment";
    // Without a path option the client program falls back to the default.
    EXPECT_EQ(text_of(record->client_program, record->client_program_length), "psftp.exe");
    EXPECT_EQ(record->flags, qor::record_launch_pending);

    ASSERT_EQ(host->deassign("f"), status::success);
    expect_no_leak();
}

// A running client in the record, as a launch leaves it.
void start_session(qor_host::host& host, fileref_record* record) {
    // Sets up what a real launch leaves behind. It creates a journal, loads the launcher
    // extension, starts /bin/cat through it and stores all three handles in the record. Its
    // ASSERTs only return from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    qor::extension_kernel* kernel = host.kernel().vector();
    qor::journal* journal = kernel->create_journal(kernel, nullptr, 0, "test");
    ASSERT_NE(journal, nullptr);
    qor::launcher* launcher = kernel->load_extension(kernel, u"zuprx", 5, journal);
    ASSERT_NE(launcher, nullptr);
    // Static, so the block stays valid for as long as the request may refer to it.
    static const unsigned char zeros[64] = {};
    qor::launch_request request{};
    request.command_line = u"/bin/cat";
    request.zero_block = zeros;
    request.word_72 = 2;
    request.word_88 = 398;
    qor::client_process* process = nullptr;
    ASSERT_EQ(kernel->launcher_call(launcher, &request, "exec", journal, &process), status::success);
    record->client_process = process;
    record->journal = journal;
    record->launcher = launcher;
    // Clearing the pending bit makes the record look already launched, which is what reassign and
    // deassign must undo.
    record->flags &= ~qor::record_launch_pending;
    ASSERT_EQ(host.kernel().running_clients(), 1);
}

// Reassigning a launched record must end the client and release the process, journal and launcher.
// live_objects drops to 0, and the record goes back to waiting for a launch.
TEST_F(assign_test, reassign_ends_the_earlier_client_session) {
    ASSERT_EQ(assign("f", "/a/b", ""), status::success);
    fileref_record* record = record_of("F");
    ASSERT_NE(record, nullptr);
    ASSERT_NO_FATAL_FAILURE(start_session(*host, record));

    ASSERT_EQ(assign("f", "/c/d", ""), status::success);
    EXPECT_EQ(record->client_process, nullptr);
    EXPECT_EQ(record->journal, nullptr);
    EXPECT_EQ(record->launcher, nullptr);
    EXPECT_EQ(record->flags, qor::record_launch_pending);
    EXPECT_EQ(host->kernel().running_clients(), 0);
    EXPECT_EQ(host->kernel().live_objects(), 0) << "process, journal and launcher released";

    ASSERT_EQ(host->deassign("f"), status::success);
    expect_no_leak();
}

// Deassign alone must also end a running client and release its kernel objects.
TEST_F(assign_test, deassign_ends_the_client_session) {
    ASSERT_EQ(assign("f", "/a/b", ""), status::success);
    ASSERT_NO_FATAL_FAILURE(start_session(*host, record_of("F")));
    ASSERT_EQ(host->deassign("f"), status::success);
    EXPECT_EQ(host->kernel().running_clients(), 0);
    EXPECT_EQ(host->kernel().live_objects(), 0);
    expect_no_leak();
}

// ------------------------------------------------------------ deassign

TEST_F(assign_test, deassign_of_a_name_not_assigned_is_refused_without_a_second_search) {
    // A name that was never assigned is refused with not_assigned. Its message argument is the
    // name as the host passed it, in lower case. The anchor-creation counter must not change, and
    // the other record stays listed.
    ASSERT_EQ(assign("other", "/a/b", ""), status::success);
    host->clear_message_args();
    const auto creates = host->create_anchor_calls();
    EXPECT_EQ(hex_status(host->deassign("nosuch")), hex_status(status::not_assigned));
    EXPECT_EQ(host->message_args(), std::vector<std::string>{"nosuch  "}) << "the name as the host passed it";
    EXPECT_EQ(host->create_anchor_calls(), creates);
    EXPECT_NE(record_of("OTHER"), nullptr);
    ASSERT_EQ(host->deassign("other"), status::success);
    expect_no_leak();
}

// While open_count is nonzero, both deassign and reassign refuse with still_open. A byte-for-byte
// copy of the record shows that neither touched it.
TEST_F(assign_test, an_open_fileref_is_neither_deassigned_nor_reassigned) {
    ASSERT_EQ(assign("busy", "/home/u/data.txt", "host=h cd='/x'"), status::success);
    fileref_record* record = record_of("BUSY");
    ASSERT_NE(record, nullptr);
    record->open_count = 1;  // as an open file leaves it
    // Snapshot of the whole record by value, compared with memcmp after each refused call.
    const fileref_record before = *record;

    host->clear_message_args();
    EXPECT_EQ(hex_status(host->deassign("busy")), hex_status(status::still_open));
    EXPECT_EQ(host->message_args(), std::vector<std::string>{"busy    "});
    EXPECT_EQ(std::memcmp(record, &before, sizeof before), 0) << "nothing changes";

    // A re-assign would free the buffers and end the client the open uses.
    EXPECT_EQ(hex_status(assign("busy", "/other", "")), hex_status(status::still_open));
    EXPECT_EQ(host->message_args(), std::vector<std::string>{"busy    "});
    EXPECT_EQ(std::memcmp(record, &before, sizeof before), 0) << "nothing changes";

    // Resetting the count lets the final deassign succeed, so the leak check can pass.
    record->open_count = 0;
    ASSERT_EQ(host->deassign("busy"), status::success);
    EXPECT_EQ(record_of("BUSY"), nullptr);
    expect_no_leak();
}

// The list head exists only while at least one record does. It is created with the first record,
// kept while one remains, freed with the last one, and created again by the next assign.
TEST_F(assign_test, the_list_head_goes_with_the_last_record_and_comes_back) {
    EXPECT_EQ(host->instance()->registry_cell, nullptr);
    ASSERT_EQ(assign("a", "/x/a", ""), status::success);
    ASSERT_EQ(assign("b", "/x/b", ""), status::success);
    void* const head = host->instance()->registry_cell;
    ASSERT_NE(head, nullptr);
    ASSERT_EQ(host->deassign("a"), status::success);
    EXPECT_EQ(host->instance()->registry_cell, head) << "b is still listed";
    EXPECT_NE(record_of("B"), nullptr);
    ASSERT_EQ(host->deassign("b"), status::success);
    EXPECT_EQ(host->instance()->registry_cell, nullptr);
    expect_no_leak();

    ASSERT_EQ(assign("c", "/x/c", ""), status::success);
    EXPECT_NE(host->instance()->registry_cell, nullptr);
    EXPECT_NE(record_of("C"), nullptr);
    ASSERT_EQ(host->deassign("c"), status::success);
    expect_no_leak();
}

// Each assign pushes its record at the front, so the list reads in reverse order of assignment.
TEST_F(assign_test, records_are_pushed_at_the_front) {
    for (const char* name : {"one", "two", "three"}) ASSERT_EQ(assign(name, "/x", ""), status::success);
    auto* list = static_cast<qor::registry_list*>(host->instance()->registry_cell);
    std::vector<std::string> order;
    int steps = 0;
    for (const fileref_record* r = list->first; r != nullptr && steps < 10; r = r->next, ++steps)
        order.emplace_back(r->key, 8);
    EXPECT_EQ(order, (std::vector<std::string>{"THREE   ", "TWO     ", "ONE     "}));
    // Removing "two" first makes the test unlink a record from the middle of the list.
    ASSERT_EQ(host->deassign("two"), status::success);  // from the middle
    ASSERT_EQ(host->deassign("three"), status::success);
    ASSERT_EQ(host->deassign("one"), status::success);
    expect_no_leak();
}

// ------------------------------------------------------------ slots 2, 8, 36

TEST_F(assign_test, check_fileref_tells_assigned_from_not) {
    // The check slot answers success for an assigned name, even typed in mixed case as "In", and
    // not_assigned for any other.
    ASSERT_EQ(assign("in", "/a/b", ""), status::success);
    const auto check = slot<qor::check_fileref_slot>(qor::slot_check_fileref);
    name8 assigned("In");
    name8 missing("out");
    EXPECT_EQ(check(assigned.bytes, host->allocator()), status::success);
    EXPECT_EQ(hex_status(check(missing.bytes, host->allocator())), hex_status(status::not_assigned));
}

struct information_case {
    const char* title;
    const char* options;
    std::uint32_t kind_bits;
};
std::ostream& operator<<(std::ostream& out, const information_case& c) { return out << c.title; }

class information_test : public assign_test, public ::testing::WithParamInterface<information_case> {};

// Describing by name, with a null context, writes only the engine name, the kind bits and the
// path. The path points at the record's own copy rather than a new one. Every other field keeps
// its fill.
TEST_P(information_test, describes_an_assigned_fileref_from_its_record) {
    const information_case& c = GetParam();
    ASSERT_EQ(assign("info", "/home/u", c.options), status::success);
    qor::file_information_record info;
    // Every byte is 0xEE, so any field the slot does not write still reads 0xEEEEEEEE afterwards.
    std::memset(&info, 0xEE, sizeof info);
    // The slot ORs its own kind bit into this value: 2 for a directory, 4 for a file.
    info.kind_bits = 0x100;  // the host's own bits stay
    name8 name("info");
    const auto describe = slot<qor::file_information_slot>(qor::slot_file_information);
    ASSERT_EQ(describe(nullptr, name.bytes, host->allocator(), nullptr, nullptr, &info), status::success);
    EXPECT_EQ(std::memcmp(info.engine_name, "SFTP    ", 8), 0);
    EXPECT_EQ(info.kind_bits, 0x100u | c.kind_bits);
    EXPECT_EQ(text_of(info.path, info.path_length), "/home/u");
    EXPECT_EQ(info.path, record_of("INFO")->path);
    EXPECT_EQ(info.record_length, static_cast<std::int32_t>(0xEEEEEEEE)) << "open files only";
    EXPECT_EQ(info.host_28, 0xEEEEEEEEu);
    EXPECT_EQ(info.host_40, 0xEEEEEEEEu);
}

INSTANTIATE_TEST_SUITE_P(kinds, information_test,
                         ::testing::Values(information_case{"directory", "dir", 2}, information_case{"file", "", 4}),
                         [](const auto& info) { return std::string(info.param.title); });

// Describing an open file takes everything from its context. The record length comes from
// lrecl_inner and the path from the context's copy. The kind bits come from the record behind it
// and reserved_32 is zeroed. For example, format 0x28 reports 8, so the 0x08 bit wins over 0x20.
TEST_F(assign_test, file_information_of_an_open_file_comes_from_its_context) {
    ASSERT_EQ(assign("d", "/home/u", "dir"), status::success);
    qor::file_context context;
    // Zeroing the context first leaves every field the test does not set at zero.
    std::memset(&context, 0, sizeof context);
    context.record = record_of("D");
    char member_path[] = "/home/u/m.txt";
    context.path_copy = member_path;
    // 13 is the length of "/home/u/m.txt".
    context.path_copy_length = 13;
    context.lrecl_inner = 132;
    struct format_case {
        std::uint32_t format;
        std::int32_t reported;
    };
    for (const format_case& f :
         {format_case{0x08, 8}, format_case{0x28, 8}, format_case{0x20, 32}, format_case{0x02, 32}}) {
        context.record_format = f.format;
        qor::file_information_record info;
        std::memset(&info, 0xEE, sizeof info);
        info.kind_bits = 0;
        const auto describe = slot<qor::file_information_slot>(qor::slot_file_information);
        ASSERT_EQ(describe(&context, nullptr, host->allocator(), nullptr, nullptr, &info), status::success);
        EXPECT_EQ(info.record_format, f.reported) << f.format;
        EXPECT_EQ(info.record_length, 132);
        EXPECT_EQ(info.kind_bits, 2u);
        EXPECT_EQ(text_of(info.path, info.path_length), "/home/u/m.txt");
        EXPECT_EQ(std::memcmp(info.engine_name, "SFTP    ", 8), 0);
        const unsigned char zero[8] = {};
        EXPECT_EQ(std::memcmp(info.reserved_32, zero, 8), 0);
    }
}

// Unlike deassign's message, this one's argument is upper-cased: "NOSUCH  ".
TEST_F(assign_test, file_information_of_an_unassigned_name_is_refused) {
    qor::file_information_record info{};
    name8 name("nosuch");
    host->clear_message_args();
    const auto describe = slot<qor::file_information_slot>(qor::slot_file_information);
    EXPECT_EQ(hex_status(describe(nullptr, name.bytes, host->allocator(), nullptr, nullptr, &info)),
              hex_status(status::not_assigned));
    EXPECT_EQ(host->message_args(), std::vector<std::string>{"NOSUCH  "});
}

// Releasing against an unassigned name is refused, and the option set is left intact with no block
// freed and its host text still readable. Against an assigned name it frees a set that is not the
// record's own and leaves the record's set alone.
TEST_F(assign_test, release_options_needs_an_assigned_fileref) {
    qor::option_set* set = nullptr;
    ASSERT_EQ(host->parse_options("options='-v' cd='/x' host=h", 0, &set), status::success);
    const auto release = slot<qor::release_options_slot>(qor::slot_release_options);
    // Snapshot of the allocation counts, for showing that the refused release freed nothing.
    const auto outstanding = host->outstanding();

    name8 missing("nosuch");
    EXPECT_EQ(hex_status(release(missing.bytes, host->allocator(), set)), hex_status(status::not_assigned));
    EXPECT_EQ(host->outstanding().blocks, outstanding.blocks) << "the option set is left alone";
    EXPECT_EQ(std::string(set->host), "h");

    ASSERT_EQ(assign("in", "/a/b", ""), status::success);
    name8 assigned("in");
    EXPECT_EQ(release(assigned.bytes, host->allocator(), set), status::success);
    EXPECT_NE(record_of("IN")->options, nullptr) << "not the record's own set";
    ASSERT_EQ(host->deassign("in"), status::success);
    expect_no_leak();  // the set's texts went with it
}

// An option set that names no allocator gives its texts back to the task's
// allocator, where a call without an allocator of its own took them.
TEST_F(assign_test, an_option_set_without_an_allocator_goes_back_through_the_tasks) {
    // With the set's allocator nulled, the release must return its texts through the allocator
    // passed to the call. The leak check passes only if that happened.
    qor::option_set* set = nullptr;
    ASSERT_EQ(host->parse_options("options='-v' optionsx='-C' batchfile='b.txt'", 0, &set), status::success);
    set->allocator = nullptr;
    ASSERT_EQ(assign("in", "/a/b", ""), status::success);
    name8 name("in");
    const auto release = slot<qor::release_options_slot>(qor::slot_release_options);
    EXPECT_EQ(release(name.bytes, host->allocator(), set), status::success);
    ASSERT_EQ(host->deassign("in"), status::success);
    expect_no_leak();
}

// Releasing the set the record itself holds also nulls the record's pointer, so deassign does not
// free it a second time.
TEST_F(assign_test, releasing_the_records_own_option_set_clears_it) {
    ASSERT_EQ(assign("in", "/a/b", "options='-v'"), status::success);
    fileref_record* record = record_of("IN");
    name8 name("in");
    const auto release = slot<qor::release_options_slot>(qor::slot_release_options);
    EXPECT_EQ(release(name.bytes, host->allocator(), record->options), status::success);
    EXPECT_EQ(record->options, nullptr);
    ASSERT_EQ(host->deassign("in"), status::success);
    expect_no_leak();
}

}  // namespace
