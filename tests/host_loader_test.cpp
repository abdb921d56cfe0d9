// The host's loader: every failure gives a clear reason, and a good library
// ends up bound with its instance as the main scope's anchor.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/module_fixture.h"

namespace {

struct load_failure_case {
    const char* title;
    std::string path;
    std::string reason;  // a part of load_error()
};

class load_failures : public ::testing::TestWithParam<load_failure_case> {};

TEST_P(load_failures, explain_what_went_wrong) {
    const auto& c = GetParam();
    qor_host::host host;
    EXPECT_EQ(host.load(c.path), qor_host::host_status::not_loaded);
    EXPECT_NE(host.load_error().find(c.reason), std::string::npos) << host.load_error();
    EXPECT_EQ(host.instance(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    libraries, load_failures,
    ::testing::Values(
        load_failure_case{"missing_file", "/nonexistent/libqorxbams.so", "cannot load /nonexistent/libqorxbams.so"},
        load_failure_case{"not_a_library", std::string(QOR_SOURCE_DIR) + "/CMakeLists.txt", "cannot load"},
        load_failure_case{"library_without_the_exports", "libm.so.6", "libm.so.6 does not export zuvercn1"}),
    [](const auto& info) { return std::string(info.param.title); });

TEST(loader, loads_binds_and_keeps_the_instance_as_main_anchor) {
    qor_host::host host;
    ASSERT_EQ(host.load(qor_test::module_path), 0u) << host.load_error();
    EXPECT_TRUE(host.load_error().empty());
    qor::instance_record* instance = host.instance();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(std::memcmp(instance->eye_catcher, "AMEC", 4), 0);
    ASSERT_NE(instance->methods, nullptr);
    EXPECT_EQ(host.image().magic, qor::image_magic);
    EXPECT_NE(host.version().words[qor::version_release].text, nullptr);
    // The host keeps the instance: it is not counted as module memory.
    EXPECT_EQ(host.outstanding().blocks, 0);

    EXPECT_EQ(host.load(qor_test::module_path), qor_host::host_status::not_loaded);
    EXPECT_NE(host.load_error().find("already loaded"), std::string::npos);
    EXPECT_EQ(host.instance(), instance);
}

TEST(loader, a_refused_instance_gives_the_status_and_the_module_s_text) {
    qor_host::host_settings settings;
    settings.xcmd = 0.0;
    qor_host::host host(settings);
    const auto status = host.load(qor_test::module_path);
    EXPECT_EQ(status, 0x80000805u);
    EXPECT_NE(host.load_error().find("NOXCMD"), std::string::npos) << host.load_error();
    EXPECT_EQ(host.instance(), nullptr);
}

TEST(loader, the_newest_host_is_active_and_the_older_one_is_rebound_after) {
    qor_host::host outer;
    ASSERT_EQ(outer.load(qor_test::module_path), 0u) << outer.load_error();
    {
        qor_host::host inner;
        ASSERT_EQ(inner.load(qor_test::module_path), 0u) << inner.load_error();
        EXPECT_EQ(&qor_host::host::active(), &inner);
    }
    EXPECT_EQ(&qor_host::host::active(), &outer);
    // The module answers through the outer host again: slot 2 looks its
    // anchor up with this host's routines.
    const auto calls = outer.find_anchor_calls();
    qor_test::name8 name("NOSUCH");
    outer.slot<qor::check_fileref_slot>(qor::slot_check_fileref)(name.bytes, outer.allocator());
    EXPECT_GT(outer.find_anchor_calls(), calls);
}

}  // namespace
