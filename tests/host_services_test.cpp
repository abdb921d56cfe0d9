// The host services behind the routine vector, as the module calls them:
// anchors, names, case translation, system options, integers, encodings,
// variables, the OPTIONSX hook and sleeping.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "host/process_kernel.h"
#include "tests/support/module_fixture.h"

namespace {

using qor_host::host_status::anchor_refused;
using qor_host::host_status::anchor_unknown;

class host_services : public qor_test::module_test {
protected:
    // Gives access to the routine vector that the module calls, taken from this host's context.
    const qor::host_routines& routines() { return *host->context()->routines; }
};

// ------------------------------------------------------------ anchors

TEST_F(host_services, main_anchor_is_the_loaded_instance_by_either_find) {
    qor::instance_record* anchor = nullptr;
    ASSERT_EQ(routines().host_find_anchor("QORXBAMS", &anchor, host->allocator()), 0u);
    EXPECT_EQ(anchor, host->instance());
    anchor = nullptr;
    ASSERT_EQ(routines().host_find_anchor_alt("QORXBAMS", &anchor, host->allocator()), 0u);
    EXPECT_EQ(anchor, host->instance());
    // Each find routine counts its own calls: one each here.
    EXPECT_EQ(host->find_anchor_calls(), 1);
    EXPECT_EQ(host->find_anchor_alt_calls(), 1);
    // A different name, or the same name in lower case, gives anchor_unknown.
    EXPECT_EQ(routines().host_find_anchor("QORXBAMZ", &anchor, nullptr), anchor_unknown);
    EXPECT_EQ(routines().host_find_anchor("qorxbams", &anchor, nullptr), anchor_unknown) << "names are exact";
}

TEST_F(host_services, create_anchor_gives_one_session_scope_instance) {
    // The session scope instance does not exist before the first create.
    EXPECT_EQ(host->other_scope(), nullptr) << "made only when first asked for";
    qor::instance_record* first = nullptr;
    qor::instance_record* second = nullptr;
    ASSERT_EQ(routines().host_create_anchor("ANYKEY  ", host->allocator(), &first), 0u);
    ASSERT_EQ(routines().host_create_anchor("OTHER   ", host->allocator(), &second), 0u);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, host->instance());
    // Two different keys return the same instance, separate from the loaded one. There is one
    // session scope whatever the key.
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, host->other_scope());
    EXPECT_EQ(std::memcmp(first->eye_catcher, "AMEC", 4), 0);
    EXPECT_EQ(first->registry_cell, nullptr);
    EXPECT_EQ(host->create_anchor_calls(), 2);
    qor::instance_record* by_name = nullptr;
    // The same instance can also be found under session_scope_anchor.
    ASSERT_EQ(routines().host_find_anchor(qor_host::session_scope_anchor, &by_name, nullptr), 0u);
    EXPECT_EQ(by_name, first);
    expect_no_leak();  // the session scope belongs to the host
}

class refusing_host : public host_services {
protected:
    // Builds on the base settings and changes only how create-anchor requests are answered.
    qor_host::host_settings settings() override {
        auto s = module_test::settings();
        s.create_anchor = qor_host::create_anchor_mode::refuse;
        return s;
    }
};

TEST_F(refusing_host, create_anchor_fails_and_makes_nothing) {
    qor::instance_record* anchor = nullptr;
    // A refused create returns anchor_refused, leaves the out pointer null, makes nothing, and is
    // still counted as a call.
    EXPECT_EQ(routines().host_create_anchor("ANYKEY  ", host->allocator(), &anchor), anchor_refused);
    EXPECT_EQ(anchor, nullptr);
    EXPECT_EQ(host->create_anchor_calls(), 1);
    EXPECT_EQ(host->other_scope(), nullptr);
}

TEST_F(host_services, an_instance_that_cannot_be_made_fails_the_session_scope) {
    // The first allocation fails. The create then returns the out-of-memory status and no session
    // scope is kept.
    host->fail_allocation(1);
    qor::instance_record* anchor = nullptr;
    EXPECT_EQ(routines().host_create_anchor("K       ", host->allocator(), &anchor), 0x80000803u);
    EXPECT_EQ(host->other_scope(), nullptr);
    expect_no_leak();
    ASSERT_EQ(routines().host_create_anchor("K       ", host->allocator(), &anchor), 0u) << "made on a later call";
    EXPECT_EQ(anchor, host->other_scope());
}

TEST_F(host_services, default_fileref_names_are_unique_and_numbered) {
    char name[8];
    // Names are numbered from 00001 in call order and fill all eight bytes.
    for (const char* expected : {"#LN00001", "#LN00002", "#LN00003"}) {
        std::memset(name, ' ', 8);
        ASSERT_EQ(routines().host_default_fileref_name(name, host->allocator(), 0x7FFFFFFF), 0u);
        EXPECT_EQ(std::string(name, 8), expected);
    }
}

// ------------------------------------------------------------ case translation

