// Member open and member check against the stand-in client: slots 29 and 28.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/directory_fixture.h"

namespace qor_test {
namespace {

class member_test : public directory_test_base {
protected:
    void SetUp() override {
        directory_test_base::SetUp();
        fake.make_remote_directory("/home/u/dir");
    }
    qor::directory_handle* opened_directory(const std::string& name) {
        qor::directory_handle* handle = nullptr;
        EXPECT_EQ(open_directory(name, &handle), 0u);
        return handle;
    }
    std::string filename_value(qor::file_context* context) {
        qor::information_item* item = nullptr;
        EXPECT_EQ(slot<qor::make_filename_item_slot>(qor::slot_make_filename_item)(context, &item), 0u);
        if (item == nullptr) return "<no item>";
        return std::string(item->value, item->value_length);
    }
};

// The remote name of an output member under FILEEXT and without it: the
// Filename item shows it, the close uploads to it.
TEST_F(member_test, fileext_rule_names_the_remote_file) {
    ASSERT_EQ(assign_directory("FX", "/home/u/dir", "fileext"), 0u);
    ASSERT_EQ(assign_directory("PX", "/home/u/dir"), 0u);
    qor::directory_handle* with = opened_directory("FX");
    qor::directory_handle* without = opened_directory("PX");
    const std::string txt = extension_field("TXT");
    const std::string eight_blanks = blanks(8);
    const std::string long_extension = extension_field("2024.txt");
    struct row {
        qor::directory_handle* handle;
        std::string name;
        const std::string* extension;
        std::string remote;
    };
    const row rows[] = {
        {with, "data", &txt, "data.TXT"},
        {with, "data.csv", &txt, "data.csv"},
        {with, ".profile", &txt, ".profile.TXT"},
        {with, "plain", &eight_blanks, "plain."},
        {with, "report", &long_extension, "report.2024.txt"},
        {with, "noext", nullptr, "noext"},
        {without, "unchanged", &txt, "unchanged"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name + " -> " + r.remote);
        fake.clear_log();
        opened out = open_member(r.handle, r.name, qor::open_output, r.extension);
        ASSERT_EQ(out.status, 0u) << failure_text();
        EXPECT_TRUE(commands_after_cd().empty()) << "an output open sends nothing";
        EXPECT_EQ(filename_value(out.context), r.remote);
        EXPECT_EQ(write(out.context, "x"), 0u);
        EXPECT_EQ(close(out.context), 0u) << failure_text();
        EXPECT_EQ(fake.read_remote("/home/u/dir/" + r.remote), "x\n");
        // The upload goes to a temporary name beside the member, then takes
        // the member's name.
        const auto puts = commands_starting("put ");
        ASSERT_EQ(puts.size(), 1u);
        EXPECT_NE(puts[0].find(" \"." + r.remote + ".qor-"), std::string::npos) << puts[0];
        const auto moves = commands_starting("mv ");
        ASSERT_EQ(moves.size(), 1u);
        EXPECT_TRUE(moves[0].ends_with(" \"" + r.remote + "\"\r\n")) << moves[0];
    }
    EXPECT_EQ(close_directory(with), 0u);
    EXPECT_EQ(close_directory(without), 0u);
    ASSERT_EQ(host->deassign("FX"), 0u);
    ASSERT_EQ(host->deassign("PX"), 0u);
    expect_nothing_left_open();
    expect_no_leak();
}

// An input member is downloaded at once with one quoted get; a name that
// begins with "-" gets "--" before it so the client cannot read it as an
// option. The member open is the first use of the fileref here: it starts the
// client in the DIR path.
TEST_F(member_test, input_member_is_downloaded_and_read) {
    fake.write_remote("/home/u/dir/a b.txt", "one\ntwo\n");
    fake.write_remote("/home/u/dir/-r", "dash\n");
    ASSERT_EQ(assign_directory("D", "/home/u/dir"), 0u);
    qor::directory_handle* handle = opened_directory("D");
    struct row {
        std::string name;
        std::string get_prefix;
        std::vector<std::string> records;
    };
    const row rows[] = {
        {"a b.txt", "get \"a b.txt\" \"", {"one", "two"}},
        {"-r", "get -- \"-r\" \"", {"dash"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fake.clear_log();
        opened in = open_member(handle, r.name, qor::open_input);
        ASSERT_EQ(in.status, 0u) << failure_text();
        EXPECT_EQ(open_count("D"), 2);
        const auto log = commands_after_cd();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].rfind(r.get_prefix, 0), 0u) << log[0];
        EXPECT_TRUE(log[0].ends_with("\"\r\n"));
        EXPECT_EQ(read_records(in.context).records, r.records);
        EXPECT_EQ(close(in.context), 0u);
        EXPECT_EQ(open_count("D"), 1);
    }
    EXPECT_EQ(host->kernel().launches(), 1);
    EXPECT_EQ(close_directory(handle), 0u);
    ASSERT_EQ(host->deassign("D"), 0u);
    expect_nothing_left_open();
    expect_no_leak();
}

// A member the client cannot fetch fails the open with catalog text 139 and
// leaves neither a TEMP fileref nor a raised count; check_member answers
// 4102 with the name's length and text as message arguments.
TEST_F(member_test, missing_member_fails_and_check_member_answers_4102) {
    fake.write_remote("/home/u/dir/here.txt", "x\n");
    ASSERT_EQ(assign_directory("D", "/home/u/dir"), 0u);
    qor::directory_handle* handle = opened_directory("D");

    opened in = open_member(handle, "nosuch.txt", qor::open_input);
    EXPECT_EQ(in.status, qor::status::failed);
    EXPECT_EQ(in.context, nullptr);
    EXPECT_EQ(failure_text(), host->catalog_text(139, {"nosuch.txt"}));
    EXPECT_EQ(open_count("D"), 1);
    expect_nothing_left_open();

    struct row {
        std::string name;
        qor::status_code expected;
    };
    for (const row& r : {row{"here.txt", 0u}, row{"nosuch.txt", qor::status::not_found}}) {
        SCOPED_TRACE(r.name);
        host->clear_message_args();
        EXPECT_EQ(check_member(handle, r.name), r.expected);
        if (r.expected == qor::status::not_found) {
            const auto& args = host->message_args();
            ASSERT_EQ(args.size(), 2u);
            EXPECT_EQ(qor_host::message_integer(args[0]), static_cast<std::int32_t>(r.name.size()));
            EXPECT_EQ(args[1], r.name);
        }
        EXPECT_EQ(open_count("D"), 1);
        expect_nothing_left_open();
    }
    EXPECT_EQ(commands_starting("get \"here.txt\"").size(), 1u);

    EXPECT_EQ(close_directory(handle), 0u);
    ASSERT_EQ(host->deassign("D"), 0u);
    expect_no_leak();
}

// check_member waits WAIT_MILLISECONDS after the download, through the
// host's sleep: on top of the wait every reply costs (at least one per
// command), one more wait is asked of the host.
TEST_F(member_test, check_member_waits_after_the_download) {
    constexpr int wait = 1000;
    fake.write_remote("/home/u/dir/here.txt", "x\n");
    ASSERT_EQ(assign_with("D", "/home/u/dir", client_options("dir", wait)), 0u);
    qor::directory_handle* handle = opened_directory("D");
    opened warm = open_member(handle, "here.txt", qor::open_input);  // the client starts outside the count
    ASSERT_EQ(warm.status, 0u) << failure_text();
    ASSERT_EQ(close(warm.context), 0u);

    const std::int64_t before = host->sleeps_milliseconds();
    EXPECT_EQ(check_member(handle, "here.txt"), 0u);
    const std::int64_t slept = host->sleeps_milliseconds() - before;
    EXPECT_GE(slept, 2 * wait) << "the reply's wait and the check's own";
    EXPECT_EQ(open_count("D"), 1);
    expect_nothing_left_open();
    EXPECT_EQ(close_directory(handle), 0u);
    ASSERT_EQ(host->deassign("D"), 0u);
    expect_no_leak();
}

// Neither input nor output: the count is raised, nothing is transferred. A
// negative record length is made positive in the request.
TEST_F(member_test, open_without_direction_only_counts) {
    ASSERT_EQ(assign_directory("D", "/home/u/dir"), 0u);
    qor::directory_handle* handle = opened_directory("D");
    opened none;
    none.request.record_length = -80;
    none.status = slot<qor::open_member_slot>(qor::slot_open_member)(&none.context, handle, "m", 1, nullptr,
                                                                      &none.request);
    ASSERT_EQ(none.status, 0u) << failure_text();
    EXPECT_EQ(none.request.record_length, 80);
    EXPECT_EQ(open_count("D"), 2);
    EXPECT_EQ(host->temps().assigned(), 0);
    EXPECT_TRUE(commands_after_cd().empty());
    EXPECT_EQ(close(none.context), 0u);
    EXPECT_EQ(open_count("D"), 1);
    EXPECT_EQ(close_directory(handle), 0u);
    ASSERT_EQ(host->deassign("D"), 0u);
    expect_no_leak();
}

// A member open has no batch handling of its own: when its options carry
// the batch bit, its download is awaited as a batch run, and a client that
// ends without the prompt after "get" never reported the download complete,
// whatever its exit status: the open fails rather than serve the TEMP file.
TEST_F(member_test, a_download_the_client_never_reported_complete_fails) {
    fake.write_remote("/home/u/dir/a.txt", "a\n");
    fake.write_remote("/home/u/dir/b.txt", "b\n");
    const std::string batch = fake.scratch() + "/cmds.txt";
    for (int exit_status : {0, 1}) {
        SCOPED_TRACE(exit_status);
        fake.die_in_reply("get \"b.txt\"", 20, exit_status);  // part of the start line, no prompt
        fake.apply(host->kernel());
        ASSERT_EQ(assign_directory("D", "/home/u/dir"), 0u);
        qor::directory_handle* handle = opened_directory("D");
        opened first = open_member(handle, "a.txt", qor::open_input);  // starts the client
        ASSERT_EQ(first.status, 0u) << failure_text();
        ASSERT_EQ(close(first.context), 0u);

        opened in = open_member(handle, "b.txt", qor::open_input, nullptr, 0, "options='-b " + batch + "'");
        EXPECT_EQ(in.status, qor::status::failed);
        EXPECT_EQ(in.context, nullptr);
        EXPECT_EQ(open_count("D"), 1);
        expect_nothing_left_open();
        EXPECT_EQ(close_directory(handle), 0u);
        ASSERT_EQ(host->deassign("D"), 0u);
    }
    expect_no_leak();
}

// A member open owns the option set given with it: every allocation failed
// in turn (the context's, the OPTIONS and OPTIONSX copies' and the rest's)
// gives it back, with nothing else left and the count where it was.
TEST_F(member_test, an_owned_open_option_set_goes_back_when_memory_runs_out) {
    fake.write_remote("/home/u/dir/a.txt", "x\n");
    ASSERT_EQ(assign_directory("D", "/home/u/dir"), 0u);
    qor::directory_handle* handle = opened_directory("D");
    opened warm = open_member(handle, "a.txt", qor::open_input);  // the client starts outside the sweep
    ASSERT_EQ(warm.status, 0u) << failure_text();
    ASSERT_EQ(close(warm.context), 0u);
    take_baseline();

    const std::string name = "a.txt";
    const auto open_with_nth_failure = [&](std::int64_t nth) {
        opened in;
        in.request.open_flags = qor::open_input;
        EXPECT_EQ(host->parse_options("lrecl=80 options='-v' optionsx='-C'", qor::call_allows_nbyte,
                                      &in.request.options),
                  0u);
        const auto before = host->allocations();
        host->fail_allocation(nth);
        in.status = slot<qor::open_member_slot>(qor::slot_open_member)(
            &in.context, handle, name.data(), static_cast<std::int32_t>(name.size()), nullptr, &in.request);
        host->fail_allocation(0);
        const auto made = host->allocations() - before;
        if (in.status == 0) {
            EXPECT_EQ(read_records(in.context).records, std::vector<std::string>{"x"});
            EXPECT_EQ(close(in.context), 0u);
        } else {
            EXPECT_EQ(in.context, nullptr);
        }
        return std::make_pair(in.status, made);
    };
    const auto [status, count] = open_with_nth_failure(0);
    ASSERT_EQ(status, 0u);
    ASSERT_GT(count, 3);
    ASSERT_LT(count, 200);
    for (std::int64_t nth = 1; nth <= count; ++nth) {
        SCOPED_TRACE("failed allocation " + std::to_string(nth));
        open_with_nth_failure(nth);
        EXPECT_EQ(open_count("D"), 1);
        expect_nothing_left_open();
        expect_no_leak();
    }
    EXPECT_EQ(close_directory(handle), 0u);
    ASSERT_EQ(host->deassign("D"), 0u);
}

TEST_F(member_test, a_member_needs_a_directory) {
    opened none = open_member(nullptr, "m", qor::open_input);
    EXPECT_EQ(none.status, qor::status::nothing_open);
    EXPECT_EQ(none.context, nullptr);
    host->clear_message_args();
    EXPECT_EQ(check_member(nullptr, "m"), qor::status::not_found);
    EXPECT_EQ(host->message_args().size(), 2u);
    expect_no_leak();
}

// Every allocation of a member open and its close may fail; each failure
// leaves nothing behind and the count where it was.
TEST_F(member_test, allocation_failures_leave_nothing_behind) {
    fake.write_remote("/home/u/dir/a.txt", "x\n");
    ASSERT_EQ(assign_directory("D", "/home/u/dir", "fileext"), 0u);
    qor::directory_handle* handle = opened_directory("D");
    const std::string txt = extension_field("txt");
    // Started once beforehand, so every run below does the same.
    opened warm = open_member(handle, "a", qor::open_input, &txt);
    ASSERT_EQ(warm.status, 0u) << failure_text();
    ASSERT_EQ(close(warm.context), 0u);
    take_baseline();

    const auto step = [&] {
        opened in = open_member(handle, "a", qor::open_input, &txt);
        if (in.status == 0) close(in.context);
    };
    const auto runs = sweep_allocation_failures(step, [&](std::int64_t nth) {
        SCOPED_TRACE("failed allocation " + std::to_string(nth));
        EXPECT_EQ(open_count("D"), 1);
        expect_nothing_left_open();
        expect_no_leak();
    });
    EXPECT_GT(runs, 3);
    EXPECT_EQ(close_directory(handle), 0u);
    ASSERT_EQ(host->deassign("D"), 0u);
}

}  // namespace
}  // namespace qor_test
