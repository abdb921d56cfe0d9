// Slots 18 and 19 and the stream reader of the record vector, against the
// stand-in client: listed names, MGET's move from file to file, stream reads
// sized by NBYTE or by the caller, and contexts that have no file to serve.
#include <string>
#include <vector>

#include "host/temp_files.h"
#include "tests/support/stand_in_fixture.h"

namespace qor_test {
namespace {

using qor::status_code;
namespace status = qor::status;

class record_io_test : public stand_in_test {
protected:
    void SetUp() override {
        stand_in_test::SetUp();
        fake.set_start_directory("/home/u");
        fake.write_remote("/home/u/a.txt", "a1\na2\n");
        fake.write_remote("/home/u/empty.txt", "");
        fake.write_remote("/home/u/c.txt", "c1\n");
        fake.write_remote("/home/u/denied.txt", "never\n");
        fake.deny_remote("/home/u/denied.txt");
        fake.write_remote("/home/u/letters.bin", "abcdefghijklmnopqrst");
    }

    status_code read_one(qor::file_context* context, std::string* record) {
        const void* bytes = nullptr;
        std::int32_t length = 0;
        const status_code result =
            slot<qor::read_record_slot>(qor::slot_read_record)(context, &bytes, &length, nullptr);
        if (result == 0 && record != nullptr)
            *record = std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(length));
        return result;
    }
};

TEST_F(record_io_test, a_listing_hands_out_each_name_once_then_end_of_data_on_every_call) {
    ASSERT_EQ(assign("L", "/home/u/x", "lsa"), 0u);
    opened o = open("L", qor::open_input);
    ASSERT_EQ(o.status, 0u) << failure_text();
    const read_result read = read_records(o.context);
    EXPECT_EQ(read.records,
              (std::vector<std::string>{"a.txt", "c.txt", "denied.txt", "empty.txt", "letters.bin"}));
    EXPECT_EQ(read.status, status::end_of_data);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(read_one(o.context, nullptr), status::end_of_data);
    EXPECT_EQ(close(o.context), 0u);
    EXPECT_EQ(host->deassign("L"), 0u);
    expect_no_leak();
}

// The call that finishes one file hands out the first record of the next
// file the client delivers; empty files are passed, refused names skipped
// and reported, never served from the previous file's copy.
TEST_F(record_io_test, mget_reads_the_delivered_files_as_one_input) {
    for (const char* path : {"(a.txt denied.txt empty.txt missing.txt c.txt)", "/home/u/*.txt"}) {
        SCOPED_TRACE(path);
        host->clear_messages();
        ASSERT_EQ(assign("M", path, "mget"), 0u);
        opened o = open("M", qor::open_input);
        ASSERT_EQ(o.status, 0u) << failure_text();
        const read_result read = read_records(o.context);
        EXPECT_EQ(read.records, (std::vector<std::string>{"a1", "a2", "c1"}));
        EXPECT_EQ(read.status, status::end_of_data);
        EXPECT_EQ(read_one(o.context, nullptr), status::end_of_data);
        EXPECT_TRUE(logged("denied.txt"));
        if (path[0] == '(') {
            EXPECT_TRUE(logged("missing.txt"));
        }
        EXPECT_EQ(open_count("M"), 1);
        EXPECT_EQ(close(o.context), 0u);
        EXPECT_EQ(open_count("M"), 0);
        expect_nothing_left_open();
        EXPECT_EQ(host->deassign("M"), 0u);
    }
    expect_no_leak();
}

// A file the server delivers but the local side cannot store (the disk of
// the TEMP files full) fails the read, first file or later, with either
// client: skipping it would hand out the input with a file missing as if it
// were whole. Only the server's refusals skip a file.
TEST_F(record_io_test, mget_fails_when_a_delivered_file_cannot_be_stored_locally) {
    struct row {
        const char* title;
        bool openssh;
        std::string full;  // the file whose download finds the local disk full
    };
    for (const row& r : {row{"psftp, the first file", false, "a.txt"}, row{"psftp, a later file", false, "c.txt"},
                         row{"sftp, the first file", true, "a.txt"}, row{"sftp, a later file", true, "c.txt"}}) {
        SCOPED_TRACE(r.title);
        fake.set("FAKE_PSFTP_LOCAL_FULL", r.full);
        host->clear_messages();
        const std::string list = "(a.txt denied.txt c.txt)";
        ASSERT_EQ(r.openssh ? assign_with("M", list, "path='" + fake.openssh_program() + "' host='h' user='u' mget")
                            : assign("M", list, "mget"),
                  0u);
        opened o = open("M", qor::open_input);
        if (r.full == "a.txt") {
            EXPECT_EQ(o.status, status::failed);
            EXPECT_EQ(failure_text(), catalog_text(139, {"a.txt"}));
        } else {
            ASSERT_EQ(o.status, 0u) << failure_text();
            const read_result read = read_records(o.context);
            EXPECT_EQ(read.records, (std::vector<std::string>{"a1", "a2"}));
            EXPECT_NE(read.status, 0u);
            EXPECT_NE(read.status, status::end_of_data);
            EXPECT_TRUE(logged("\"denied.txt\" could not be downloaded and is skipped")) << everything_reported();
            EXPECT_EQ(close(o.context), 0u);
        }
        EXPECT_TRUE(logged("\"" + r.full + "\" could not be stored in the TEMP file: ")) << everything_reported();
        EXPECT_FALSE(logged("\"" + r.full + "\" could not be downloaded and is skipped")) << everything_reported();
        EXPECT_EQ(open_count("M"), 0);
        expect_nothing_left_open();
        EXPECT_EQ(host->deassign("M"), 0u);
    }
    fake.unset("FAKE_PSFTP_LOCAL_FULL");
    expect_no_leak();
}

// A failed move to the next file (the finished file will not close, or the
// next one will not reopen) answers the host's status, and so does every
// later read: the data did not end, also when the file that failed was the
// last of the list. The context stays for close, which gives everything
// back (closing a finished file that would not close before).
TEST_F(record_io_test, mget_whose_next_file_cannot_be_reopened_is_released_by_close) {
    struct row {
        const char* path;
        bool close_fails;  // else the reopen fails
    };
    for (const row& r : {row{"(a.txt c.txt a.txt)", false}, row{"(a.txt c.txt)", false},
                         row{"(a.txt c.txt)", true}}) {
        SCOPED_TRACE(std::string(r.path) + (r.close_fails ? " close fails" : " reopen fails"));
        ASSERT_EQ(assign("M", r.path, "mget"), 0u);
        opened o = open("M", qor::open_input);
        ASSERT_EQ(o.status, 0u) << failure_text();
        std::string record;
        EXPECT_EQ(read_one(o.context, &record), 0u);
        EXPECT_EQ(read_one(o.context, &record), 0u);
        EXPECT_EQ(record, "a2");
        const std::string held(o.context->local_path, static_cast<std::size_t>(o.context->local_path_length));
        fake.clear_log();
        (r.close_fails ? host->temps().faults().close_fails : host->temps().faults().open_fails) = true;
        EXPECT_EQ(read_one(o.context, &record), qor_host::engine_status::injected_fault);
        host->temps().faults() = {};
        if (r.close_fails) {
            // (Extra sessions fetch into TEMP files of their own.)
            for (const std::string& command : fake.command_log()) {
                EXPECT_EQ(command.find(held), std::string::npos) << "nothing is fetched over a file the engine holds";
            }
        }
        for (int again = 0; again < 2; ++again) {
            EXPECT_EQ(read_one(o.context, &record), qor_host::engine_status::injected_fault);
        }
        EXPECT_NE(write(o.context, "x"), 0u);  // an input has nothing to write to
        EXPECT_EQ(close(o.context), 0u);
        EXPECT_EQ(open_count("M"), 0);
        expect_nothing_left_open();
        EXPECT_EQ(host->deassign("M"), 0u);
    }
    expect_no_leak();
}

// A stream read goes on from one MGET file to the next as the record reader
// does: the bytes of every delivered file, in pieces of at most LRECL.
TEST_F(record_io_test, mget_in_stream_format_reads_every_file) {
    ASSERT_EQ(assign("M", "(a.txt empty.txt c.txt)", "mget recfm=s nonbyte lrecl=4"), 0u);
    opened o = open("M", qor::open_input);
    ASSERT_EQ(o.status, 0u) << failure_text();
    qor::record_vector* vector = nullptr;
    ASSERT_EQ(slot<qor::make_record_vector_slot>(qor::slot_make_record_vector)(o.context, &vector), 0u);
    ASSERT_NE(vector, nullptr);
    host->adopt_record(o.context, vector);
    std::vector<std::string> pieces;
    status_code ended = 0;
    for (int i = 0; i < 20; ++i) {
        const void* bytes = nullptr;
        std::int32_t length = 0;
        ended = vector->read(o.context, &bytes, &length, nullptr);
        if (ended != 0) break;
        pieces.emplace_back(static_cast<const char*>(bytes), static_cast<std::size_t>(length));
    }
    EXPECT_EQ(pieces, (std::vector<std::string>{"a1\na", "2\n", "c1\n"}));
    EXPECT_EQ(ended, status::end_of_data);
    EXPECT_EQ(close(o.context), 0u);
    host->release_adopted(o.context);
    EXPECT_EQ(host->deassign("M"), 0u);
    expect_no_leak();
}

TEST_F(record_io_test, contexts_without_a_file_answer_without_touching_one) {
    ASSERT_EQ(assign("N", "/home/u/a.txt"), 0u);
    opened o = open("N", 0);
    ASSERT_EQ(o.status, 0u);
    EXPECT_EQ(read_one(o.context, nullptr), status::nothing_open);
    EXPECT_EQ(write(o.context, "x"), status::nothing_open);
    EXPECT_EQ(read_one(nullptr, nullptr), status::nothing_open);
    EXPECT_EQ(write(nullptr, "x"), status::nothing_open);
    EXPECT_EQ(close(o.context), 0u);
    EXPECT_EQ(host->deassign("N"), 0u);

    // A fileref with no path at all: nothing to read, said as the end of data.
    ASSERT_EQ(assign("E", ""), 0u);
    opened empty = open("E", 0);
    ASSERT_EQ(empty.status, 0u) << failure_text();
    EXPECT_EQ(read_one(empty.context, nullptr), status::end_of_data);
    EXPECT_EQ(close(empty.context), 0u);
    EXPECT_EQ(host->deassign("E"), 0u);
    expect_no_leak();
}

TEST_F(record_io_test, a_write_answers_exactly_what_the_file_engine_answers) {
    ASSERT_EQ(assign("W", "/home/u/f.txt", "recfm=f lrecl=4"), 0u);
    opened o = open("W", qor::open_output);
    ASSERT_EQ(o.status, 0u) << failure_text();
    EXPECT_EQ(write(o.context, "abcd"), 0u);
    EXPECT_EQ(write(o.context, "abcdefgh"), qor_host::engine_status::record_too_long);
    EXPECT_EQ(close(o.context), 0u);
    EXPECT_EQ(fake.read_remote("/home/u/f.txt"), "abcd");
    EXPECT_EQ(host->deassign("W"), 0u);
    expect_no_leak();
}

// ---------------------------------------------------------------- stream reads

struct stream_step {
    double variable;      // the NBYTE variable's value before the call (NBYTE cases)
    std::int32_t asked;   // the caller's length
    status_code status;
    std::string bytes;
};

class stream_read_test : public record_io_test {
protected:
    // Opens letters.bin as stream input with LRECL=4 and reads through the
    // record vector's read entry, one step at a time.
    void run(const std::string& open_options, bool nbyte, const std::vector<stream_step>& steps) {
        if (nbyte) host->set_variable("N", 0);
        ASSERT_EQ(assign("S", "/home/u/letters.bin"), 0u);
        opened o = open("S", qor::open_input, open_options);
        ASSERT_EQ(o.status, 0u) << hex_status(o.status) << " " << failure_text();
        qor::record_vector* vector = nullptr;
        ASSERT_EQ(slot<qor::make_record_vector_slot>(qor::slot_make_record_vector)(o.context, &vector), 0u);
        ASSERT_NE(vector, nullptr);
        host->adopt_record(o.context, vector);
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const auto& step = steps[i];
            SCOPED_TRACE(i);
            host->clear_messages();
            if (nbyte) host->set_variable("N", step.variable);
            const void* record = nullptr;
            std::int32_t length = step.asked;
            EXPECT_EQ(vector->read(o.context, &record, &length, nullptr), step.status);
            if (step.status == 0) {
                EXPECT_EQ(std::string(static_cast<const char*>(record), static_cast<std::size_t>(length)),
                          step.bytes);
            }
            EXPECT_EQ(catalog_reported(25), step.status == status::stream_request_too_long);
        }
        EXPECT_EQ(close(o.context), 0u);
        host->release_adopted(o.context);
        EXPECT_EQ(host->deassign("S"), 0u);
        expect_no_leak();
    }
};

