// Slot 11 against the stand-in client: every open mode, what each leaves
// behind and gives back at close, the download refusals, the explicit MGET
// list, the NBYTE binding and the command bytes of "get".
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "dir/directory_handle.h"
#include "tests/support/stand_in_fixture.h"

namespace qor_test {
namespace {

using qor::status_code;
namespace status = qor::status;

// Every test starts from the remote home /home/u with five files; data.txt, a.txt, b c.txt and
// d.txt end in .txt and .hidden does not, which the listing and MGET cases rely on.
class open_file_test : public stand_in_test {
protected:
    void SetUp() override {
        stand_in_test::SetUp();
        // Relative names, such as those in the MGET list (d.txt a.txt), resolve against this start
        // directory.
        fake.set_start_directory("/home/u");
        fake.write_remote("/home/u/data.txt", "first\nsecond\n");
        fake.write_remote("/home/u/a.txt", "a1\na2\n");
        fake.write_remote("/home/u/b c.txt", "b1\n");
        fake.write_remote("/home/u/d.txt", "d1\n");
        // Only LSA lists .hidden: the ls case expects four names and the lsa case five.
        fake.write_remote("/home/u/.hidden", "h\n");
    }

    // A batch file of psftp commands in the stand-in's scratch space.
    std::string batch_file(const char* commands) {
        const std::string path = fake.scratch() + "/cmds.txt";
        // The ofstream is a temporary, so it is flushed and closed at the end of this statement,
        // and the batch file is complete before its path is returned.
        std::ofstream(path) << commands;
        return path;
    }

