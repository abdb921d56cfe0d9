// MGET through extra sessions (PARALLEL=N), against the stand-in client in
// both dialects: the records and the messages are those of a fetch one by
// one, whatever order the sessions finish in; a session that fails ends only
// itself; TEMP files and clients stay within bounds and are all gone at the
// close.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/stand_in_fixture.h"

namespace qor_test {
namespace {

using qor::status_code;
namespace status = qor::status;

struct dialect_case {
    const char* label;
    bool openssh;
};
const dialect_case dialects[] = {{"psftp", false}, {"sftp", true}};

class parallel_mget_test : public stand_in_test {
protected:
    void SetUp() override {
        stand_in_test::SetUp();
        fake.set_start_directory("/home/u");
        // Files of different sizes; the early ones are slow, so that the
        // sessions fetching ahead finish before the one fetching them.
        for (int i = 1; i <= files; ++i) {
            std::string bytes;
            for (int line = 0; line < i * 7 % 5 + 1; ++line) bytes += name(i) + "-" + std::to_string(line) + "\n";
            fake.write_remote("/home/u/" + name(i), bytes);
        }
        fake.set("FAKE_PSFTP_GET_DELAYS", name(1) + ":300," + name(2) + ":500," + name(4) + ":200");
        fake.make_remote_directory("/home/u/sub.txt");
        fake.write_remote("/home/u/denied.txt", "never\n");
        fake.deny_remote("/home/u/denied.txt");
    }

    static constexpr int files = 9;
    static std::string name(int i) { return "f" + std::to_string(i) + ".txt"; }

    // Every record of the listed files, in list order.
    std::vector<std::string> expected_records(const std::vector<int>& order) const {
        std::vector<std::string> records;
        for (int i : order) {
            const std::string bytes = fake.read_remote("/home/u/" + name(i));
            std::size_t at = 0;
            while (at < bytes.size()) {
                const std::size_t end = bytes.find('\n', at);
                records.push_back(bytes.substr(at, end - at));
                at = end + 1;
            }
        }
        return records;
    }

    status_code assign_in(const dialect_case& dialect, const std::string& path, const std::string& extra) {
        const std::string program = dialect.openssh ? fake.openssh_program() : fake_client::program();
        return assign_with("M", path, "path='" + program + "' host='h' user='u' mget " + extra);
    }

    struct outcome {
        std::vector<std::string> records;
        status_code end = 0;
        std::vector<std::string> log;  // the log lines, in order
        int launches = 0;
        int most_temps = 0;            // TEMP filerefs assigned at once while reading
        int clients_after_close = -1;  // after the deassign
    };

