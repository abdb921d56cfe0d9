// Slots 21 and 27 against the stand-in client: the "put" bytes, refused
// uploads reported as failures, an inner close that fails, and what every
// close gives back.
#include <filesystem>
#include <string>
#include <vector>

#include "host/temp_files.h"
#include "tests/support/stand_in_fixture.h"

namespace qor_test {
namespace {

using qor::status_code;
namespace status = qor::status;

class close_upload_test : public stand_in_test {
protected:
    void SetUp() override {
        stand_in_test::SetUp();
        fake.set_start_directory("/home/u");
        fake.make_remote_directory("/home/u");
        fake.write_remote("/home/u/a.txt", "a1\na2\n");
        fake.write_remote("/home/u/c.txt", "c1\n");
    }

    // Opens `name` for output, writes the records and gives the context back.
    opened open_and_write(const std::string& name, const std::vector<std::string>& records) {
        opened o = open(name, qor::open_output);
        EXPECT_EQ(o.status, 0u) << failure_text();
        if (o.status != 0) return o;
        for (const auto& record : records) EXPECT_EQ(write(o.context, record), 0u);
        return o;
    }
    static std::string local_path(const qor::file_context* context) {
        return std::string(context->local_path, static_cast<std::size_t>(context->local_path_length));
    }
};

TEST_F(close_upload_test, put_names_the_temp_file_and_the_remote_name_quoted) {
    struct name_case {
        std::string name;
        std::string quoted;
        bool option_end;
    };
    const std::vector<name_case> cases = {
        {"out.txt", "\"out.txt\"", false},
        {"my file.txt", "\"my file.txt\"", false},
        {"say \"hi\".txt", "\"say \"\"hi\"\".txt\"", false},
        {"-dash.txt", "\"-dash.txt\"", true},
        {"failures.txt", "\"failures.txt\"", false},
    };
    for (int plain = 0; plain < 2; ++plain) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name + (plain ? " slot 27" : " slot 21"));
            ASSERT_EQ(assign("OUT", "/home/u/" + c.name), 0u);
            opened o = open_and_write("OUT", {"one", "two"});
            ASSERT_NE(o.context, nullptr);
            const std::string temp = local_path(o.context);
            fake.clear_log();
            EXPECT_EQ(plain ? close_plain(o.context) : close(o.context), 0u) << failure_text();
            const std::string expected =
                std::string("put ") + (c.option_end ? "-- " : "") + "\"" + temp + "\" " + c.quoted + "\r\n";
            EXPECT_EQ(fake.command_log(), std::vector<std::string>{expected});
            EXPECT_EQ(fake.read_remote("/home/u/" + c.name), "one\ntwo\n");
            EXPECT_EQ(open_count("OUT"), 0);
            expect_nothing_left_open();
            EXPECT_EQ(host->deassign("OUT"), 0u);
        }
    }
    expect_no_leak();
}

// The client prints a transfer's start line long before its prompt: close
// returns only once the upload is over, open only once the download is.
TEST_F(close_upload_test, a_transfer_is_over_only_at_the_clients_prompt) {
    const std::string big(200000, 'z');
    fake.delay_transfer(400);
    ASSERT_EQ(assign("OUT", "/home/u/big.txt"), 0u);
    opened o = open_and_write("OUT", {big, "end"});
    ASSERT_NE(o.context, nullptr);
    EXPECT_EQ(close(o.context), 0u) << failure_text();
    EXPECT_EQ(fake.read_remote("/home/u/big.txt"), big + "\nend\n");

    ASSERT_EQ(assign("IN", "/home/u/big.txt"), 0u);
    opened in = open("IN", qor::open_input, "lrecl=300000");
    ASSERT_EQ(in.status, 0u) << failure_text();
    EXPECT_EQ(read_records(in.context).records, (std::vector<std::string>{big, "end"}));
    EXPECT_EQ(close(in.context), 0u);
    EXPECT_EQ(host->deassign("OUT"), 0u);
    EXPECT_EQ(host->deassign("IN"), 0u);
    expect_no_leak();
}

// An upload the client refuses fails the close with catalog text 139 naming
// the file; the open still ends: TEMP fileref gone, count lowered.
TEST_F(close_upload_test, a_refused_upload_fails_the_close_and_still_ends_the_open) {
    const std::vector<std::pair<const char*, std::string>> replies = {
        {"permission denied", "local:/t => remote:/home/u/x.txt\r\n/home/u/x.txt: open for write: permission denied\r\n"},
        {"no such file or directory", "/home/u/x.txt: open for write: no such file or directory\r\n"},
        {"target is a directory", "/home/u/x.txt: open for write: failure\r\n"},
        {"error while writing", "local:/t => remote:/home/u/x.txt\r\nerror while writing: failure\r\n"},
        {"error while reading local file", "local:/t => remote:/home/u/x.txt\r\nError while reading local file\r\n"},
        {"unable to open local", "local: unable to open /t\r\n"},
    };
    for (const auto& [label, reply] : replies) {
        SCOPED_TRACE(label);
        fake_client own;  // a canned reply of its own per case
        own.set("FAKE_PSFTP_USER", "user");
        own.set("FAKE_PSFTP_GROUP", "group");
        own.set_start_directory("/home/u");
        own.make_remote_directory("/home/u");
        own.canned("put", reply + "psftp> ");
        own.apply(host->kernel());
        ASSERT_EQ(host->assign("OUT", "/home/u/x.txt",
                               client_options()),
                  0u);
        opened o = open_and_write("OUT", {"kept only in the TEMP file"});
        ASSERT_NE(o.context, nullptr);
        EXPECT_EQ(close(o.context), status::failed);
        EXPECT_NE(failure_text().find("x.txt"), std::string::npos) << failure_text();
        EXPECT_EQ(open_count("OUT"), 0);
        expect_nothing_left_open();
        EXPECT_EQ(host->deassign("OUT"), 0u);
    }
    expect_no_leak();
}

