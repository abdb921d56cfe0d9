// READ f TO DIRECTORY 'out/' for an MGET fileref, through the built `qor`
// against the stand-in client in both dialects: each file of the input to a
// local file of its own under the last part of its remote name, with the
// skips of an MGET read, an empty file kept empty, nothing of a file that
// failed, a second file of the same last name refused, the same local tree
// whether extra sessions fetch ahead or not, and the same commands to the
// client as a READ of the input TO one file.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/frontend/mget_directory_output.h"
#include "tests/frontend_runner.h"
#include "tests/support/fake_client.h"
#include "tests/support/file_bytes.h"
#include "tests/support/text_checks.h"

namespace qor_test {
namespace {

namespace fs = std::filesystem;

using tree = std::map<std::string, std::string>;  // local name -> bytes

struct dialect_case {
    const char* label;
    bool openssh;
};
const dialect_case dialects[] = {{"psftp", false}, {"sftp", true}};

class mget_directory_test : public ::testing::Test {
protected:
    void SetUp() override {
        fake.write_remote("/d/a.txt", "alpha\n");
        fake.write_remote("/d/b c.txt", "x,y\n1,2\n");
        fake.write_remote("/d/empty.txt", "");
        fake.write_remote("/d/no-end.txt", "last line without its end");
        fake.write_remote("/d/denied.txt", "secret\n");
        fake.deny_remote("/d/denied.txt");
        fake.make_remote_directory("/d/sub.txt");
        fake.write_remote("/d/sub.txt/a.txt", "another alpha\n");
        out = fake.scratch() + "/out";
    }

    std::string client(const dialect_case& dialect) const {
        return dialect.openssh ? fake.openssh_program() : fake_client::program();
    }

    qor_run run(const dialect_case& dialect, const std::string& path, const std::string& extra,
                const std::string& read, std::vector<std::string> arguments = {},
                std::vector<std::pair<std::string, std::string>> environment = {}) const {
        auto settings = fake.environment();
        settings.insert(settings.end(), environment.begin(), environment.end());
        return run_program("filename f sftp '" + path + "' mget path='" + client(dialect) + "' host=h user=u " +
                               extra + ";\n" + read,
                           std::move(arguments), settings);
    }

    // Every entry of the output directory (temporary names included).
    tree local_tree() const {
        tree found;
        if (!fs::exists(out)) return found;
        for (const auto& entry : fs::directory_iterator(out))
            found[entry.path().filename().string()] = read_file(entry.path());
        return found;
    }

    tree remote(const std::vector<std::string>& names) const {
        tree expected;
        for (const auto& name : names) expected[name] = fake.read_remote("/d/" + name);
        return expected;
    }