TEST_F(host_services, uppercase_routine_and_table_differ_on_latin1_letters) {
    struct case_row {
        unsigned char in;
        unsigned char by_routine;
        unsigned char by_table;
    };
    const qor::host_session* session = host->context()->session;
    ASSERT_NE(session->uppercase_table, nullptr);
    // The routine uppercases only a to z. The session table also maps the Latin-1 lower-case
    // letters, for example 0xE9 to 0xC9. It leaves 0xF7, 0xFF and letters already upper case
    // unchanged.
    for (const case_row r :
         {case_row{'a', 'A', 'A'}, case_row{'z', 'Z', 'Z'}, case_row{'A', 'A', 'A'}, case_row{'0', '0', '0'},
          case_row{'/', '/', '/'}, case_row{0xE9, 0xE9, 0xC9}, case_row{0xE0, 0xE0, 0xC0}, case_row{0xFE, 0xFE, 0xDE},
          case_row{0xF7, 0xF7, 0xF7}, case_row{0xFF, 0xFF, 0xFF}, case_row{0xC9, 0xC9, 0xC9}}) {
        char text = static_cast<char>(r.in);
        routines().host_uppercase(&text, 1);
        EXPECT_EQ(static_cast<unsigned char>(text), r.by_routine) << int(r.in);
        EXPECT_EQ(session->uppercase_table[r.in], r.by_table) << int(r.in);
    }
    char text[] = "abc";
    // With length 2, only "ab" is changed.
    routines().host_uppercase(text, 2);
    EXPECT_STREQ(text, "ABc") << "only the length given";
}

TEST_F(host_services, session_follows_the_settings_at_the_next_slot_call) {
    EXPECT_EQ(host->context()->session->task_allocator, host->allocator());
    EXPECT_EQ(host->context()->session->flags, 0u);
    // Changing the settings does not touch the session at once. The next slot call copies the
    // flags in, giving 3 from the two flags.
    host->settings().session_flags = qor::session_use_host_uppercase | qor::session_use_alt_anchor;
    (void)host->slot<qor::check_fileref_slot>(qor::slot_check_fileref);
    EXPECT_EQ(host->context()->session->flags, 3u);
}

// ------------------------------------------------------------ system options

TEST_F(host_services, xcmd_is_read_as_a_double_or_refused) {
    struct xcmd_row {
        bool readable;
        double value;
        bool ok;
    };
    // Unreadable rows check that a failed read keeps the caller's value.
    for (const xcmd_row r : {xcmd_row{true, 1.0, true}, xcmd_row{true, 0.0, true}, xcmd_row{false, 1.0, false}}) {
        host->settings().xcmd_readable = r.readable;
        host->settings().xcmd = r.value;
        double value = -7.0;
        // Option 12356 is read as a double from the settings' xcmd. A failed read leaves the -7.0
        // sentinel in place.
        const auto status = routines().host_get_option(12356, &value, host->context()->session);
        EXPECT_EQ(status == 0, r.ok);
        EXPECT_EQ(value, r.ok ? r.value : -7.0) << "a failed read leaves the value";
    }
    double value = 0;
    EXPECT_NE(routines().host_get_option(4488, &value, nullptr), 0u) << "only XCMD is a double";
}

TEST_F(host_services, default_record_length_comes_with_its_type_word) {
    host->settings().default_lrecl = 32767;
    host->settings().default_lrecl_type = 0x01000000;
    std::int32_t value = 256;
    std::uint32_t type = 0;
    // Option 4488 gives the default record length together with the type word from the settings.
    ASSERT_EQ(routines().host_get_option_value(4488, &value, &type, host->context()->session), 0u);
    EXPECT_EQ(value, 32767);
    EXPECT_EQ(type, 0x01000000u);
    value = 256;
    // Any other number, such as 4489, gives option_unknown and leaves the value as it was.
    EXPECT_EQ(routines().host_get_option_value(4489, &value, &type, nullptr), qor_host::host_status::option_unknown);
    EXPECT_EQ(value, 256);
}

// ------------------------------------------------------------ integers and encodings

struct integer_row {
    const char* text;
    bool ok;
    std::int32_t value;
};

class integer_table : public host_services, public ::testing::WithParamInterface<integer_row> {};

TEST_P(integer_table, parses_decimal_int32_only) {
    const auto& r = GetParam();
    std::int32_t value = 12345;
    // The length passed is the whole text, so trailing characters count.
    const auto status = routines().host_parse_integer(r.text, static_cast<std::int32_t>(std::strlen(r.text)), &value);
    EXPECT_EQ(status == 0, r.ok) << r.text;
    EXPECT_EQ(value, r.ok ? r.value : 12345) << r.text;
}