TEST_F(close_upload_test, an_upload_into_a_directory_removed_meanwhile_fails) {
    fake.make_remote_directory("/home/v");
    ASSERT_EQ(assign("OUT", "/home/v/x.txt"), 0u);
    opened o = open_and_write("OUT", {"r"});
    ASSERT_NE(o.context, nullptr);
    std::filesystem::remove_all(fake.local("/home/v"));
    EXPECT_EQ(close_plain(o.context), status::failed);
    EXPECT_NE(failure_text().find("x.txt"), std::string::npos) << failure_text();
    EXPECT_EQ(open_count("OUT"), 0);
    expect_nothing_left_open();
    EXPECT_EQ(host->deassign("OUT"), 0u);
    expect_no_leak();
}

// A failing inner close leaves the open as it was, so the host can close
// again; only then is the file uploaded.
TEST_F(close_upload_test, a_failing_inner_close_leaves_the_context_whole) {
    for (int plain = 0; plain < 2; ++plain) {
        SCOPED_TRACE(plain ? "slot 27" : "slot 21");
        ASSERT_EQ(assign("OUT", "/home/u/late.txt"), 0u);
        opened o = open_and_write("OUT", {"late"});
        ASSERT_NE(o.context, nullptr);
        fake.clear_log();
        host->temps().faults().close_fails = true;
        EXPECT_EQ(plain ? close_plain(o.context) : close(o.context), qor_host::engine_status::injected_fault);
        host->temps().faults().close_fails = false;
        EXPECT_TRUE(fake.command_log().empty());
        EXPECT_EQ(open_count("OUT"), 1);
        EXPECT_EQ(host->temps().assigned(), 1);
        EXPECT_EQ(host->deassign("OUT"), status::still_open);
        EXPECT_EQ(write(o.context, "more"), 0u);

        EXPECT_EQ(plain ? close_plain(o.context) : close(o.context), 0u) << failure_text();
        EXPECT_EQ(fake.read_remote("/home/u/late.txt"), "late\nmore\n");
        EXPECT_EQ(open_count("OUT"), 0);
        expect_nothing_left_open();
        EXPECT_EQ(host->deassign("OUT"), 0u);
    }
    expect_no_leak();
}

// Listing and MGET contexts give back their context, TEMP fileref, inner
// file and the count the open raised, so the fileref can be deassigned.
TEST_F(close_upload_test, listing_and_mget_closes_give_everything_back) {
    struct mode_case {
        const char* path;
        const char* options;
        int reads_before_close;
    };
    for (const mode_case& c : {mode_case{"/home/u/x", "ls", 1}, mode_case{"/home/u/x", "lsa", 0},
                               mode_case{"(a.txt c.txt)", "mget", 1}, mode_case{"/home/u/*.txt", "mget", 3}}) {
        for (int plain = 0; plain < 2; ++plain) {
            SCOPED_TRACE(std::string(c.options) + " " + c.path + (plain ? " slot 27" : " slot 21"));
            ASSERT_EQ(assign("L", c.path, c.options), 0u);
            opened o = open("L", qor::open_input);
            ASSERT_EQ(o.status, 0u) << failure_text();
            for (int i = 0; i < c.reads_before_close; ++i) {
                const void* record = nullptr;
                std::int32_t length = 0;
                EXPECT_EQ(slot<qor::read_record_slot>(qor::slot_read_record)(o.context, &record, &length, nullptr),
                          0u);
            }
            EXPECT_EQ(plain ? close_plain(o.context) : close(o.context), 0u);
            EXPECT_EQ(open_count("L"), 0);
            expect_nothing_left_open();
            EXPECT_EQ(host->deassign("L"), 0u);
        }
    }
    expect_no_leak();
}

// Slot 21 gives back the context's "Filename" item; slot 27 leaves it to the host.
TEST_F(close_upload_test, only_slot_21_releases_the_filename_item) {
    for (int plain = 0; plain < 2; ++plain) {
        SCOPED_TRACE(plain ? "slot 27" : "slot 21");
        ASSERT_EQ(assign("IN", "/home/u/a.txt"), 0u);
        opened o = open("IN", qor::open_input);
        ASSERT_EQ(o.status, 0u) << failure_text();
        qor::information_item* item = nullptr;
        ASSERT_EQ(slot<qor::make_filename_item_slot>(qor::slot_make_filename_item)(o.context, &item), 0u);
        ASSERT_NE(item, nullptr);
        if (plain) {
            host->adopt_record(o.context, item);
            EXPECT_EQ(close_plain(o.context), 0u);
            host->release_adopted(o.context);
        } else {
            EXPECT_EQ(close(o.context), 0u);
        }
        EXPECT_EQ(host->deassign("IN"), 0u);
        expect_no_leak();
    }
}

}  // namespace
}  // namespace qor_test