TEST_F(stream_read_test, the_nbyte_variable_is_read_at_every_call) {
    run("recfm=s lrecl=4 nbyte=N", true,
        {
            {0, 0, 0, "abcd"},                               // 0 means the record length
            {2, 0, 0, "ef"},
            {4, 99, 0, "ghij"},                              // the variable wins over the caller
            {5, 0, status::stream_request_too_long, ""},     // more than LRECL: nothing read
            {-3, 0, 0, "klmn"},                              // negative means the record length
            {1, 0, 0, "o"},
            {4, 0, 0, "pqrs"},
            {4, 0, 0, "t"},
            {4, 0, status::end_of_data, ""},
        });
}

TEST_F(stream_read_test, without_nbyte_the_caller_says_how_many_bytes) {
    host->settings().offer_variables = false;
    run("recfm=s lrecl=4", false,
        {
            {0, 0, 0, "abcd"},
            {0, -1, 0, "efgh"},
            {0, 3, 0, "ijk"},
            {0, 5, status::stream_request_too_long, ""},
            {0, 4, 0, "lmno"},
            {0, 4, 0, "pqrs"},
            {0, 4, 0, "t"},
            {0, 4, status::end_of_data, ""},
        });
    host->settings().offer_variables = true;
}

}  // namespace
}  // namespace qor_test