    fake_client fake;
    std::string out;
};

// A pattern and a list, in each dialect, one by one and through extra
// sessions: the same local tree, byte for byte with RECFM=S; a refused file
// and a directory are skipped with the MGET read's WARNING.
TEST_F(mget_directory_test, each_file_goes_to_its_own_local_file) {
    struct row {
        const char* title;
        std::string path;
        std::string extra;
        std::vector<std::string> written;
        const char* count;
    };
    const std::vector<row> rows = {
        {"a pattern", "/d/*.txt", "", {"a.txt", "b c.txt", "empty.txt", "no-end.txt"},
         "NOTE: 4 files were read from fileref F into OUT; 2 names of the list skipped.\n"},
        {"a list", "(no-end.txt \"b c.txt\" empty.txt denied.txt a.txt)", "cd='/d'",
         {"a.txt", "b c.txt", "empty.txt", "no-end.txt"},
         "NOTE: 4 files were read from fileref F into OUT; 1 name of the list skipped.\n"},
    };
    for (const auto& dialect : dialects) {
        for (const auto& r : rows) {
            std::vector<tree> trees;
            for (const char* parallel : {"parallel=0", "parallel=3"}) {
                SCOPED_TRACE(std::string(dialect.label) + ", " + r.title + ", " + parallel);
                fs::remove_all(out);
                const auto result =
                    run(dialect, r.path, r.extra + " " + parallel, "read f to directory '" + out + "' recfm=s;");
                EXPECT_EQ(result.exit_status, 0) << result.err;
                std::string count = r.count;
                count.replace(count.find("OUT"), 3, out);
                EXPECT_TRUE(contains(result.err, count)) << result.err;
                EXPECT_TRUE(contains(result.err, "WARNING: The remote file \"denied.txt\" could not be downloaded"))
                    << result.err;
                EXPECT_EQ(result.out, "");
                EXPECT_EQ(local_tree(), remote(r.written));
                trees.push_back(local_tree());
            }
            EXPECT_EQ(trees[0], trees[1]);
        }
    }
}

// Records (RECFM=V, the default) become lines: a last line without its end
// gets one, an empty file stays empty.
TEST_F(mget_directory_test, lines_end_with_a_line_feed_and_an_empty_file_stays_empty) {
    const auto result = run(dialects[0], "(no-end.txt empty.txt)", "cd='/d'", "read f to directory '" + out + "';");
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(local_tree(), (tree{{"empty.txt", ""}, {"no-end.txt", "last line without its end\n"}}));
}

// A second file of the same last name as an earlier one, and a name whose
// last part names no file inside the directory: the others are written,
// these refused with a WARNING, and the statement fails.
TEST_F(mget_directory_test, names_that_cannot_be_written_are_refused) {
    const struct {
        const char* title;
        const char* list;
        std::string warning;
        tree written;
    } cases[] = {
        {"the same last name twice", "(a.txt sub.txt/a.txt empty.txt)",
         "WARNING: The remote file \"sub.txt/a.txt\" of fileref F is not written: an earlier file of the input was "
         "written to \"a.txt\" in OUT already",
         {{"a.txt", "alpha\n"}, {"empty.txt", ""}}},
        {"no last name", "(a.txt/ empty.txt)",
         "WARNING: The remote file \"a.txt/\" of fileref F is not written: \"\" cannot be the name of a file inside OUT.",
         {{"empty.txt", ""}}},
    };
    for (const auto& dialect : dialects) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(dialect.label) + ", " + c.title);
            fs::remove_all(out);
            const auto result = run(dialect, c.list, "cd='/d'", "read f to directory '" + out + "' recfm=s;");
            EXPECT_EQ(result.exit_status, 1) << result.err;
            std::string warning = c.warning;
            warning.replace(warning.find("OUT"), 3, out);
            EXPECT_TRUE(contains(result.err, warning)) << result.err;
            const std::string count = c.written.size() == 1 ? "1 file was" : "2 files were";
            EXPECT_TRUE(contains(result.err, "NOTE: " + count + " read from fileref F into " + out + "; 1 name refused.\n"))
                << result.err;
            EXPECT_EQ(local_tree(), c.written);
        }
    }
}

// The client dies in the middle of the input: the files before it are
// whole, nothing of the one it died on, the statement fails as a lost
// connection (9); with --retries the statement runs again and the tree is
// complete, with no file twice and no temporary file left.
TEST_F(mget_directory_test, a_client_that_dies_leaves_whole_files_only) {
    for (const auto& dialect : dialects) {
        for (const char* parallel : {"parallel=0", "parallel=3"}) {
            SCOPED_TRACE(std::string(dialect.label) + ", " + parallel);
            const struct {
                const char* title;
                std::vector<std::string> arguments;
                bool once;
                int exit_status;
                std::vector<std::string> written;
            } cases[] = {
                {"no retry", {}, false, 9, {"a.txt"}},
                {"one retry", {"--retries", "1"}, true, 0, {"a.txt", "b c.txt", "empty.txt"}},
            };
            for (const auto& c : cases) {
                SCOPED_TRACE(c.title);
                fs::remove_all(out);
                const std::string died = fake.scratch() + "/died";
                fs::remove(died);
                // Every client dies on that get: extra sessions hand it back
                // to the open's own, which dies on it too.
                std::vector<std::pair<std::string, std::string>> environment = {
                    {"FAKE_PSFTP_DIE", "get \"b c.txt\":30"}};
                if (c.once) environment.emplace_back("FAKE_PSFTP_DIE_ONCE", died);
                const auto result = run(dialect, "(a.txt \"b c.txt\" empty.txt)", std::string("cd='/d' ") + parallel,
                                        "read f to directory '" + out + "' recfm=s;", c.arguments, environment);
                EXPECT_EQ(result.exit_status, c.exit_status) << result.err;
                EXPECT_EQ(local_tree(), remote(c.written)) << result.err;
            }
        }
    }
}