// Accepted: an optional sign, leading zeros and the full int32 range. Rejected: overflow by one on
// either side, empty text, a bare sign, blanks, other characters, a decimal point and a hex
// prefix. On rejection the value keeps 12345.
INSTANTIATE_TEST_SUITE_P(texts, integer_table,
                         ::testing::Values(integer_row{"80", true, 80}, integer_row{"-5", true, -5},
                                           integer_row{"+7", true, 7}, integer_row{"0", true, 0},
                                           integer_row{"007", true, 7}, integer_row{"2147483647", true, 2147483647},
                                           integer_row{"-2147483648", true, -2147483647 - 1},
                                           integer_row{"2147483648", false, 0}, integer_row{"-2147483649", false, 0},
                                           integer_row{"99999999999999999999", false, 0}, integer_row{"", false, 0},
                                           integer_row{"+", false, 0}, integer_row{"-", false, 0},
                                           integer_row{"12a", false, 0}, integer_row{" 1", false, 0},
                                           integer_row{"1 ", false, 0}, integer_row{"1.5", false, 0},
                                           integer_row{"0x10", false, 0}));

TEST_F(host_services, integer_reads_only_the_length_given) {
    std::int32_t value = 0;
    // With length 2, only "12" is read, and the letters after it are never seen.
    ASSERT_EQ(routines().host_parse_integer("12xyz", 2, &value), 0u);
    EXPECT_EQ(value, 12);
}

TEST_F(host_services, encoding_names_are_looked_up_without_case) {
    struct encoding_row {
        std::string name;
        bool ok;
        std::uint32_t id;
    };
    // Lookup ignores case, and "wlatin1 " with a trailing blank is still found. An empty or
    // unknown name fails and leaves the id at 99.
    for (const auto& r :
         {encoding_row{"utf-8", true, 20}, encoding_row{"UTF-8", true, 20}, encoding_row{"latin1", true, 1},
          encoding_row{"wlatin1 ", true, 2}, encoding_row{"bogus", false, 0}, encoding_row{"", false, 0}}) {
        std::uint32_t id = 99;
        const auto status =
            routines().host_encoding_lookup(r.name.data(), static_cast<std::int32_t>(r.name.size()), &id);
        EXPECT_EQ(status == 0, r.ok) << r.name;
        EXPECT_EQ(id, r.ok ? r.id : 99u) << r.name;
    }
}

// ------------------------------------------------------------ variables and hooks

TEST_F(host_services, variables_bind_to_a_stable_value) {
    char name[32];
    // The name is passed blank-padded in a 32-byte field with its length given separately.
    std::memset(name, ' ', sizeof name);
    std::memcpy(name, "nbytes", 6);
    double* value = nullptr;
    ASSERT_NE(routines().host_lookup_variable, nullptr);
    // While the variable is unknown, the lookup returns 1 and leaves the pointer null.
    EXPECT_EQ(routines().host_lookup_variable(name, 6, 1, -1, 1, &value), 1) << "unknown yet";
    EXPECT_EQ(value, nullptr);
    host->set_variable("NBYTES", 10);
    ASSERT_EQ(routines().host_lookup_variable(name, 6, 1, -1, 1, &value), 0);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, 10.0);
    // Variable names match without case. The pointer bound earlier sees the new value, and a write
    // through it is read back by the host.
    host->set_variable("Nbytes", 25);
    EXPECT_EQ(*value, 25.0) << "the bound address sees later values";
    *value = 3;
    EXPECT_EQ(host->variable("nbytes"), 3.0);
    // An unknown variable reads as NaN.
    EXPECT_TRUE(std::isnan(host->variable("other")));
    // With length 5 only "nbytes" minus its last letter is looked up, and it is not found.
    EXPECT_EQ(routines().host_lookup_variable(name, 5, 1, -1, 1, &value), 1) << "NBYTE is not NBYTES";
}

class no_variables_host : public host_services {
protected:
    // Builds on the base settings and turns off only the variable lookup.
    qor_host::host_settings settings() override {
        auto s = module_test::settings();
        s.offer_variables = false;
        return s;
    }
};

TEST_F(no_variables_host, offers_no_lookup_routine) { EXPECT_EQ(routines().host_lookup_variable, nullptr); }

TEST_F(host_services, optionsx_hook_records_the_typed_value) {
    const char statement[] = "optionsx='-v'";
    // The record points at the value after "optionsx=", 4 bytes long, quotes included.
    qor::token_source_record source{statement + 9, 4, 9, 0};
    EXPECT_EQ(routines().host_optionsx_hook(host->allocator(), &source), 0u);
    ASSERT_EQ(host->optionsx_hook_calls().size(), 1u);
    // The hook records the value as typed, quotes and all.
    EXPECT_EQ(host->optionsx_hook_calls()[0], "'-v'");
}

TEST_F(host_services, sleep_adds_up_what_was_asked) {
    routines().host_sleep(3, 2, 0);
    routines().host_sleep(0, 2, 0);
    routines().host_sleep(-5, 2, 0);
    routines().host_sleep(2, 2, 0);
    // Zero and negative values add nothing, so the total is 3 + 2 = 5 milliseconds.
    EXPECT_EQ(host->sleeps_milliseconds(), 5);
}

TEST_F(host_services, context_carries_the_kernel_and_the_default_pool) {
    EXPECT_EQ(host->context()->kernel, host->kernel().vector());
    EXPECT_NE(host->context()->default_pool, nullptr);
    // Asked for the pool of a null pointer, the routine returns null.
    EXPECT_EQ(host->context()->routines->host_pool_of(nullptr), nullptr);
}

}  // namespace