    // The local path of the context's TEMP file.
    static std::string local_path(const qor::file_context* context) {
        // local_path is not NUL-terminated, so the string is built from the pointer and
        // local_path_length.
        return std::string(context->local_path, static_cast<std::size_t>(context->local_path_length));
    }
};

// ---------------------------------------------------------------- modes

struct mode_case {
    const char* label;
    const char* path;
    const char* options;        // beyond the client options
    // Either open_input, open_output, both, or 0 for neither; both take the input road, and
    // neither gives nothing to read.
    std::uint32_t flags;
    int count_while_open;       // the record's open_count while the context lives
    int temps_while_open;       // TEMP filerefs assigned while it lives
    int inner_while_open;       // inner files open while it lives
    std::vector<std::string> records;  // what slot 18 hands out
    status_code read_end;       // the status that ends the reading (0: not read)
};

TEST_F(open_file_test, each_mode_leaves_what_it_serves_and_close_gives_everything_back) {
    // In the mget pattern cases, *.txt matches four files (.hidden is not one of them). The open's
    // own TEMP file plus three for extra sessions gives 4; PARALLEL=2 caps the extras at 2, giving
    // 3; PARALLEL=0 leaves only the open's own, giving 1. The list names two files, so it has 2.
    const std::vector<mode_case> cases = {
        {"input", "/home/u/data.txt", "", qor::open_input, 1, 1, 1, {"first", "second"}, status::end_of_data},
        {"input and output take the input road", "/home/u/data.txt", "", qor::open_input | qor::open_output, 1, 1,
         1, {"first", "second"}, status::end_of_data},
        {"output", "/home/w/new.txt", "", qor::open_output, 1, 1, 1, {}, 0},
        {"neither", "/home/u/data.txt", "", 0, 1, 0, 0, {}, status::nothing_open},
        {"ls", "/home/u/x", "ls", qor::open_input, 0, 1, 0, {"a.txt", "b c.txt", "d.txt", "data.txt"},
         status::end_of_data},
        {"lsa", "/home/u/x", "lsa", qor::open_input, 0, 1, 0,
         {".hidden", "a.txt", "b c.txt", "d.txt", "data.txt"}, status::end_of_data},
        // MGET: the open's TEMP file and one for each extra session, which
        // is one fewer than the files (the open's own fetches the first),
        // at most PARALLEL.
        {"mget pattern", "/home/u/*.txt", "mget", qor::open_input, 1, 4, 1, {"a1", "a2", "b1", "d1", "first", "second"},
         status::end_of_data},
        {"mget pattern, two extra sessions", "/home/u/*.txt", "mget parallel=2", qor::open_input, 1, 3, 1,
         {"a1", "a2", "b1", "d1", "first", "second"}, status::end_of_data},
        {"mget pattern, one session", "/home/u/*.txt", "mget parallel=0", qor::open_input, 1, 1, 1,
         {"a1", "a2", "b1", "d1", "first", "second"}, status::end_of_data},
        {"mget list", "(d.txt a.txt)", "mget", qor::open_input, 1, 2, 1, {"d1", "a1", "a2"}, status::end_of_data},
    };
    // /home/w is created so the output case writes into an existing directory outside the start
    // directory.
    fake.make_remote_directory("/home/w");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(assign("F", c.path, c.options), 0u);
        opened o = open("F", c.flags);
        ASSERT_EQ(o.status, 0u) << hex_status(o.status) << " " << failure_text();
        ASSERT_NE(o.context, nullptr);
        // LS and LSA opens leave the fileref's open count at 0; every other mode, including
        // neither, raises it to 1.
        EXPECT_EQ(open_count("F"), c.count_while_open);
        EXPECT_EQ(host->temps().assigned(), c.temps_while_open);
        // Neither and the listing modes hold no inner file open; all the other modes hold exactly
        // one.
        EXPECT_EQ(host->temps().open_files(), c.inner_while_open);

        // A read_end of 0 marks the output case, which is not read; the neither case is read and
        // ends at once with nothing_open.
        if (c.read_end != 0) {
            const read_result read = read_records(o.context);
            // A pattern yields records in name order, starting with a.txt's a1 and a2; an explicit
            // list keeps its own order, so d.txt's d1 comes before a.txt's lines.
            EXPECT_EQ(read.records, c.records);
            EXPECT_EQ(read.status, c.read_end) << hex_status(read.status);
        }

        // Only an output open uploads: one that also reads took the input road.
        fake.clear_log();
        EXPECT_EQ(close(o.context), 0u) << failure_text();
        int puts = 0;
        // rfind(prefix, 0) == 0 is a starts-with test, so only commands beginning with put are
        // counted.
        for (const auto& command : fake.command_log()) puts += command.rfind("put ", 0) == 0 ? 1 : 0;
        EXPECT_EQ(puts, c.flags == qor::open_output ? 1 : 0);
        // After close the count is back to 0, and no context, TEMP file or inner file is left
        // open, whatever the mode.
        EXPECT_EQ(open_count("F"), 0);
        expect_nothing_left_open();
        EXPECT_EQ(host->deassign("F"), 0u);
    }
    // Once every fileref has been deassigned, no client is still running.
    EXPECT_EQ(host->kernel().running_clients(), 0);
    expect_no_leak();
}

TEST_F(open_file_test, an_output_open_transfers_nothing_until_close_and_an_input_close_sends_nothing) {
    ASSERT_EQ(assign("OUT", "/home/u/new.txt"), 0u);
    opened o = open("OUT", qor::open_output);
    ASSERT_EQ(o.status, 0u) << failure_text();
    // Opening for output sends no transfer command; the upload waits until close.
    EXPECT_TRUE(commands_after_cd().empty());
    EXPECT_EQ(write(o.context, "line"), 0u);
    EXPECT_EQ(close(o.context), 0u) << failure_text();
    // The written record reaches the remote file with a line feed added.
    EXPECT_EQ(fake.read_remote("/home/u/new.txt"), "line\n");

    fake.clear_log();
    ASSERT_EQ(assign("IN", "/home/u/data.txt"), 0u);
    opened in = open("IN", qor::open_input);
    ASSERT_EQ(in.status, 0u) << failure_text();
    // This is the log size after the input open; the same size after close proves that close sent
    // nothing.
    const auto after_open = fake.command_log().size();
    EXPECT_EQ(close(in.context), 0u);
    EXPECT_EQ(fake.command_log().size(), after_open);
    EXPECT_EQ(host->deassign("OUT"), 0u);
    EXPECT_EQ(host->deassign("IN"), 0u);
    expect_no_leak();
}

TEST_F(open_file_test, a_second_open_reuses_the_running_client) {
    ASSERT_EQ(assign("F", "/home/u/data.txt"), 0u);
    // Input, output, then input on one fileref: all three opens must be served by the client the
    // first one launched.
    for (std::uint32_t flags : {qor::open_input, qor::open_output, qor::open_input}) {
        opened o = open("F", flags);
        ASSERT_EQ(o.status, 0u) << failure_text();
        if (flags == qor::open_output) {
            EXPECT_EQ(write(o.context, "again"), 0u);
        }
        EXPECT_EQ(close(o.context), 0u);
    }
    // There is one launch for all three opens, and since each close returns the count, it ends at
    // 0.
    EXPECT_EQ(host->kernel().launches(), 1);
    EXPECT_EQ(open_count("F"), 0);
    EXPECT_EQ(host->deassign("F"), 0u);
    expect_no_leak();
}

// A batch open launches the client with the batch file and makes no
// transfer; the next open launches again; the count stays balanced.
TEST_F(open_file_test, a_batch_open_runs_the_batch_each_time_and_keeps_the_count_balanced) {
    const std::string batch = batch_file("ls\n");
    ASSERT_EQ(assign("B", "/home/u/data.txt", "batchfile='" + batch + "'"), 0u);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        opened o = open("B", qor::open_input);
        ASSERT_EQ(o.status, 0u) << failure_text();
        // A batch open does not count and takes no TEMP file, so both stay at zero while it is
        // open.
        EXPECT_EQ(open_count("B"), 0);
        EXPECT_EQ(host->temps().assigned(), 0);
        const void* record = nullptr;
        std::int32_t length = 0;
        // A batch open serves neither reads nor writes: both answer nothing_open.
        EXPECT_EQ(slot<qor::read_record_slot>(qor::slot_read_record)(o.context, &record, &length, nullptr),
                  status::nothing_open);
        EXPECT_EQ(write(o.context, "x"), status::nothing_open);
        // Round 0 ends with close and round 1 with close_plain, showing that both close paths
        // leave the count at 0.
        EXPECT_EQ(round == 0 ? close(o.context) : close_plain(o.context), 0u);
        EXPECT_EQ(open_count("B"), 0);
    }
    // Each batch open launched the client anew: two rounds, two launches.
    EXPECT_EQ(host->kernel().launches(), 2);
    EXPECT_EQ(host->deassign("B"), 0u);
    EXPECT_EQ(host->kernel().running_clients(), 0);
    expect_no_leak();
}

