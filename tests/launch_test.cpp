// Starting the client through the host's extension kernel: each step that
// can fail names itself with its catalog text, the launch's pool and
// converter never outlive it, and a new launch never leaves the earlier
// client running.
#include <dlfcn.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/stand_in_fixture.h"

namespace qor_test {
namespace {

using qor::status_code;
namespace status = qor::status;

class launch_test : public client_test {
protected:
    void SetUp() override {
        client_test::SetUp();
        fake.write_remote("/home/u/data.txt", "first\nsecond\n");
    }
};

struct kernel_step_case {
    const char* label;
    std::function<void(qor_host::kernel_faults&)> fail;
    status_code result;
    int text;          // catalog text the failure carries, 0 for none
    int kept_objects;  // journal and launcher stay with the fileref until deassign
};

// What the kernel receives with a launch: the journal's size and flags, the
// exec request's words and zero block, and a wide buffer that holds the
// command line and its NUL, and nothing else set.
TEST_F(launch_test, the_kernel_receives_the_launch_parameters_it_expects) {
    ASSERT_EQ(assign("F", "/home/u/data.txt"), 0u);
    opened o = open_neither("F");
    ASSERT_EQ(o.status, 0u) << everything_reported();
    const qor_host::launch_parameters given = host->kernel().last_launch();
    EXPECT_EQ(given.journal_size, 8096);
    EXPECT_EQ(given.journal_flags, 0x4000000u);
    EXPECT_TRUE(given.journal_rest_zero);
    EXPECT_TRUE(given.pool_parameters_zero);
    EXPECT_EQ(given.word_72, 2u);
    EXPECT_EQ(given.word_88, 398u);
    EXPECT_TRUE(given.zero_block_zero);
    EXPECT_TRUE(given.request_rest_zero);
    // The source is the command line with its NUL; the target holds two bytes a byte.
    EXPECT_EQ(given.convert_target_size, 2 * given.convert_source_length);
    EXPECT_GT(given.convert_source_length, static_cast<std::int64_t>(fake_client::program().size()));
    close_and_deassign(o, "F");
    expect_no_leak();
}

// A program that cannot be started is named, with the reason.
TEST_F(launch_test, a_client_program_that_cannot_start_is_named_with_the_reason) {
    const std::string not_executable = fake.scratch() + "/psftp-copy";
    std::ofstream(not_executable) << "#!/bin/sh\n";
    const struct {
        std::string program;
        const char* logged;
    } cases[] = {
        {"/nonexistent/psftp", "ERROR: The SFTP client program \"/nonexistent/psftp\" was not found."},
        {"no-such-client-qorxbams", "ERROR: The SFTP client program \"no-such-client-qorxbams\" was not found."},
        {not_executable, "could not be run: it is not an executable program, or permission to run it is denied."},
        {fake.scratch(), "could not be run: it is not an executable program"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        host->clear_messages();
        ASSERT_EQ(assign_with("F", "/home/u/data.txt", "path='" + c.program + "' host='h' user='u'"), 0u);
        opened o = open("F", qor::open_input);
        EXPECT_EQ(o.status, status::failed);
        EXPECT_EQ(failure_text(), catalog_text(150));
        EXPECT_TRUE(logged(c.logged)) << everything_reported();
        EXPECT_TRUE(logged(c.program)) << everything_reported();
        EXPECT_EQ(host->deassign("F"), 0u);
    }
    EXPECT_EQ(host->kernel().launches(), 0);
    expect_no_leak();
}

TEST_F(launch_test, each_kernel_step_that_fails_names_itself_and_the_launch_keeps_nothing_else) {
    const std::vector<kernel_step_case> cases = {
        {"pool", [](qor_host::kernel_faults& f) { f.no_pool = true; }, status::failed, 189, 0},
        {"journal", [](qor_host::kernel_faults& f) { f.no_journal = true; }, status::failed, 188, 0},
        {"launcher", [](qor_host::kernel_faults& f) { f.no_launcher = true; }, status::failed, 148, 1},
        {"converter", [](qor_host::kernel_faults& f) { f.no_converter = true; }, status::failed, 149, 2},
        {"wide command line", [](qor_host::kernel_faults& f) { f.no_pool_memory = true; }, status::no_memory, 0, 2},
        {"conversion", [](qor_host::kernel_faults& f) { f.convert_fails = true; }, status::failed, 150, 2},
        {"exec", [](qor_host::kernel_faults& f) { f.exec_fails = true; }, status::failed, 150, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        host->kernel().faults() = {};
        c.fail(host->kernel().faults());
        host->clear_messages();
        ASSERT_EQ(assign("F", "/home/u/data.txt"), 0u);
        opened o = open("F", qor::open_input);
        EXPECT_EQ(o.status, c.result);
        EXPECT_EQ(o.context, nullptr);
        if (c.text != 0) {
            EXPECT_EQ(failure_text(), catalog_text(c.text));
        }
        EXPECT_TRUE(catalog_numbers().empty()) << everything_reported();
        EXPECT_EQ(host->kernel().launches(), 0);
        EXPECT_EQ(host->kernel().live_objects(), c.kept_objects);
        EXPECT_EQ(host->deassign("F"), 0u);
        EXPECT_EQ(host->kernel().live_objects(), 0);
    }
    host->kernel().faults() = {};
    expect_no_leak();
}

TEST_F(launch_test, without_a_process_launcher_nothing_starts) {
    // Bind the module to a copy of the host's context that offers no kernel.
    void* library = dlopen(module_path, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    auto bind = reinterpret_cast<mcn_main_entry>(dlsym(library, "mcn_main"));
    ASSERT_NE(bind, nullptr);
    qor::host_context without_kernel = *host->context();
    without_kernel.kernel = nullptr;
    bind(&without_kernel, nullptr);

    ASSERT_EQ(assign("F", "/home/u/data.txt"), 0u);
    opened o = open("F", qor::open_input);
    EXPECT_EQ(o.status, status::failed);
    EXPECT_EQ(failure_text(), catalog_text(147));
    EXPECT_EQ(host->deassign("F"), 0u);

    bind(host->context(), nullptr);
    dlclose(library);
    EXPECT_EQ(host->kernel().live_objects(), 0);
    expect_no_leak();
}

TEST_F(launch_test, a_relaunch_ends_the_client_the_fileref_still_holds) {
    // The client comes up but the cd fails: the fileref keeps the client and
    // launches anew at its next open.
    ASSERT_EQ(assign("F", "/home/u/later/data.txt"), 0u);
    opened failed = open("F", qor::open_input);
    EXPECT_EQ(failed.status, status::failed);
    EXPECT_EQ(host->kernel().launches(), 1);
    EXPECT_EQ(host->kernel().running_clients(), 1);

    fake.write_remote("/home/u/later/data.txt", "now\n");
    opened retried = open("F", qor::open_input);
    ASSERT_EQ(retried.status, 0u) << everything_reported();
    EXPECT_EQ(read_all(retried.context), std::vector<std::string>{"now"});
    EXPECT_EQ(host->kernel().launches(), 2);
    EXPECT_EQ(host->kernel().running_clients(), 1);
    EXPECT_EQ(close(retried.context), 0u);

    // Later opens reuse the running client.
    opened again = open("F", qor::open_input);
    ASSERT_EQ(again.status, 0u);
    EXPECT_EQ(host->kernel().launches(), 2);
    close_and_deassign(again, "F");
    EXPECT_EQ(host->kernel().running_clients(), 0);
    EXPECT_EQ(host->kernel().live_objects(), 0);
    expect_no_leak();
}

TEST_F(launch_test, every_batch_open_starts_a_new_client_and_the_old_one_is_gone) {
    const std::string batch_file = fake.scratch() + "/cmds.txt";
    std::ofstream(batch_file) << "pwd\n";
    ASSERT_EQ(assign("F", "/home/u/data.txt", "batchfile='" + batch_file + "'"), 0u);
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        opened o = open("F", qor::open_input);
        ASSERT_EQ(o.status, 0u) << everything_reported();
        EXPECT_EQ(host->kernel().launches(), round);
        EXPECT_LE(host->kernel().running_clients(), 1);
        EXPECT_LE(host->kernel().live_objects(), 3);  // one journal, one launcher, one process
        EXPECT_EQ(close(o.context), 0u);
    }
    EXPECT_EQ(host->deassign("F"), 0u);
    EXPECT_EQ(host->kernel().live_objects(), 0);
    expect_no_leak();
}

TEST_F(launch_test, a_client_that_fails_its_login_is_ended_at_once) {
    fake.ask_password();
    ASSERT_EQ(assign("F", "/home/u/data.txt"), 0u);
    opened o = open("F", qor::open_input);
    EXPECT_EQ(o.status, status::failed);
    EXPECT_EQ(catalog_numbers(), (std::vector<int>{144, 168}));
    EXPECT_EQ(catalog_args(168), std::vector<std::string>{"PSFTP"});
    EXPECT_EQ(failure_text(), catalog_text(150));
    EXPECT_EQ(host->kernel().running_clients(), 0);
    EXPECT_EQ(host->kernel().live_objects(), 0);
    EXPECT_EQ(host->deassign("F"), 0u);
    expect_no_leak();
}

}  // namespace
}  // namespace qor_test
