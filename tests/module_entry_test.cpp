// The library as the host's loader meets it: zuvercn1, the records the
// loader reads, instance creation and its refusals, the method table.
#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <set>
#include <string>

#include "frame/status_codes.h"
#include "tests/support/module_fixture.h"

namespace {

using qor::status_code;
namespace status = qor::status;
using qor_test::hex_status;

// ------------------------------------------------------------ exports

TEST(module_exports, zuvercn1_fills_exactly_208_bytes_before_any_binding) {
    // A fresh dlopen of the library, without any host: zuvercn1 needs none.
    void* library = dlopen(qor_test::module_path, RTLD_NOW | RTLD_LOCAL);
    // dlerror() describes why dlopen failed, so a missing or unloadable library shows its reason
    // in the failure.
    ASSERT_NE(library, nullptr) << dlerror();
    // dlsym returns a plain pointer; the cast to zuvercn1_entry makes it callable, and a null
    // result means the library exports no zuvercn1.
    auto zuvercn1 = reinterpret_cast<zuvercn1_entry>(dlsym(library, "zuvercn1"));
    ASSERT_NE(zuvercn1, nullptr);

    // The buffer is larger than the version block and filled with 0xA5, so any byte zuvercn1
    // writes past the block shows up as a changed pattern byte.
    unsigned char buffer[300];
    std::memset(buffer, 0xA5, sizeof buffer);
    EXPECT_EQ(zuvercn1(buffer), 0);
    // Every byte from version_block_size to the end of the 300-byte buffer must still hold 0xA5;
    // the ASSERT stops at the first overrun instead of reporting every byte.
    for (std::size_t i = qor::version_block_size; i < sizeof buffer; ++i) {
        ASSERT_EQ(buffer[i], 0xA5) << "byte " << i << " written";
    }
    qor::version_block block;
    // Copying into a version_block, rather than casting the byte buffer, reads the words without
    // relying on the buffer's alignment.
    std::memcpy(&block, buffer, sizeof block);
    EXPECT_STREQ(block.words[4].text, "base");
    EXPECT_STREQ(block.words[6].text, "sup");
    EXPECT_STREQ(block.words[9].text, "version");
    EXPECT_STREQ(block.words[10].text, "::");
    for (int empty : {2, 8, 11}) EXPECT_STREQ(block.words[empty].text, "") << "word " << empty;
    // From word 17 up to, but not including, version_block_words, each word's number is zero; the
    // message names the first word that is not.
    for (int zero = 17; zero < qor::version_block_words; ++zero) {
        EXPECT_EQ(block.words[zero].number, 0u) << "word " << zero;
    }
    // The lower bound keeps a build time that was read from the wrong word, or left at zero, from
    // passing.
    EXPECT_GT(block.words[qor::version_build_time].number, 1'600'000'000u);  // seconds, not an address
    // The handle is closed only after every ASSERT has passed; a failed ASSERT above returns early
    // and leaves the library loaded.
    dlclose(library);
}

// ------------------------------------------------------------ loader records

class loader_records_test : public qor_test::module_test {};

TEST_F(loader_records_test, image_record_is_laid_out_for_the_loader) {
    // host comes from the module_test fixture; image() returns the record the loader reads first.
    const qor::image_record& image = host->image();
    // The record is also viewed as raw bytes, so the label and the descriptor list's offset can be
    // checked by byte position.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&image);
    // The first 24 bytes are the label text followed by two NUL bytes, compared byte for byte and
    // not as a C string.
    EXPECT_EQ(std::memcmp(bytes, "QOR_Image_Information=\0\0", 24), 0);
    EXPECT_EQ(image.magic, 0xB0BDEBEDu);
    EXPECT_EQ(image.word_28, 8u);
    // short_version, release and build_date each hold a NUL at their last byte (indices 5, 19 and
    // 29), so each can be read as a C string.
    EXPECT_EQ(image.short_version[5], '\0');
    EXPECT_EQ(image.release[19], '\0');
    EXPECT_EQ(image.build_date[29], '\0');
    // The descriptor list is the record's own offset 112, ended by a null.
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(image.descriptor_list), bytes + 112);
    // There is exactly one descriptor: entry 0 is set, and entry 1 is the null that ends the list.
    ASSERT_NE(image.descriptors[0], nullptr);
    EXPECT_EQ(image.descriptors[1], nullptr);
    ASSERT_NE(image.notice, nullptr);
    EXPECT_GT(std::strlen(image.notice), 0u);
    // level is eight bytes: the text 001 padded with five NULs.
    EXPECT_EQ(std::memcmp(image.level, "001\0\0\0\0\0", 8), 0);

    const qor::module_descriptor& descriptor = *image.descriptors[0];
    const unsigned char signature[4] = {0x00, 0x00, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(descriptor.signature, signature, 4), 0);
    EXPECT_EQ(descriptor.word_4, 1024u);
    EXPECT_EQ(descriptor.word_8, 1024u);
    // module_name is compared over its eight bytes with no terminator, so no trailing NUL is
    // required.
    EXPECT_EQ(std::memcmp(descriptor.module_name, "qorxbams", 8), 0);
    EXPECT_EQ(descriptor.word_20, 0u);
    // create_instance must be set, because create_directly below calls it through this descriptor.
    EXPECT_NE(descriptor.create_instance, nullptr);
    EXPECT_EQ(descriptor.word_32, 2u);
    EXPECT_EQ(descriptor.word_36, 9683u);
    EXPECT_EQ(descriptor.word_40, 0x20018B86u);
    EXPECT_EQ(descriptor.word_44, 15u);
}

TEST_F(loader_records_test, version_block_follows_the_image_record) {
    // Adding sizeof(qor::image_record) to the record's address points at the first byte past the
    // record.
    const auto* after_image = reinterpret_cast<const unsigned char*>(&host->image()) + sizeof(qor::image_record);
    // The version block must sit directly after the image record and match host->version() for
    // version_block_size bytes, so a loader reading past the record finds it.
    EXPECT_EQ(std::memcmp(after_image, &host->version(), qor::version_block_size), 0);
}

// ------------------------------------------------------------ the method table

class method_table_test : public qor_test::module_test {};

TEST_F(method_table_test, instance_record_carries_its_names_and_table) {
    const qor::instance_record* instance = host->instance();
    // The ASSERT ends the test here if there is no instance record, because every check below
    // dereferences it.
    ASSERT_NE(instance, nullptr);
    // The eye catcher (four bytes) and the anchor name (eight bytes) are compared without
    // terminators.
    EXPECT_EQ(std::memcmp(instance->eye_catcher, "AMEC", 4), 0);
    EXPECT_EQ(std::memcmp(instance->anchor_name, "QORXBAMS", 8), 0);
    const auto* bytes = reinterpret_cast<const unsigned char*>(instance);
    // At each of these five byte offsets of the instance record, a four-byte word must be zero.
    for (int offset : {0, 8, 20, 48, 56}) {
        const unsigned char zero[4] = {};
        EXPECT_EQ(std::memcmp(bytes + offset, zero, 4), 0) << "offset " << offset;
    }
}

TEST_F(method_table_test, slots_0_to_37_have_entries_and_38_to_45_are_empty) {
    // methods points at method_slot_count slots; in every slot, slot_word and reserved must be
    // zero whether or not the slot has an entry.
    const qor::method_slot* table = host->instance()->methods;
    for (int number = 0; number < qor::method_slot_count; ++number) {
        EXPECT_EQ(table[number].slot_word, 0u) << "slot " << number;
        EXPECT_EQ(table[number].reserved, 0u) << "slot " << number;
        if (number <= 37) {
            EXPECT_NE(table[number].entry, nullptr) << "slot " << number;
        } else {
            EXPECT_EQ(table[number].entry, nullptr) << "slot " << number;
        }
    }
}

TEST_F(method_table_test, unsupported_slots_answer_unsupported_and_slot_7_succeeds) {
    using plain_slot = status_code (*)();
    // Fifteen slots share the single entry found in slot 4, and calling that entry with no
    // arguments returns unsupported.
    const int unsupported_slots[] = {4, 5, 6, 12, 13, 14, 15, 16, 17, 20, 31, 32, 33, 34, 37};
    const qor::slot_entry shared = host->instance()->methods[4].entry;
    for (int number : unsupported_slots) {
        EXPECT_EQ(host->instance()->methods[number].entry, shared) << "slot " << number;
        // Both sides go through hex_status, so a mismatch is reported in the same form on each
        // side.
        EXPECT_EQ(hex_status(slot<plain_slot>(number)()), hex_status(status::unsupported)) << "slot " << number;
    }
    EXPECT_EQ(slot<plain_slot>(7)(), status::success);
    // Every other slot has an entry of its own.
    std::set<qor::slot_entry> distinct;
    for (int number = 0; number <= 37; ++number) distinct.insert(host->instance()->methods[number].entry);
    // Of the 38 slots 0 to 37, the 15 unsupported ones add one shared entry and the other 23 add
    // one entry each: 38 - 15 + 1 = 24 distinct pointers.
    EXPECT_EQ(distinct.size(), 38u - std::size(unsupported_slots) + 1);
}

// ------------------------------------------------------------ create_instance

struct creation_case {
    const char* title;
    bool readable;
    double xcmd;
    status_code expected;
    const char* message;  // the one message argument, NUL included in its length
};
std::ostream& operator<<(std::ostream& out, const creation_case& c) { return out << c.title; }

class create_instance_test : public qor_test::module_test, public ::testing::WithParamInterface<creation_case> {};

// Calls the entry the module descriptor names, as the loader does.
status_code create_directly(qor_host::host& host, qor::instance_record** instance) {
    // 0xDEADBEEF is a sentinel: if create_instance never writes its result, the comparison with
    // the expected status fails.
    status_code result = 0xDEADBEEF;
    // The descriptor's entry receives the place to store the instance pointer and the place to
    // store its status; that status is what this function returns.
    host.image().descriptors[0]->create_instance(instance, &result);
    return result;
}

TEST_P(create_instance_test, refuses_or_allows_by_xcmd) {
    const creation_case& c = GetParam();
    // Each case sets the host's XCMD setting: whether it can be read at all, and its value.
    host->settings().xcmd_readable = c.readable;
    host->settings().xcmd = c.xcmd;
    // Message arguments are cleared so that the refusal check sees only what this creation sent.
    host->clear_message_args();
    // The pointer 0x1 is never dereferenced; a refused creation must leave the caller's pointer
    // exactly as it was.
    auto* const untouched = reinterpret_cast<qor::instance_record*>(0x1);
    qor::instance_record* instance = untouched;
    // The allocation count is taken before creating, so a refusal can be shown to allocate
    // nothing.
    const auto allocations = host->allocations();

    const status_code result = create_directly(*host, &instance);
    EXPECT_EQ(hex_status(result), hex_status(c.expected));
    if (c.expected != status::success) {
        EXPECT_EQ(instance, untouched);
        EXPECT_EQ(host->allocations(), allocations) << "a refused creation takes no memory";
        ASSERT_EQ(host->message_args().size(), 1u);
        // The message argument's length counts its terminating NUL, so the expected string is
        // built from strlen + 1 bytes.
        EXPECT_EQ(host->message_args()[0], std::string(c.message, std::strlen(c.message) + 1));
        expect_no_leak();
        return;
    }
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(std::memcmp(instance->eye_catcher, "AMEC", 4), 0);
    ASSERT_NE(instance->methods, nullptr);
    // The new instance's slot 0 entry is the same pointer as the fixture instance's slot 0 entry.
    EXPECT_EQ(instance->methods[0].entry, host->instance()->methods[0].entry);
    // Two blocks, 64 and 736 bytes, both now the host's.
    EXPECT_EQ(host->outstanding().blocks - baseline.blocks, 2);
    EXPECT_EQ(host->outstanding().bytes - baseline.bytes, 64 + 736);
    // The host releases everything allocated from baseline_mark on, which includes both blocks;
    // that lets expect_no_leak pass.
    host->release_since(baseline_mark);
    expect_no_leak();
}

// The cases follow a comparison of XCMD with zero: -0.0 compares equal to 0.0 and counts as off,
// while -3.5 and NaN, which compares unequal to every value, both allow creation.
INSTANTIATE_TEST_SUITE_P(
    xcmd, create_instance_test,
    ::testing::Values(creation_case{"unreadable", false, 1.0, status::failed,
                                    "ERROR: Unable to retrieve the value of the XCMD option"},
                      creation_case{"off", true, 0.0, status::failed,
                                    "The SFTP access method is not allowed because the NOXCMD option is in effect"},
                      creation_case{"negative_zero_is_off", true, -0.0, status::failed,
                                    "The SFTP access method is not allowed because the NOXCMD option is in effect"},
                      creation_case{"on", true, 1.0, status::success, ""},
                      creation_case{"any_other_value", true, -3.5, status::success, ""},
                      creation_case{"nan", true, std::numeric_limits<double>::quiet_NaN(), status::success, ""}),
    [](const auto& info) { return std::string(info.param.title); });

class create_instance_memory_test : public qor_test::module_test, public ::testing::WithParamInterface<int> {};

TEST_P(create_instance_memory_test, a_missing_block_gives_no_memory_and_no_instance) {
    qor::instance_record* instance = reinterpret_cast<qor::instance_record*>(0x1);
    // GetParam() picks which allocation fails: 1 is the instance block and 2 the method table, as
    // the suite's name generator says.
    host->fail_allocation(GetParam());
    const status_code result = create_directly(*host, &instance);
    // Zero turns failure injection off again before any check is made.
    host->fail_allocation(0);
    EXPECT_EQ(hex_status(result), hex_status(status::no_memory));
    // Unlike a refusal, a failed allocation sets the caller's pointer to null instead of leaving
    // it at 0x1.
    EXPECT_EQ(instance, nullptr);
    expect_no_leak();  // the instance block is given back when the table is missing
}

INSTANTIATE_TEST_SUITE_P(block, create_instance_memory_test, ::testing::Values(1, 2),
                         [](const auto& info) { return info.param == 1 ? "instance" : "method_table"; });

}  // namespace