// Ctrl-C while the next file is fetched: the file read whole before it has
// its name already, nothing else is left (no hidden file), status 130.
TEST_F(mget_directory_test, an_interrupt_leaves_the_whole_files_only) {
    for (const char* parallel : {"parallel=0", "parallel=2"}) {
        SCOPED_TRACE(parallel);
        fs::remove_all(out);
        qor_invocation invocation;
        invocation.arguments = {"-e", "filename f sftp '(a.txt \"b c.txt\" empty.txt)' mget cd='/d' " +
                                          std::string(parallel) + " path='" + fake_client::program() +
                                          "' host=h user=u;\nread f to directory '" + out + "' recfm=s;"};
        invocation.environment = fake.environment();
        invocation.environment.emplace_back("FAKE_PSFTP_GET_DELAYS", "b c.txt:60000");
        invocation.time_limit_seconds = 120;
        bool sent = false;
        invocation.while_running = [&](pid_t qor) {
            if (!fs::exists(out + "/a.txt")) return true;
            ::kill(qor, SIGINT);
            sent = true;
            return false;
        };
        const auto result = run_qor(invocation);
        ASSERT_TRUE(sent) << result.err;
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_status, 130) << result.err;
        EXPECT_EQ(local_tree(), remote({"a.txt"})) << result.err;
    }
}

// The reading of the input sends the client exactly what a READ of it TO
// one file sends: the boundaries cost no command.
TEST_F(mget_directory_test, the_client_gets_the_commands_of_a_plain_read) {
    for (const auto& dialect : dialects) {
        SCOPED_TRACE(dialect.label);
        std::vector<std::vector<std::string>> logs;
        for (const std::string& read :
             {"read f to '" + fake.scratch() + "/all' recfm=s;", "read f to directory '" + out + "' recfm=s;"}) {
            fake.clear_log();
            const auto result = run(dialect, "/d/*.txt", "parallel=0", read);
            EXPECT_EQ(result.exit_status, 0) << result.err;
            std::vector<std::string> commands;
            for (std::string line : fake.command_log()) {
                // The TEMP file's name varies from run to run.
                if (const auto temp = line.find("/qortemp-"); temp != std::string::npos) line.erase(temp);
                commands.push_back(line);
            }
            logs.push_back(commands);
        }
        EXPECT_EQ(logs[0], logs[1]);
    }
}

// A local file that cannot be made fails its file alone; a name matching
// nothing is the MGET read's "not there" (7).
TEST_F(mget_directory_test, what_cannot_be_written_fails_the_statement) {
    fs::create_directories(out + "/a.txt");  // a directory where a.txt would go
    const auto blocked = run(dialects[0], "(a.txt empty.txt)", "cd='/d'", "read f to directory '" + out + "';");
    EXPECT_EQ(blocked.exit_status, 1) << blocked.err;
    EXPECT_TRUE(contains(blocked.err, "1 file failed (a.txt)")) << blocked.err;
    EXPECT_EQ(read_file(out + "/empty.txt"), "");

    const auto none = run(dialects[0], "/d/*.csv", "", "read f to directory '" + out + "';");
    EXPECT_EQ(none.exit_status, 7) << none.err;
}

// ---------------------------------------------------------------- local names

// The local name is the remote name's last part; one that would lead out of
// the directory, or that an earlier file took, is refused and nothing is made.
TEST(mget_directory_output, names_the_file_by_its_last_part_and_refuses_the_rest) {
    const fs::path dir = fs::temp_directory_path() / ("qor-mget-names-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const struct {
        const char* remote;
        const char* local;  // null: refused
    } cases[] = {
        {"a.txt", "a.txt"},     {"sub/b.txt", "b.txt"}, {"/abs/dir/c d.txt", "c d.txt"},
        {"x/a.txt", nullptr},   {"..", nullptr},        {"sub/..", nullptr},
        {".", nullptr},         {"sub/", nullptr},      {"-lead 'q\".txt", "-lead 'q\".txt"},
    };
    qor_front::mget_directory_output files(dir.string(), "F");
    std::int64_t written = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remote);
        files.begin(c.remote);
        EXPECT_EQ(files.current() != nullptr, c.local != nullptr);
        if (files.current() != nullptr) {
            EXPECT_TRUE(files.current()->write(c.remote, std::strlen(c.remote)));
        }
        files.complete();
        if (c.local != nullptr) {
            ++written;
            EXPECT_EQ(read_file(dir / c.local), c.remote);
        }
    }
    EXPECT_EQ(files.written(), written);
    EXPECT_EQ(files.refused(), 5);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), written);

    // A file begun and abandoned leaves nothing, not even its temporary name.
    files.begin("late.txt");
    ASSERT_NE(files.current(), nullptr);
    EXPECT_TRUE(files.current()->write("part", 4));
    files.abandon();
    EXPECT_EQ(files.failed(), 1);
    EXPECT_EQ(files.failed_names(), "late.txt");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), written);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace qor_test
