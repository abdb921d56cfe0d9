// A download's progress line through the built `qor`, its standard error on
// a terminal, against the stand-in client: with the remote size known (one
// listing of the file before the get) the line shows the total and the
// percent; without it, as before. A run without a line (standard error not
// a terminal, or -q) sends exactly the commands it always sent. The line's
// text itself, for sizes that change under way, is checked without waiting.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/frontend/upload_estimate.h"
#include "tests/frontend_runner.h"
#include "tests/support/fake_client.h"
#include "tests/support/terminal_capture.h"
#include "tests/support/text_checks.h"

namespace qor_test {
namespace {

// Long enough for the line's first showing after a second, on a busy machine.
constexpr int transfer_pause_ms = 3000;
const std::string remote_bytes(1'500'000, 'x');

struct progress_run {
    qor_run result;
    std::string terminal;  // what reached the terminal (empty without one)
};

class download_progress_test : public ::testing::Test {
protected:
    void SetUp() override {
        fake.write_remote("/d/big.bin", remote_bytes);
        fake.make_remote_link("/d/link.bin", "big.bin");
        fake.delay_transfer(transfer_pause_ms);
    }

    progress_run run(const std::string& client, const std::string& statements, bool on_terminal,
                     std::vector<std::string> arguments = {}) {
        const std::string program = "filename f sftp '/d/big.bin' path='" + client +
                                    "' host=h user=u;\nfilename l sftp '/d/link.bin' path='" + client +
                                    "' host=h user=u;\nfilename d sftp '/d/' dir path='" + client +
                                    "' host=h user=u;\n" + statements;
        qor_invocation invocation;
        invocation.arguments = std::move(arguments);
        invocation.arguments.insert(invocation.arguments.end(), {"--check-leaks", "-e", program});
        invocation.environment = fake.environment();
        terminal_capture terminal;
        progress_run run;
        if (on_terminal) {
            if (!terminal.ready()) {
                ADD_FAILURE() << "no pseudo-terminal";
                return run;
            }
            invocation.descriptors = {{2, terminal.follower()}};
            invocation.while_running = [&terminal](pid_t) {
                terminal.drain();
                return true;
            };
        }
        run.result = run_qor(invocation);
        terminal.drain();
        run.terminal = terminal.text();
        return run;
    }

    // The commands sent, the TEMP file's varying name made "TEMP".
    std::vector<std::string> commands() const {
        std::vector<std::string> lines;
        for (std::string line : fake.command_log()) {
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            const auto temp = line.rfind(" \"");
            if (line.rfind("get ", 0) == 0 && line.find("/qortemp-") != std::string::npos)
                line = line.substr(0, temp) + " \"TEMP\"";
            lines.push_back(line);
        }
        return lines;
    }

