// Information items (slots 9, 10, 23, 24) and the record vector (slot 35).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/directory_fixture.h"

namespace qor_test {
namespace {

// Fixture over directory_test_base that writes one file and one directory member, and wraps the
// module's item and vector slots in typed calls.
class information_items_test : public directory_test_base {
protected:
    void SetUp() override {
        directory_test_base::SetUp();
        // f.txt has two lines, and member m starts with "member", which the vector test's read
        // checks.
        fake.write_remote("/home/u/f.txt", "first\nsecond\n");
        fake.write_remote("/home/u/dir/m", "member\n");
    }
    // Fetches the module entry at slot_make_filename_item as a make_filename_item_slot and calls
    // it. The two wrappers below do the same for their slots.
    qor::status_code make_item(qor::file_context* context, qor::information_item** item) {
        return slot<qor::make_filename_item_slot>(qor::slot_make_filename_item)(context, item);
    }
    qor::status_code release_item(qor::file_context* context, qor::information_item* item) {
        return slot<qor::release_filename_item_slot>(qor::slot_release_filename_item)(context, item);
    }
    qor::status_code make_vector(qor::file_context* context, qor::record_vector** vector) {
        return slot<qor::make_record_vector_slot>(qor::slot_make_record_vector)(context, vector);
    }
    // True when all count bytes are zero. Used to check that the host fields of an item come back
    // cleared.
    static bool all_zero(const std::uint8_t* bytes, std::size_t count) {
        return std::all_of(bytes, bytes + count, [](std::uint8_t b) { return b == 0; });
    }
    // The value is not taken as NUL-terminated, so value_length bounds the copy.
    static std::string value_of(const qor::information_item* item) {
        return std::string(item->value, item->value_length);
    }
};

// The value by the context's options: DIR (a member's name, FILEEXT included)
// before LS before the path.
TEST_F(information_items_test, filename_value_follows_the_options) {
    // Four filerefs, one per row below: a plain file, a file with LS, a directory with FILEEXT and
    // a directory with LS.
    ASSERT_EQ(assign("F", "/home/u/f.txt"), 0u);
    ASSERT_EQ(assign("L", "/home/u/f.txt", "ls"), 0u);
    ASSERT_EQ(assign_directory("D", "/home/u/dir", "fileext"), 0u);
    ASSERT_EQ(assign_directory("DL", "/home/u/dir", "ls"), 0u);
    qor::directory_handle* dir = nullptr;
    qor::directory_handle* dir_ls = nullptr;
    ASSERT_EQ(open_directory("D", &dir), 0u);
    ASSERT_EQ(open_directory("DL", &dir_ls), 0u);
    // Extension handed to open_member, so that member "f" is named "f.txt" in the item.
    const std::string txt = extension_field("txt");

    struct row {
        std::string what;
        opened open;
        std::string value;
    };
    std::vector<row> rows;
    rows.push_back({"plain input", open("F", qor::open_input), "/home/u/f.txt"});
    // With LS the value is a fixed text rather than the path.
    rows.push_back({"LS listing", open("L", qor::open_input), "LS generated list of files"});
    rows.push_back({"member under FILEEXT", open_member(dir, "f", qor::open_output, &txt), "f.txt"});
    // A fileref with both DIR and LS gives the member's name, so DIR wins over LS.
    rows.push_back({"member of a DIR and LS fileref", open_member(dir_ls, "m", qor::open_output), "m"});
    for (row& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(r.open.status, 0u) << failure_text();
        qor::information_item* item = nullptr;
        ASSERT_EQ(make_item(r.open.context, &item), 0u);
        ASSERT_NE(item, nullptr);
        // A filename item has kind 2, and the directory item below has kind 1.
        EXPECT_EQ(item->kind, 2u);
        EXPECT_EQ(std::string(item->name, item->name_length), "Filename");
        // "Filename" is 8 bytes, so name[8] must hold its NUL.
        EXPECT_EQ(item->name[8], '\0');
        EXPECT_EQ(value_of(item), r.value);
        // host_0, host_24 and host_44 must all come back zeroed.
        EXPECT_TRUE(all_zero(item->host_0, sizeof item->host_0));
        EXPECT_TRUE(all_zero(item->host_24, sizeof item->host_24));
        EXPECT_EQ(item->host_44, 0u);
        EXPECT_EQ(r.open.context->filename_item, item);
        // Close gives back the item the context remembers.
        EXPECT_EQ(close(r.open.context), 0u);
    }
    EXPECT_EQ(close_directory(dir), 0u);
    EXPECT_EQ(close_directory(dir_ls), 0u);
    // Each fileref is deassigned only after its opens and directory handles are closed, so both
    // final checks can hold.
    for (const char* name : {"F", "L", "D", "DL"}) ASSERT_EQ(host->deassign(name), 0u) << name;
    expect_nothing_left_open();
    expect_no_leak();
}

// Slot 10 forgets the remembered item whichever item it is given; an item the
// module then never frees is the host's to free when the open ends.
TEST_F(information_items_test, release_forgets_the_remembered_item) {
    ASSERT_EQ(assign("F", "/home/u/f.txt"), 0u);
    opened in = open("F", qor::open_input);
    ASSERT_EQ(in.status, 0u) << failure_text();
    qor::information_item* first = nullptr;
    qor::information_item* second = nullptr;
    ASSERT_EQ(make_item(in.context, &first), 0u);
    ASSERT_EQ(make_item(in.context, &second), 0u);
    // Each call makes a new item, and the context remembers only the latest one.
    EXPECT_NE(first, second);
    EXPECT_EQ(in.context->filename_item, second);

    // Releasing first, which is not the remembered item, still clears filename_item.
    EXPECT_EQ(release_item(in.context, first), 0u);
    EXPECT_EQ(in.context->filename_item, nullptr);
    // A null item is accepted with status 0, but a null context is refused with nothing_open.
    EXPECT_EQ(release_item(in.context, nullptr), 0u);
    EXPECT_EQ(release_item(nullptr, second), qor::status::nothing_open);

    // The host frees what the module forgot once the open has ended.
    host->adopt_record(in.context, second);
    // After close, release_adopted frees second, which nothing else tracks any longer. Without it
    // expect_no_leak would find it.
    EXPECT_EQ(close(in.context), 0u);
    host->release_adopted(in.context);
    // A null context is refused before any item is made.
    EXPECT_EQ(make_item(nullptr, &first), qor::status::nothing_open);
    ASSERT_EQ(host->deassign("F"), 0u);
    expect_no_leak();
}

TEST_F(information_items_test, directory_item_names_the_fileref_path) {
    ASSERT_EQ(assign_directory("D", "/home/u/dir"), 0u);
    qor::directory_handle* dir = nullptr;
    ASSERT_EQ(open_directory("D", &dir), 0u);
    qor::information_item* item = nullptr;
    // The directory item is made from the open directory handle, not from a file context.
    ASSERT_EQ(slot<qor::make_directory_item_slot>(qor::slot_make_directory_item)(dir, &item), 0u);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->kind, 1u);
    EXPECT_EQ(std::string(item->name, item->name_length), "Directory");
    // "Directory" is 9 bytes, so name[9] must hold its NUL.
    EXPECT_EQ(item->name[9], '\0');
    EXPECT_EQ(value_of(item), "/home/u/dir");
    EXPECT_TRUE(all_zero(item->host_0, sizeof item->host_0));
    const auto release = slot<qor::release_directory_item_slot>(qor::slot_release_directory_item);
    // Release needs no handle: a null handle still frees the item and returns 0, and a null item
    // is accepted too.
    EXPECT_EQ(release(nullptr, item), 0u);
    EXPECT_EQ(release(nullptr, nullptr), 0u);
    // Making an item needs a handle, and a null one gives nothing_open.
    EXPECT_EQ(slot<qor::make_directory_item_slot>(qor::slot_make_directory_item)(nullptr, &item),
              qor::status::nothing_open);
    EXPECT_EQ(close_directory(dir), 0u);
    ASSERT_EQ(host->deassign("D"), 0u);
    expect_no_leak();
}

// The read entry is the stream reader only for input in stream format; the
// other entries are the method table's. The vector is the host's to free.
TEST_F(information_items_test, record_vector_entries_follow_open_flags_and_format) {
    ASSERT_EQ(assign_directory("D", "/home/u/dir"), 0u);
    qor::directory_handle* dir = nullptr;
    ASSERT_EQ(open_directory("D", &dir), 0u);
    // The instance's method table. method(n) turns entry n into a plain pointer so that addresses
    // can be compared.
    const qor::method_slot* methods = host->instance()->methods;
    const auto method = [&](int n) { return reinterpret_cast<void*>(methods[n].entry); };

    struct row {
        std::uint32_t flags;
        std::uint32_t format;
        bool stream_reader;
    };
    // Only input in stream format gets the stream reader. Stream output and the variable and fixed
    // formats keep the table's read entry.
    const row rows[] = {
        {qor::open_input, qor::recfm_stream, true},
        {qor::open_input, qor::recfm_variable, false},
        {qor::open_input, qor::recfm_fixed, false},
        {qor::open_output, qor::recfm_stream, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("flags " + std::to_string(r.flags) + " format " + std::to_string(r.format));
        // Every row opens the same member m with its own flags and record format.
        opened member = open_member(dir, "m", r.flags, nullptr, r.format);
        ASSERT_EQ(member.status, 0u) << failure_text();
        qor::record_vector* vector = nullptr;
        ASSERT_EQ(make_vector(member.context, &vector), 0u);
        ASSERT_NE(vector, nullptr);
        EXPECT_EQ(vector->context, member.context);
        EXPECT_EQ(member.context->record_vector, vector);
        // read equals the table's read entry exactly when the row expects no stream reader.
        EXPECT_EQ(reinterpret_cast<void*>(vector->read) == method(qor::slot_read_record), !r.stream_reader);
        EXPECT_EQ(reinterpret_cast<void*>(vector->write), method(qor::slot_write_record));
        EXPECT_EQ(reinterpret_cast<void*>(vector->slot_12), method(12));
        EXPECT_EQ(reinterpret_cast<void*>(vector->slot_13), method(13));
        EXPECT_EQ(reinterpret_cast<void*>(vector->slot_15), method(15));
        EXPECT_EQ(reinterpret_cast<void*>(vector->slot_17), method(17));
        // slot_12 is called with no arguments and answers unsupported.
        EXPECT_EQ(reinterpret_cast<qor::status_code (*)()>(vector->slot_12)(), qor::status::unsupported);
        // Only input opens read a record. Output rows check the entry addresses alone.
        if ((r.flags & qor::open_input) != 0) {
            // The read entry reads this open's records.
            const void* record = nullptr;
            std::int32_t length = 64;
            ASSERT_EQ(vector->read(member.context, &record, &length, nullptr), 0u);
            // rfind from position 0 is a prefix test: the record must start with "member".
            EXPECT_EQ(std::string(static_cast<const char*>(record), static_cast<std::size_t>(length)).rfind("member", 0),
                      0u);
        }
        // The vector is the host's to free. It is adopted here and freed once close has ended the
        // open.
        host->adopt_record(member.context, vector);
        EXPECT_EQ(close(member.context), 0u);
        host->release_adopted(member.context);
    }
    // A null context is refused even with a null out-pointer, so nothing is written through it.
    EXPECT_EQ(make_vector(nullptr, nullptr), qor::status::nothing_open);
    EXPECT_EQ(close_directory(dir), 0u);
    ASSERT_EQ(host->deassign("D"), 0u);
    expect_nothing_left_open();
    expect_no_leak();
}

TEST_F(information_items_test, no_memory_for_an_item_or_a_vector) {
    ASSERT_EQ(assign_directory("D", "/home/u/dir"), 0u);
    qor::directory_handle* dir = nullptr;
    ASSERT_EQ(open_directory("D", &dir), 0u);
    opened member = open_member(dir, "m", qor::open_output);
    ASSERT_EQ(member.status, 0u) << failure_text();

    qor::information_item* item = nullptr;
    qor::record_vector* vector = nullptr;
    // An allocation failure is set up before each of the three makes.
    host->fail_allocation(1);
    EXPECT_EQ(make_item(member.context, &item), qor::status::no_memory);
    host->fail_allocation(1);
    EXPECT_EQ(slot<qor::make_directory_item_slot>(qor::slot_make_directory_item)(dir, &item), qor::status::no_memory);
    host->fail_allocation(1);
    EXPECT_EQ(make_vector(member.context, &vector), qor::status::no_memory);
    host->fail_allocation(0);
    // A failed make leaves the out-pointers null and the context remembering nothing, so close has
    // nothing extra to give back.
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(vector, nullptr);
    EXPECT_EQ(member.context->filename_item, nullptr);
    EXPECT_EQ(member.context->record_vector, nullptr);

    EXPECT_EQ(close(member.context), 0u);
    EXPECT_EQ(close_directory(dir), 0u);
    ASSERT_EQ(host->deassign("D"), 0u);
    expect_no_leak();
}

}  // namespace
}  // namespace qor_test