// The batch bit decides the open, the read and the close alike, wherever it
// was given: on the assignment, on the open (BATCHFILE, or "-b" in OPTIONS),
// and not when the open's own OPTIONS replace an assignment's "-b". A batch
// open makes no transfer and never counts; an output one uploads nothing.
TEST_F(open_file_test, the_batch_bit_given_anywhere_makes_a_batch_open) {
    const std::string batch = batch_file("pwd\n");
    struct row {
        const char* label;
        std::string assigned;
        std::string open_options;
        std::uint32_t flags;
        bool batch;
    };
    // Only the last row is not a batch open: the open's OPTIONS='-v' replace the assignment's -b,
    // so the plain client runs.
    const std::vector<row> rows = {
        {"BATCHFILE on the assignment, input", "batchfile='" + batch + "'", "", qor::open_input, true},
        {"BATCHFILE on the assignment, output", "batchfile='" + batch + "'", "", qor::open_output, true},
        {"BATCHFILE on the open", "", "batchfile='" + batch + "'", qor::open_input, true},
        {"-b in the open's OPTIONS", "", "options='-b " + batch + "'", qor::open_input, true},
        {"-b in the open's OPTIONS, output", "", "options='-b " + batch + "'", qor::open_output, true},
        {"-b in the open's OPTIONS, with DEBUG", "", "debug options='-b " + batch + "'", qor::open_input, true},
        {"the open's OPTIONS replace the assignment's -b", "options='-b " + batch + "'", "options='-v'",
         qor::open_input, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        // Each row runs twice: once as the fileref's first use, and once after an earlier open has
        // already started a client.
        for (int started_before = 0; started_before < 2; ++started_before) {
            SCOPED_TRACE(started_before ? "client started by an earlier open" : "first use");
            ASSERT_EQ(assign("B", "/home/u/data.txt", r.assigned), 0u);
            if (started_before) {
                // Flags 0 open nothing to read or write; this open only starts the client with -v
                // and is closed at once.
                opened earlier = open("B", 0, "options='-v'");
                ASSERT_EQ(earlier.status, 0u) << failure_text();
                EXPECT_EQ(close(earlier.context), 0u);
            }
            fake.clear_log();
            const int launches = host->kernel().launches();
            opened o = open("B", r.flags, r.open_options);
            ASSERT_EQ(o.status, 0u) << failure_text();
            const auto launch_log = fake.launch_log();
            ASSERT_FALSE(launch_log.empty());
            // A batch run needs a new launch whose command line holds -b and the batch path; a
            // reused client, or a launch without them, counts as no batch.
            const bool ran_batch =
                host->kernel().launches() > launches && launch_log.back().find(" -b " + batch) != std::string::npos;
            EXPECT_EQ(ran_batch, r.batch) << launch_log.back();
            // Only input rows are read; output rows keep an empty read_result.
            const read_result read = r.flags == qor::open_input ? read_records(o.context) : read_result{};
            if (r.batch) {
                EXPECT_EQ(open_count("B"), 0);
                EXPECT_EQ(host->temps().assigned(), 0);
                EXPECT_TRUE(read.records.empty());
                EXPECT_EQ(write(o.context, "x"), status::nothing_open);
            } else {
                EXPECT_EQ(read.records, (std::vector<std::string>{"first", "second"}));
            }
            EXPECT_EQ(close(o.context), 0u) << failure_text();
            for (const auto& command : fake.command_log()) {
                // A batch open must send no get and a plain open no put; the next line holds every
                // row to no put, so a batch output open uploads nothing.
                EXPECT_NE(command.rfind(r.batch ? "get " : "put ", 0), 0u) << command;
                EXPECT_NE(command.rfind("put ", 0), 0u) << command;
            }
            EXPECT_EQ(open_count("B"), 0);
            expect_nothing_left_open();
            EXPECT_EQ(host->deassign("B"), 0u);
        }
    }
    EXPECT_EQ(host->kernel().running_clients(), 0);
    expect_no_leak();
}

// A batch run would end the client that serves another open of the fileref
// (here an upload still to come): it is refused, and the other open is
// unharmed.
TEST_F(open_file_test, a_batch_open_beside_another_open_is_refused) {
    const std::string batch = batch_file("pwd\n");
    ASSERT_EQ(assign("B", "/home/u/out.txt"), 0u);
    // The output open keeps the fileref's client in use until its close uploads kept.
    opened out = open("B", qor::open_output);
    ASSERT_EQ(out.status, 0u) << failure_text();
    EXPECT_EQ(write(out.context, "kept"), 0u);
    // The batch open on the same fileref arrives while the output open's upload is still pending.
    opened batch_open = open("B", qor::open_input, "batchfile='" + batch + "'");
    EXPECT_EQ(batch_open.status, status::cannot_serve);
    EXPECT_EQ(batch_open.context, nullptr);
    EXPECT_TRUE(logged("a batch run needs a client of its own"));
    // The refused open neither adds to the count nor takes away the output open's count.
    EXPECT_EQ(open_count("B"), 1);
    EXPECT_EQ(close(out.context), 0u) << failure_text();
    EXPECT_EQ(fake.read_remote("/home/u/out.txt"), "kept\n");
    // The batch open was refused before any launch, so the only launch is the output open's.
    EXPECT_EQ(host->kernel().launches(), 1);
    EXPECT_EQ(host->deassign("B"), 0u);
    expect_no_leak();
}

// Opens that do not raise the count (LS, LSA, batch) do not lower it at
// close either, while another open of the fileref holds it.
TEST_F(open_file_test, closing_an_uncounted_open_leaves_the_count_of_another) {
    const std::string batch = batch_file("pwd\n");
    struct row {
        const char* label;
        std::string path;
        std::string options;
        bool directory;  // the counted open is a directory handle
    };
    const std::vector<row> rows = {
        {"ls", "/home/u/x", "ls", false},
        {"lsa", "/home/u/x", "lsa", false},
        {"batch", "/home/u", "dir batchfile='" + batch + "'", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        ASSERT_EQ(assign("C", r.path, r.options), 0u);
        opened holder;
        qor::directory_handle* handle = nullptr;
        name8 fileref("C");
        if (r.directory) {
            ASSERT_EQ(slot<qor::open_directory_slot>(qor::slot_open_directory)(&handle, fileref.bytes,
                                                                               host->allocator()),
                      0u);
        } else {
            // An open with flags 0 counts and has nothing to read, which is enough to hold the
            // count at 1.
            holder = open("C", 0);
            ASSERT_EQ(holder.status, 0u) << failure_text();
        }
        EXPECT_EQ(open_count("C"), 1);
        // The first pass closes with close and the second with close_plain; neither may lower the
        // holder's count.
        for (int plain = 0; plain < 2; ++plain) {
            // With LS, LSA or BATCHFILE on the assignment, this input open is one that never
            // counts.
            opened uncounted = open("C", qor::open_input);
            ASSERT_EQ(uncounted.status, 0u) << failure_text();
            EXPECT_EQ(open_count("C"), 1);
            EXPECT_EQ(plain ? close_plain(uncounted.context) : close(uncounted.context), 0u);
            EXPECT_EQ(open_count("C"), 1);
        }
        if (r.directory) {
            EXPECT_EQ(slot<qor::close_directory_slot>(qor::slot_close_directory)(handle), 0u);
        } else {
            EXPECT_EQ(close(holder.context), 0u);
        }
        // Only the holder's close brings the count down to 0.
        EXPECT_EQ(open_count("C"), 0);
        EXPECT_EQ(host->deassign("C"), 0u);
    }
    expect_no_leak();
}

// ---------------------------------------------------------------- refusals

struct refusal_case {
    const char* label;
    const char* path;
    std::function<void(fake_client&)> arrange;
    const char* client_words;  // the client's reason, shown to the user as printed
};

// Whatever the client says about a download that did not happen, the open
// fails and nothing of it stays: no context, no TEMP fileref, no count.
TEST_F(open_file_test, a_refused_download_is_never_read_as_data) {
    // The first three refusals come from how the client handles the file itself; the last three
    // are canned replies to get, each printing a refusal before the prompt.
    const std::vector<refusal_case> cases = {
        {"missing file", "/home/u/missing.txt", [](fake_client&) {}, "open for read: no such file or directory"},
        {"permission denied", "/home/u/secret.txt",
         [](fake_client& f) {
             f.write_remote("/home/u/secret.txt", "s\n");
             f.deny_remote("/home/u/secret.txt");
         },
         "open for read: permission denied"},
        {"a directory", "/home/u/sub", [](fake_client& f) { f.make_remote_directory("/home/u/sub"); },
         "error while reading: failure"},
        {"cannot download", "/home/u/data.txt",
         [](fake_client& f) { f.canned("get", "Cannot download data.txt: quota\r\npsftp> ", 1); },
         "Cannot download data.txt: quota"},
        {"unable to open local", "/home/u/data.txt",
         [](fake_client& f) { f.canned("get", "local: unable to open /x/y\r\npsftp> ", 1); },
         "local: unable to open /x/y"},
        {"error while reading, reason in odd case", "/home/u/data.txt",
         [](fake_client& f) {
             f.canned("get", "remote:/home/u/data.txt => local:/x\r\nError While Reading: Failure\r\npsftp> ", 1);
         },
         "Error While Reading: Failure"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A client of its own per case, so that a canned reply answers only here.
        fake_client own;
        start_own_client(own);
        own.write_remote("/home/u/data.txt", "first\nsecond\n");
        c.arrange(own);
        own.apply(host->kernel());
        ASSERT_EQ(host->assign("F", c.path,
                               client_options()),
                  0u);
        opened o = open("F", qor::open_input);
        EXPECT_EQ(o.status, status::failed);
        EXPECT_EQ(o.context, nullptr);
        // The failure names the file: for /home/u/missing.txt, the part after the last slash is
        // missing.txt.
        const std::string name = std::string(c.path).substr(std::string(c.path).rfind('/') + 1);
        EXPECT_NE(failure_text().find(name), std::string::npos) << failure_text();
        // The client's words are logged exactly as printed, including odd case such as Error While
        // Reading.
        EXPECT_TRUE(logged(c.client_words)) << c.client_words;
        // Messages are cleared so the next case's logged check cannot match text left over from
        // this case.
        host->clear_messages();
        EXPECT_EQ(open_count("F"), 0);
        expect_nothing_left_open();
        EXPECT_EQ(host->deassign("F"), 0u);
    }
    expect_no_leak();
}

// Refusal texts count where the client prints them, not inside names.
TEST_F(open_file_test, names_that_hold_refusal_words_are_downloaded) {
    // Each name contains the words of a refusal, yet the file must still be read, because only a
    // refusal the client prints counts.
    for (const char* name_text : {"failures.txt", "no such file or directory.txt", "permission denied.csv"}) {
        const std::string name = name_text;
        SCOPED_TRACE(name);
        fake.write_remote("/home/u/" + name, "ok\n");
        ASSERT_EQ(assign("F", "/home/u/" + name), 0u);
        opened o = open("F", qor::open_input);
        ASSERT_EQ(o.status, 0u) << failure_text();
        EXPECT_EQ(read_records(o.context).records, std::vector<std::string>{"ok"});
        EXPECT_EQ(close(o.context), 0u);
        EXPECT_EQ(host->deassign("F"), 0u);
    }
    expect_no_leak();
}

TEST_F(open_file_test, an_output_open_of_a_listing_fileref_is_refused_before_anything_starts) {
    // LS, LSA and MGET filerefs only produce records, so an output open of any of them is refused
    // with cannot_serve.
    for (const char* mode : {"ls", "lsa", "mget"}) {
        SCOPED_TRACE(mode);
        host->clear_messages();
        ASSERT_EQ(assign("L", "/home/u/*.txt", mode), 0u);
        opened o = open("L", qor::open_output);
        EXPECT_EQ(o.status, status::cannot_serve);
        EXPECT_EQ(o.context, nullptr);
        EXPECT_TRUE(logged("cannot be opened for output"));
        EXPECT_EQ(host->deassign("L"), 0u);
    }
    // None of the three refused opens launched a client.
    EXPECT_EQ(host->kernel().launches(), 0);
    expect_nothing_left_open();
    expect_no_leak();
}

// A failure names what the user wrote, never an empty text ("failed for
// ."): a path that ends in "/" has no file name (and is refused before an
// empty name, which the client reads as a file called '"', is sent), and an
// MGET list without CD has no directory.
TEST_F(open_file_test, a_failure_never_names_an_empty_file) {
    struct row {
        const char* label;
        std::string path;
        std::string options;
        std::uint32_t flags;
    };
    // Two rows name a path ending in /, which has no file name; the third is an MGET list whose
    // names are both refused and which has no CD to name a directory.
    const std::vector<row> rows = {
        {"input of a path ending in /", "/home/u/", "", qor::open_input},
        {"output to a path ending in /", "/home/u/", "", qor::open_output},
        {"an MGET list of refused names without CD", "(missing.txt gone.txt)", "mget", qor::open_input},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        host->clear_messages();
        fake.clear_log();
        ASSERT_EQ(assign("F", r.path, r.options), 0u);
        opened o = open("F", r.flags);
        status_code result = o.status;
        // An output open may succeed and then fail at close, where the upload happens; only an
        // output open may get that far, and then close must fail.
        if (o.status == 0) {
            EXPECT_EQ(r.flags, qor::open_output);
            result = close(o.context);
        }
        EXPECT_EQ(result, status::failed);
        // The failure text holds the path exactly as the user wrote it.
        EXPECT_NE(failure_text().find(r.path), std::string::npos) << failure_text();
        EXPECT_EQ(everything_reported().find("for ."), std::string::npos) << everything_reported();
        // No command may hold two quotes in a row, so no empty quoted name was sent.
        for (const auto& command : fake.command_log()) EXPECT_EQ(command.find("\"\""), std::string::npos) << command;
        expect_nothing_left_open();
        EXPECT_EQ(host->deassign("F"), 0u);
    }
    expect_no_leak();
}

// ---------------------------------------------------------------- get bytes

TEST_F(open_file_test, get_quotes_names_with_blanks_quotes_and_a_leading_dash) {
    struct name_case {
        std::string name;
        std::string quoted;  // how it stands in the command
        bool option_end;     // "--" before the names
    };
    // Every name goes in double quotes and an inner quote is doubled, so say "hi".txt stands as
    // "say ""hi"".txt"; a leading dash adds -- before the names; an apostrophe needs nothing.
    const std::vector<name_case> cases = {
        {"plain.txt", "\"plain.txt\"", false},
        {"my file.txt", "\"my file.txt\"", false},
        {"say \"hi\".txt", "\"say \"\"hi\"\".txt\"", false},
        {"-dash.txt", "\"-dash.txt\"", true},
        {"it's.txt", "\"it's.txt\"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.write_remote("/home/u/" + c.name, c.name + "\n");
        ASSERT_EQ(assign("F", "/home/u/" + c.name), 0u);
        fake.clear_log();
        opened o = open("F", qor::open_input);
        ASSERT_EQ(o.status, 0u) << failure_text();
        // The full command is get, an optional --, the quoted remote name, the TEMP file's local
        // path in quotes, and a CR LF ending.
        const std::string expected =
            std::string("get ") + (c.option_end ? "-- " : "") + c.quoted + " \"" + local_path(o.context) + "\"\r\n";
        // The get is the only command sent after the cd.
        EXPECT_EQ(commands_after_cd(), std::vector<std::string>{expected});
        EXPECT_EQ(read_records(o.context).records, std::vector<std::string>{c.name});
        EXPECT_EQ(close(o.context), 0u);
        EXPECT_EQ(host->deassign("F"), 0u);
    }
    expect_no_leak();
}

TEST_F(open_file_test, a_get_that_does_not_fit_its_buffer_is_refused_and_nothing_is_sent) {
    // A 4100-byte name makes the get command too long for its buffer, so the open fails before
    // anything is sent.
    const std::string name(4100, 'n');
    ASSERT_EQ(assign("F", "/home/u/" + name), 0u);
    opened o = open("F", qor::open_input);
    EXPECT_EQ(o.status, status::failed);
    EXPECT_EQ(o.context, nullptr);
    EXPECT_FALSE(failure_text().empty());
    EXPECT_TRUE(commands_after_cd().empty());
    expect_nothing_left_open();
    EXPECT_EQ(host->deassign("F"), 0u);
    expect_no_leak();
}

// ---------------------------------------------------------------- MGET lists

struct list_case {
    const char* label;
    std::string path;
    status_code open_status;
    std::vector<std::string> gets;     // remote names fetched, in order, while reading it all
    std::vector<std::string> records;
};

TEST_F(open_file_test, explicit_mget_lists) {
    const std::string too_long(600, 'x');
    // Names may be quoted with either quote, and a doubled quote inside is one quote, so
    // 'it''s.txt' is it's.txt. A name the client refuses is skipped and the next one read. Bad
    // syntax gives bad_mget_list before any get; an empty list or a 600-byte name gives failed.
    const std::vector<list_case> cases = {
        {"bare and quoted names", "(a.txt 'b c.txt' d.txt)", 0, {"a.txt", "b c.txt", "d.txt"},
         {"a1", "a2", "b1", "d1"}},
        {"double quotes and extra blanks", "(  \"b c.txt\"   a.txt )", 0, {"b c.txt", "a.txt"}, {"b1", "a1", "a2"}},
        {"a closing parenthesis right after a quote", "('d.txt')", 0, {"d.txt"}, {"d1"}},
        {"a closing parenthesis right after a second quote", "(\"b c.txt\" 'd.txt')", 0, {"b c.txt", "d.txt"},
         {"b1", "d1"}},
        {"a doubled quote in a quoted name is one quote", "('it''s.txt' \"say \"\"hi\"\".txt\")", 0,
         {"it's.txt", "say \"\"hi\"\".txt"}, {"i1", "s1"}},
        {"a name the client refuses is passed, the next one read", "(missing.txt a.txt)", 0,
         {"missing.txt", "a.txt"}, {"a1", "a2"}},
        {"empty list", "()", status::failed, {}, {}},
        {"unclosed quote", "('a.txt", status::bad_mget_list, {}, {}},
        {"a name glued to a closing quote", "('a.txt'c.txt d.txt)", status::bad_mget_list, {}, {}},
        {"a quote glued to a closing quote", "('a.txt'\"d.txt\")", status::bad_mget_list, {}, {}},
        {"empty quoted name", "('' a.txt)", status::bad_mget_list, {}, {}},
        {"a name longer than an entry holds", "(" + too_long + ")", status::failed, {}, {}},
    };
    // These two files exist only for the doubled-quote case.
    fake.write_remote("/home/u/it's.txt", "i1\n");
    fake.write_remote("/home/u/say \"hi\".txt", "s1\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        host->clear_messages();
        ASSERT_EQ(assign("M", c.path, "mget"), 0u);
        fake.clear_log();
        opened o = open("M", qor::open_input);
        ASSERT_EQ(o.status, c.open_status) << hex_status(o.status) << " " << failure_text();
        if (o.status == 0) {
            const read_result read = read_records(o.context);
            EXPECT_EQ(read.records, c.records);
            EXPECT_EQ(read.status, status::end_of_data);
            EXPECT_EQ(close(o.context), 0u);
        } else {
            EXPECT_EQ(o.context, nullptr);
            // A failed open must leave a failure text; this check applies only when the expected
            // status is failed.
            EXPECT_FALSE(failure_text().empty() && c.open_status == status::failed);
            if (c.open_status == status::bad_mget_list) {
                EXPECT_TRUE(logged("The MGET list")) << everything_reported();
            }
        }
        std::vector<std::string> gets;
        for (const auto& command : fake.command_log()) {
            // Only get commands with a quoted name are collected; every other command is skipped.
            if (command.rfind("get \"", 0) != 0) continue;
            const auto end = command.find("\" \"");
            // The name lies between the five characters get and a quote and the first
            // quote-blank-quote, so get "a.txt" "/tmp/t" gives a.txt; get's own quoting is kept,
            // which is why the expected say name shows its quotes doubled.
            gets.push_back(command.substr(5, end - 5));
        }
        EXPECT_EQ(gets, c.gets);
        expect_nothing_left_open();
        EXPECT_EQ(open_count("M"), 0);
        EXPECT_EQ(host->deassign("M"), 0u);
    }
    expect_no_leak();
}

TEST_F(open_file_test, an_mget_whose_every_file_is_refused_fails_the_open) {
    // locked.txt exists but is denied and missing.txt does not exist, so every file in the list is
    // refused.
    fake.write_remote("/home/u/locked.txt", "l\n");
    fake.deny_remote("/home/u/locked.txt");
    ASSERT_EQ(assign("M", "(missing.txt locked.txt)", "mget"), 0u);
    opened o = open("M", qor::open_input);
    EXPECT_EQ(o.status, status::failed);
    EXPECT_EQ(o.context, nullptr);
    // Both refused names are logged, not only the first.
    EXPECT_TRUE(logged("missing.txt"));
    EXPECT_TRUE(logged("locked.txt"));
    expect_nothing_left_open();
    EXPECT_EQ(host->deassign("M"), 0u);
    expect_no_leak();
}

// ---------------------------------------------------------------- NBYTE

struct nbyte_case {
    const char* label;
    std::string open_options;
    bool host_offers_variables;
    status_code expected;
};

TEST_F(open_file_test, stream_input_binds_its_nbyte_variable_when_the_host_offers_variables) {
    // N exists with the value 3, so the case naming NBYTE=N has a variable to bind.
    host->set_variable("N", 3);
    // Only stream input with no NBYTE name, on a host that offers variables, is refused; NONBYTE,
    // a named variable, a host offering no variables, or a non-stream format all open.
    const std::vector<nbyte_case> cases = {
        {"no name, byte mode, variables offered", "recfm=s", true, status::cannot_serve},
        {"no name, byte mode, no variables", "recfm=s", false, 0},
        {"no name, NONBYTE", "recfm=s nonbyte", true, 0},
        {"a name", "recfm=s nbyte=N", true, 0},
        {"not stream", "recfm=v", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        host->clear_messages();
        host->settings().offer_variables = c.host_offers_variables;
        ASSERT_EQ(assign("S", "/home/u/data.txt"), 0u);
        opened o = open("S", qor::open_input, c.open_options);
        EXPECT_EQ(o.status, c.expected) << hex_status(o.status);
        // Catalog message 92 is reported exactly when the open is refused with cannot_serve.
        EXPECT_EQ(catalog_reported(92), c.expected == status::cannot_serve);
        if (o.status == 0) {
            EXPECT_EQ(close(o.context), 0u);
        }
        expect_nothing_left_open();
        EXPECT_EQ(open_count("S"), 0);
        EXPECT_EQ(host->deassign("S"), 0u);
    }
    // offer_variables is left true for whatever follows.
    host->settings().offer_variables = true;
    expect_no_leak();
}

// An open that fails after its TEMP file was opened closes that file
// again; one that will not close is said in a WARNING beside the open's own
// failure, which is what the open returns.
TEST_F(open_file_test, a_failed_open_says_when_its_temp_file_will_not_close) {
    host->settings().offer_variables = true;
    for (const bool close_fails : {false, true}) {
        SCOPED_TRACE(close_fails ? "the close fails" : "the close works");
        host->clear_messages();
        ASSERT_EQ(assign("S", "/home/u/data.txt"), 0u);
        host->temps().faults().close_fails = close_fails;
        opened o = open("S", qor::open_input, "recfm=s");  // no NBYTE name: refused after the inner open
        // Faults are cleared right after the open, so the deassign below runs without them.
        host->temps().faults() = {};
        EXPECT_EQ(o.status, status::cannot_serve);
        EXPECT_EQ(logged("The TEMP file of the failed open could not be closed"), close_fails);
        // When the close fails, the TEMP file stays open, leaving one inner file.
        EXPECT_EQ(host->temps().open_files(), close_fails ? 1 : 0);
        EXPECT_EQ(open_count("S"), 0);
        EXPECT_EQ(host->deassign("S"), 0u);
    }
    expect_no_leak();
}

// ---------------------------------------------------------------- failures

// Every allocation of an input open (open-time options included), failed in
// turn: the open fails cleanly and leaves nothing behind.
TEST_F(open_file_test, an_input_open_that_runs_out_of_memory_leaves_nothing_behind) {
    ASSERT_EQ(assign("F", "/home/u/data.txt"), 0u);
    opened first = open("F", 0);  // the client is started once, outside the sweep
    ASSERT_EQ(first.status, 0u);
    ASSERT_EQ(close(first.context), 0u);
    // The baseline is taken once the client is running, so its memory is not counted in the
    // sweep's leak checks.
    take_baseline();

    auto open_with_nth_failure = [&](std::int64_t nth) {
        opened o;
        o.request.open_flags = qor::open_input;
        // Options are parsed before failure injection starts, so only allocations made by the open
        // itself can fail.
        EXPECT_EQ(host->parse_options("lrecl=80 options='-v'", qor::call_allows_nbyte, &o.request.options), 0u);
        // Allocations before the open; made is how many the open itself performed.
        const auto before = host->allocations();
        host->fail_allocation(nth);
        name8 fileref("F");
        // The open slot is called directly with the request built above.
        o.status = slot<qor::open_file_slot>(qor::slot_open_file)(&o.context, fileref.bytes, host->allocator(),
                                                                   &o.request);
        host->fail_allocation(0);
        const auto made = host->allocations() - before;
        if (o.status == 0) {
            // An open that succeeds despite the injected failure must still read both records of
            // data.txt.
            EXPECT_EQ(read_records(o.context).records.size(), 2u);
            EXPECT_EQ(close(o.context), 0u);
        } else {
            EXPECT_EQ(o.context, nullptr);
        }
        return std::make_pair(o.status, made);
    };
    // An nth of 0 fails nothing, so this first call counts the allocations of a complete open.
    const auto [status, count] = open_with_nth_failure(0);
    ASSERT_EQ(status, 0u);
    // Requiring more than 3 and fewer than 200 allocations keeps the sweep meaningful and bounded.
    ASSERT_GT(count, 3);
    ASSERT_LT(count, 200);
    // Each allocation from the first to the count-th fails in turn; after each, nothing is left
    // open, the count is 0 and no memory leaks.
    for (std::int64_t nth = 1; nth <= count; ++nth) {
        SCOPED_TRACE(nth);
        open_with_nth_failure(nth);
        expect_nothing_left_open();
        EXPECT_EQ(open_count("F"), 0);
        expect_no_leak();
    }
    EXPECT_EQ(host->deassign("F"), 0u);
}

TEST_F(open_file_test, a_failing_temp_service_fails_the_open_and_leaves_nothing_behind) {
    ASSERT_EQ(assign("F", "/home/u/data.txt"), 0u);
    // Fault 0 fails the TEMP assign, 1 the path lookup and 2 the TEMP file's open; each is tried
    // with both input and output.
    for (int fault = 0; fault < 3; ++fault) {
        SCOPED_TRACE(fault);
        auto& faults = host->temps().faults();
        faults = {};
        if (fault == 0) faults.assign_fails = true;
        if (fault == 1) faults.path_fails = true;
        if (fault == 2) faults.open_fails = true;
        for (std::uint32_t flags : {qor::open_input, qor::open_output}) {
            opened o = open("F", flags);
            EXPECT_NE(o.status, 0u);
            EXPECT_EQ(o.context, nullptr);
            expect_nothing_left_open();
            EXPECT_EQ(open_count("F"), 0);
        }
    }
    // The faults are cleared so the deassign runs without them.
    host->temps().faults() = {};
    EXPECT_EQ(host->deassign("F"), 0u);
    expect_no_leak();
}

}  // namespace
}  // namespace qor_test