    // Assigns, opens, reads everything (noting the TEMP files after each
    // record), closes and deassigns.
    outcome run(const dialect_case& dialect, const std::string& path, const std::string& extra) {
        outcome result;
        host->clear_messages();
        const std::size_t launches_before = fake.launch_log().size();
        EXPECT_EQ(assign_in(dialect, path, extra), 0u);
        opened o = open("M", qor::open_input);
        EXPECT_EQ(o.status, 0u) << failure_text();
        if (o.status != 0) return result;
        for (int i = 0; i < 1000; ++i) {
            result.most_temps = std::max(result.most_temps, static_cast<int>(host->temps().assigned()));
            const void* bytes = nullptr;
            std::int32_t length = 0;
            result.end = slot<qor::read_record_slot>(qor::slot_read_record)(o.context, &bytes, &length, nullptr);
            if (result.end != 0) break;
            result.records.emplace_back(static_cast<const char*>(bytes), static_cast<std::size_t>(length));
        }
        EXPECT_EQ(close(o.context), 0u);
        expect_nothing_left_open();
        EXPECT_EQ(host->deassign("M"), 0u);
        result.clients_after_close = host->kernel().running_clients();
        result.log = log_lines();
        result.launches = static_cast<int>(fake.launch_log().size() - launches_before);
        return result;
    }
};

// Records arrive file by file in list order, from a pattern or a list, for
// any number of extra sessions; the extra sessions are one fewer than the
// files at most, and every TEMP file and client is gone after the close.
TEST_F(parallel_mget_test, records_arrive_in_list_order_whatever_order_the_sessions_finish_in) {
    struct row {
        const char* path;
        std::vector<int> order;
        int parallel;
        int launches;  // the open's client and the extra ones
    };
    const std::vector<row> rows = {
        {"/home/u/f*.txt", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 4, 5},
        {"/home/u/f*.txt", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 1, 2},
        {"/home/u/f*.txt", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 8, 9},
        {"(f4.txt f2.txt f9.txt)", {4, 2, 9}, 4, 3},
        {"(f1.txt)", {1}, 4, 1},
    };
    for (const dialect_case& dialect : dialects) {
        for (const row& r : rows) {
            SCOPED_TRACE(std::string(dialect.label) + " " + r.path + " parallel=" + std::to_string(r.parallel));
            const outcome got = run(dialect, r.path, "parallel=" + std::to_string(r.parallel));
            EXPECT_EQ(got.records, expected_records(r.order));
            EXPECT_EQ(got.end, status::end_of_data);
            EXPECT_EQ(got.launches, r.launches);
            EXPECT_LE(got.most_temps, r.parallel + 1);
            EXPECT_EQ(got.clients_after_close, 0);
            EXPECT_EQ(got.log, std::vector<std::string>{});
        }
    }
    expect_no_leak();
}

// Skipped names (a directory, an unreadable file, a missing one) are
// reported at their place in the list with the words of a fetch one by one.
TEST_F(parallel_mget_test, skips_are_reported_in_their_place_with_the_same_messages) {
    const std::string list = "(f1.txt sub.txt f2.txt denied.txt missing.txt f3.txt denied.txt f5.txt)";
    for (const dialect_case& dialect : dialects) {
        SCOPED_TRACE(dialect.label);
        const outcome one_by_one = run(dialect, list, "parallel=0");
        const outcome parallel = run(dialect, list, "parallel=3");
        EXPECT_EQ(one_by_one.records, expected_records({1, 2, 3, 5}));
        EXPECT_EQ(parallel.records, one_by_one.records);
        EXPECT_EQ(parallel.end, status::end_of_data);
        int skips = 0;
        for (const std::string& line : one_by_one.log) skips += line.find("is skipped") != std::string::npos ? 1 : 0;
        EXPECT_EQ(skips, 4) << testing::PrintToString(one_by_one.log);
        EXPECT_EQ(parallel.log, one_by_one.log);
        EXPECT_EQ(parallel.launches, 4);
        EXPECT_EQ(parallel.clients_after_close, 0);
    }
    expect_no_leak();
}

// An extra session that dies in the middle of a get ends alone: the file is
// fetched again by the open's own session, nothing is reported, and no
// client is left. Extra sessions the server refuses at their login only
// mean fewer sessions (said under DEBUG alone).
TEST_F(parallel_mget_test, a_failing_extra_session_ends_only_itself) {
    struct row {
        const char* label;
        // Switches; "@" in a value stands for a directory of the case's own.
        std::vector<std::pair<std::string, std::string>> switches;
    };
    const std::vector<row> rows = {
        {"dies in the reply to a get", {{"FAKE_PSFTP_DIE", "get \"f5.txt\":12"}, {"FAKE_PSFTP_DIE_FIRST", "@/died"}}},
        {"dies at once in a get", {{"FAKE_PSFTP_DIE", "get \"f3.txt\":0"}, {"FAKE_PSFTP_DIE_FIRST", "@/died"}}},
        {"two of four refused at their login", {{"FAKE_PSFTP_CLIENT_LIMIT", "@:3"}}},
    };
    int case_number = 0;
    for (const dialect_case& dialect : dialects) {
        for (const row& r : rows) {
            SCOPED_TRACE(std::string(dialect.label) + " " + r.label);
            const std::string own = fake.scratch() + "/case" + std::to_string(++case_number);
            std::filesystem::create_directories(own);
            for (const auto& [variable, value] : r.switches) {
                std::string text = value;
                if (const std::size_t at = text.find('@'); at != std::string::npos) text.replace(at, 1, own);
                fake.set(variable, text);
            }
            const outcome got = run(dialect, "/home/u/f*.txt", "parallel=4");
            for (const auto& [variable, value] : r.switches) fake.unset(variable);
            EXPECT_EQ(got.records, expected_records({1, 2, 3, 4, 5, 6, 7, 8, 9}));
            EXPECT_EQ(got.end, status::end_of_data);
            EXPECT_EQ(got.log, std::vector<std::string>{});
            EXPECT_EQ(got.clients_after_close, 0);
        }
    }
    // Under DEBUG the refusal is noted.
    std::filesystem::create_directories(fake.scratch() + "/debug");
    fake.set("FAKE_PSFTP_CLIENT_LIMIT", fake.scratch() + "/debug:2");
    const outcome noted = run(dialects[0], "/home/u/f*.txt", "parallel=2 debug");
    fake.unset("FAKE_PSFTP_CLIENT_LIMIT");
    EXPECT_EQ(noted.records, expected_records({1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_TRUE(logged("could not log in")) << everything_reported();
    expect_no_leak();
}

// A close in the middle of the reading (extra sessions still fetching) and
// a reading that fails both end every extra session and give back every
// TEMP file.
TEST_F(parallel_mget_test, an_early_close_or_a_failed_read_ends_every_extra_session) {
    for (const dialect_case& dialect : dialects) {
        SCOPED_TRACE(dialect.label);
        ASSERT_EQ(assign_in(dialect, "/home/u/f*.txt", "parallel=4"), 0u);
        opened o = open("M", qor::open_input);
        ASSERT_EQ(o.status, 0u) << failure_text();
        EXPECT_EQ(host->temps().assigned(), 5u);
        const void* bytes = nullptr;
        std::int32_t length = 0;
        EXPECT_EQ(slot<qor::read_record_slot>(qor::slot_read_record)(o.context, &bytes, &length, nullptr), 0u);
        EXPECT_EQ(close(o.context), 0u);
        EXPECT_EQ(host->kernel().running_clients(), 1);  // the fileref's own, until the deassign
        expect_nothing_left_open();
        EXPECT_EQ(host->deassign("M"), 0u);
        EXPECT_EQ(host->kernel().running_clients(), 0);

        // A file the local side cannot store fails the reading as it would
        // one by one; the extra sessions go at once.
        fake.set("FAKE_PSFTP_LOCAL_FULL", name(3));
        ASSERT_EQ(assign_in(dialect, "/home/u/f*.txt", "parallel=4"), 0u);
        fake.unset("FAKE_PSFTP_LOCAL_FULL");
        opened failing = open("M", qor::open_input);
        ASSERT_EQ(failing.status, 0u) << failure_text();
        const read_result read = read_records(failing.context);
        EXPECT_EQ(read.records, expected_records({1, 2}));
        EXPECT_NE(read.status, status::end_of_data);
        EXPECT_TRUE(logged("could not be stored in the TEMP file")) << everything_reported();
        EXPECT_EQ(host->kernel().running_clients(), 1);
        EXPECT_EQ(host->temps().assigned(), 1u);
        EXPECT_EQ(close(failing.context), 0u);
        expect_nothing_left_open();
        EXPECT_EQ(host->deassign("M"), 0u);
        EXPECT_EQ(host->kernel().running_clients(), 0);
    }
    expect_no_leak();
}

// Waiting for an extra session's reply ends when that reply comes, whichever
// client was dealt with last: with a wait far longer than the test's
// watchdog (which ends every client after 120 s), a sleep that watched only
// another, idle client would never see the reply come and the watchdog
// would end the clients before the files arrive.
TEST_F(parallel_mget_test, each_reply_is_awaited_on_its_own_client) {
    fake.unset("FAKE_PSFTP_GET_DELAYS");
    const outcome got = run(dialects[0], "/home/u/f*.txt", "parallel=3 wait_milliseconds=100000");
    EXPECT_EQ(got.records, expected_records({1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(got.end, status::end_of_data);
    EXPECT_EQ(got.log, std::vector<std::string>{});
    expect_no_leak();
}

// The host hears where each file of the input begins (its name, its size
// from a pattern's listing, its place in the list) and where it ends, in
// list order, also for an empty file, through the record reader and the
// stream reader alike, one by one and through extra sessions. A host
// without the entry reads the same records.
TEST_F(parallel_mget_test, the_host_is_told_where_each_file_begins_and_ends) {
    fake.unset("FAKE_PSFTP_GET_DELAYS");
    fake.write_remote("/home/u/f0.txt", "");
    using events = std::vector<std::string>;
    auto size_of = [&](int i) { return std::to_string(fake.read_remote("/home/u/" + name(i)).size()); };
    auto begins = [&](const std::string& file, const std::string& size, int number, int count) {
        return "begins " + file + " " + size + " " + std::to_string(number) + "/" + std::to_string(count);
    };
    const events from_list = {begins("f2.txt", "-1", 1, 6), "ends",        begins("f0.txt", "-1", 3, 6), "ends",
                              begins("f5.txt", "-1", 5, 6), "ends"};
    events from_pattern;
    for (int i = 0; i <= files; ++i) {
        from_pattern.push_back(begins(i == 0 ? "f0.txt" : name(i), i == 0 ? "0" : size_of(i), i + 1, files + 1));
        from_pattern.push_back("ends");
    }
    struct row {
        const char* path;
        const events* told;
        std::vector<int> order;
    };
    const row rows[] = {{"(f2.txt sub.txt f0.txt denied.txt f5.txt missing.txt)", &from_list, {2, 5}},
                        {"/home/u/f*.txt", &from_pattern, {1, 2, 3, 4, 5, 6, 7, 8, 9}}};
    for (const dialect_case& dialect : dialects) {
        for (const row& r : rows) {
            for (const char* extra : {"parallel=0", "parallel=3", "parallel=3 recfm=s"}) {
                SCOPED_TRACE(std::string(dialect.label) + " " + r.path + " " + extra);
                const bool stream = std::string(extra).find("recfm=s") != std::string::npos;
                host->kernel().watch_mget_files(true);
                ASSERT_EQ(assign_in(dialect, r.path, std::string(extra) + " nonbyte"), 0u);
                opened o = open("M", qor::open_input);
                ASSERT_EQ(o.status, 0u) << failure_text();
                qor::record_vector* vector = nullptr;
                ASSERT_EQ(slot<qor::make_record_vector_slot>(qor::slot_make_record_vector)(o.context, &vector), 0u);
                ASSERT_NE(vector, nullptr);
                host->adopt_record(o.context, vector);
                std::string bytes;
                status_code ended = 0;
                for (int i = 0; i < 1000; ++i) {
                    const void* record = nullptr;
                    std::int32_t length = 0;
                    ended = vector->read(o.context, &record, &length, nullptr);
                    if (ended != 0) break;
                    bytes.append(static_cast<const char*>(record), static_cast<std::size_t>(length));
                    if (!stream) bytes += '\n';
                }
                EXPECT_EQ(ended, status::end_of_data);
                EXPECT_EQ(close(o.context), 0u);
                host->release_adopted(o.context);
                EXPECT_EQ(host->deassign("M"), 0u);
                events told;
                for (const auto& event : host->kernel().take_mget_files()) {
                    told.push_back(event.begins ? begins(event.name, std::to_string(event.bytes), event.number,
                                                         event.count)
                                                : "ends");
                }
                host->kernel().watch_mget_files(false);
                EXPECT_EQ(told, *r.told);
                std::string expected;
                for (const auto& record : expected_records(r.order)) expected += record + "\n";
                EXPECT_EQ(bytes, expected);
            }
        }
    }
    // A host whose vector has no such entry.
    qor::extension_kernel* vector = host->kernel().vector();
    const auto entry = vector->mget_file;
    vector->mget_file = nullptr;
    const outcome without = run(dialects[0], "(f2.txt f0.txt f5.txt)", "parallel=2");
    vector->mget_file = entry;
    EXPECT_EQ(without.records, expected_records({2, 5}));
    EXPECT_EQ(without.end, status::end_of_data);
    expect_no_leak();
}

// PARALLEL takes a count from 0 to 8.
TEST_F(parallel_mget_test, parallel_takes_a_count_up_to_its_limit) {
    struct row {
        const char* value;
        bool accepted;
    };
    for (const row& r : {row{"0", true}, row{"8", true}, row{"9", false}, row{"-1", false}, row{"many", false}}) {
        SCOPED_TRACE(r.value);
        const status_code assigned = assign("P", "/home/u/f*.txt", std::string("mget parallel=") + r.value);
        EXPECT_EQ(assigned == 0, r.accepted);
        if (assigned == 0) {
            EXPECT_EQ(host->deassign("P"), 0u);
        }
    }
    expect_no_leak();
}

}  // namespace
}  // namespace qor_test