    fake_client fake;
};

TEST_F(download_progress_test, a_known_size_shows_total_and_percent_an_unknown_one_bytes_only) {
    const std::string psftp = fake_client::program();
    const std::string sftp = fake.openssh_program();
    const struct {
        const char* title;
        std::string client;
        std::string statement;
        const char* line;                   // on the terminal
        std::vector<std::string> commands;  // sent to the client
    } cases[] = {
        {"psftp, a file", psftp, "read f to '" + fake.scratch() + "/out' recfm=s;",
         "F: downloading: 0 B of 1.5 MB (0%), 0 B/s, ",
         {"cd \"/d\"", "ls \"big.bi[\\n]\"", "get \"big.bin\" \"TEMP\"", "quit"}},
        {"sftp, a file", sftp, "read f to '" + fake.scratch() + "/out' recfm=s;",
         "F: downloading: 0 B of 1.5 MB (0%), 0 B/s, ",
         {"progress", "cd \"/d\"", "pwd", "ls -la \"big.bin\"", "get \"big.bin\" \"TEMP\"", "quit"}},
        {"psftp, a member", psftp, "read d(big.bin) to '" + fake.scratch() + "/out' recfm=s;",
         "D(big.bin): downloading: 0 B of 1.5 MB (0%), 0 B/s, ",
         {"cd \"/d/\"", "ls \"big.bi[\\n]\"", "get \"big.bin\" \"TEMP\"", "quit"}},
        // A link lists as a link: its size is not the file's.
        {"psftp, a link", psftp, "read l to '" + fake.scratch() + "/out' recfm=s;", "L: downloading: 1 s elapsed",
         {"cd \"/d\"", "ls \"link.bi[\\n]\"", "get \"link.bin\" \"TEMP\"", "quit"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        fake.clear_log();
        const auto run = this->run(c.client, c.statement, true);
        EXPECT_EQ(run.result.exit_status, 0) << run.terminal;
        EXPECT_TRUE(contains(run.terminal, "\r\033[K" + std::string(c.line))) << run.terminal;
        EXPECT_FALSE(contains(run.terminal, "%) ")) << run.terminal;
        EXPECT_TRUE(contains(run.terminal, "1500000 bytes")) << run.terminal;
        EXPECT_EQ(commands(), c.commands);
    }
}

TEST_F(download_progress_test, without_a_line_nothing_more_is_sent) {
    const struct {
        const char* title;
        std::string client;
        bool on_terminal;
        std::vector<std::string> arguments;
        std::vector<std::string> commands;
    } cases[] = {
        {"psftp, standard error a pipe", fake_client::program(), false, {},
         {"cd \"/d\"", "get \"big.bin\" \"TEMP\"", "quit"}},
        {"sftp, standard error a pipe", fake.openssh_program(), false, {},
         {"progress", "cd \"/d\"", "pwd", "get \"big.bin\" \"TEMP\"", "quit"}},
        {"psftp, -q on a terminal", fake_client::program(), true, {"-q"},
         {"cd \"/d\"", "get \"big.bin\" \"TEMP\"", "quit"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        fake.clear_log();
        const auto run = this->run(c.client, "read f to '" + fake.scratch() + "/out' recfm=s;", c.on_terminal,
                                   c.arguments);
        EXPECT_EQ(run.result.exit_status, 0) << run.result.err << run.terminal;
        EXPECT_FALSE(contains(run.result.err + run.terminal, "downloading")) << run.result.err << run.terminal;
        EXPECT_EQ(commands(), c.commands);
    }
}

// An MGET input: while the reader is in a file the line names it, with its
// place in the list and its size from the pattern's listing; between two
// files it names the file being fetched. The names come from the module's
// file boundaries: the client gets the commands of a run without a line.
TEST_F(download_progress_test, an_mget_line_names_each_file_with_its_size) {
    fake.write_remote("/d/m1.bin", remote_bytes);
    fake.write_remote("/d/m2.bin", remote_bytes);
    const std::string program = "filename m sftp '/d/m*.bin' mget parallel=0 path='" + fake_client::program() +
                                "' host=h user=u;\nread m to '/dev/fd/3' recfm=s;";
    std::vector<std::vector<std::string>> sent;
    for (const bool on_terminal : {true, false}) {
        SCOPED_TRACE(on_terminal ? "on a terminal" : "standard error a pipe");
        fake.clear_log();
        // The records go into a pipe read only once the line has named the
        // first file, so that the reader stays in it that long (at most 60 s).
        int pipe_ends[2];
        ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
        ::fcntl(pipe_ends[0], F_SETFL, O_NONBLOCK);
        terminal_capture terminal;
        ASSERT_TRUE(terminal.ready());
        qor_invocation invocation;
        invocation.arguments = {"--check-leaks", "-e", program};
        invocation.environment = fake.environment();
        invocation.descriptors = {{3, pipe_ends[1]}};
        if (on_terminal) invocation.descriptors.push_back({2, terminal.follower()});
        std::string piped;
        const auto began = std::chrono::steady_clock::now();
        invocation.while_running = [&](pid_t) {
            terminal.drain();
            const bool named = contains(terminal.text(), "(1 of 2): ");
            if (!on_terminal || named || std::chrono::steady_clock::now() - began > std::chrono::seconds(60)) {
                char chunk[65536];
                for (int i = 0; i < 64; ++i) {
                    const auto n = ::read(pipe_ends[0], chunk, sizeof chunk);
                    if (n <= 0) break;
                    piped.append(chunk, static_cast<std::size_t>(n));
                }
            }
            return true;
        };
        const auto result = run_qor(invocation);
        ::close(pipe_ends[1]);
        char chunk[65536];
        for (int i = 0; i < 1000; ++i) {
            const auto n = ::read(pipe_ends[0], chunk, sizeof chunk);
            if (n <= 0) break;
            piped.append(chunk, static_cast<std::size_t>(n));
        }
        ::close(pipe_ends[0]);
        terminal.drain();
        EXPECT_EQ(result.exit_status, 0) << result.err << terminal.text();
        EXPECT_EQ(piped, remote_bytes + remote_bytes);
        if (on_terminal) {
            for (const char* part : {"\r\033[KM: downloading m1.bin (1 of 2): ", " of 1.5 MB (",
                                     "\r\033[KM: downloading file 2 of 2: "})
                EXPECT_TRUE(contains(terminal.text(), part)) << part << "\n" << terminal.text();
            EXPECT_FALSE(contains(terminal.text(), "(101%")) << terminal.text();
        } else {
            EXPECT_FALSE(contains(result.err, "downloading")) << result.err;
        }
        sent.push_back(commands());
    }
    EXPECT_EQ(sent[0], sent[1]);
}

TEST(download_progress_help, says_what_the_line_shows_and_what_a_failed_member_does) {
    const auto result = run_qor({{"--help"}, {}, "", 60, {}});
    EXPECT_EQ(result.exit_status, 0);
    for (const char* part : {"8.0 MB of 20.0 MB (40%), 2.0 MB/s, about 6 s left", "bytes and rate only",
                             "a member\n                       that fails leaves no file",
                             "count at the end names\n                       the failed ones",
                             "READ f TO DIRECTORY 'dir/'", "a second file of the same",
                             "F: downloading b.csv (2 of 24): 10.0 KB of 40.0 KB (25%)"})
        EXPECT_TRUE(contains(result.out, part)) << part;
}

// ---------------------------------------------------------------- the line's text

TEST(download_line, shows_what_is_known_and_never_more_than_all) {
    constexpr std::int64_t mb = 1'000'000;
    const struct {
        const char* title;
        std::vector<std::pair<double, std::int64_t>> samples;  // seconds, bytes so far
        std::int64_t total;                                    // -1: unknown
        const char* line;
    } cases[] = {
        {"unknown size", {{0, 0}, {4, 8 * mb}}, -1, "F: downloading: 8.0 MB, 2.0 MB/s, 4 s"},
        {"unknown size, nothing yet", {{0, 0}, {2, 0}}, -1, "F: downloading: 2 s elapsed"},
        {"known size", {{0, 0}, {4, 8 * mb}}, 20 * mb,
         "F: downloading: 8.0 MB of 20.0 MB (40%), 2.0 MB/s, about 6 s left, 4 s"},
        {"known size, nothing yet", {{0, 0}, {2, 0}}, 20 * mb, "F: downloading: 0 B of 20.0 MB (0%), 0 B/s, 2 s"},
        {"all of it", {{0, 0}, {4, 20 * mb}}, 20 * mb, "F: downloading: 20.0 MB of 20.0 MB (100%), 5.0 MB/s, 4 s"},
        // The file grew after it was listed: the size known is no total any more.
        {"grown past its size", {{0, 0}, {4, 24 * mb}}, 20 * mb, "F: downloading: 24.0 MB, 6.0 MB/s, 4 s"},
        {"an empty file", {{0, 0}, {2, 0}}, 0, "F: downloading: 0 B of 0 B (100%), 0 B/s, 2 s"},
        {"grown from empty", {{0, 0}, {2, 5}}, 0, "F: downloading: 5 B, 2 B/s, 2 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        qor_front::upload_estimate estimate;
        for (const auto& [seconds, bytes] : c.samples)
            if (c.total >= 0) estimate.observe(seconds, bytes, c.total);
        const auto& last = c.samples.back();
        EXPECT_EQ(qor_front::download_line("F: downloading", last.second, last.first, c.total >= 0 ? &estimate : nullptr),
                  c.line);
    }
}

TEST(download_line, an_upload_read_past_its_size_shows_no_more_than_100_percent) {
    qor_front::upload_estimate estimate;
    estimate.observe(0, 0, 1000);
    estimate.observe(2, 1500, 1000);  // the TEMP file grew under the client
    EXPECT_EQ(qor_front::upload_line("O: uploading", estimate), "O: uploading: 1.5 KB of 1.0 KB (100%), 750 B/s, 2 s");
}

}  // namespace
}  // namespace qor_test
