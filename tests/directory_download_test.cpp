// READ d TO DIRECTORY 'out/' against the stand-in client: each file member
// to its own local file under its remote name, subdirectories passed over,
// a count at the end; names that would lead out of the directory refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "host/frontend/member_file_name.h"
#include "tests/frontend_runner.h"
#include "tests/support/fake_client.h"
#include "tests/support/text_checks.h"
#include "tests/support/file_bytes.h"

namespace qor_test {
namespace {

namespace fs = std::filesystem;

class directory_download_test : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps test binaries running at the same time from sharing a
        // tree, and remove_all clears anything an earlier run with the same id left behind.
        root = fs::temp_directory_path() / ("qor-to-directory-" + std::to_string(::getpid()));
        fs::remove_all(root);
        // The empty "sub" gives d its one subdirectory, which every count reports as passed over.
        fs::create_directories(root / "remote" / "d" / "sub");
        fs::create_directories(root / "local");
        std::ofstream(root / "remote" / "d" / "a.txt") << "alpha\n";
        // The blank in "b c.csv" checks that a member name reaches the local file system whole.
        std::ofstream(root / "remote" / "d" / "b c.csv") << "x,y\n1,2\n";
        // deep.txt lies only inside the subdirectory, so its absence locally shows that
        // subdirectories are not descended into.
        std::ofstream(root / "remote" / "d" / "sub" / "deep.txt") << "not read\n";
    }
    void TearDown() override { fs::remove_all(root); }

    qor_run run(const std::string& statement) const {
        return run_program("filename d sftp '/d/' dir path='" + fake_client::program() + "' host=h user=u;\n" +
                               statement,
                           {}, {{"FAKE_PSFTP_ROOT", (root / "remote").string()}});
    }

    // This is the per-test scratch tree; TearDown removes it whole.
    fs::path root;
};

TEST_F(directory_download_test, each_member_file_goes_to_its_own_local_file) {
    // "out" is not created here. The first round must create it, and the second finds it already
    // there.
    const fs::path out = root / "local" / "out";
    // A directory that is not there yet is made; one that is there is used.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const auto result = run("read d to directory '" + out.string() + "/' recfm=s;");
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(read_file(out / "a.txt"), "alpha\n");
        EXPECT_EQ(read_file(out / "b c.csv"), "x,y\n1,2\n");
        EXPECT_FALSE(fs::exists(out / "sub"));
        // Exactly two entries means neither "sub" nor any temporary file is left beside the two
        // members.
        EXPECT_EQ(std::distance(fs::directory_iterator(out), {}), 2);  // no temporary file stays
        EXPECT_TRUE(contains(result.err, "NOTE: 2 files were read from fileref D into " + out.string() +
                                             "/; 1 subdirectory passed over."))
            << result.err;
        // The "was made" note is expected in round 0 only, because round 1 reuses the directory.
        EXPECT_EQ(contains(result.err, "was made"), round == 0) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

// A member that fails leaves no local file and fails the statement (exit
// status by its class); after a refusal the others are still read, after a
// lost client the statement stops. The count says what became of each.
TEST_F(directory_download_test, a_member_that_fails_is_counted_and_leaves_no_local_file) {
    std::ofstream(root / "remote" / "d" / "c.txt") << "gamma\n";
    std::ofstream(root / "remote" / "d" / "denied.txt") << "secret\n";
    // Removing every permission makes the client's read of denied.txt fail. This produces the
    // "refused" member in the first case.
    fs::permissions(root / "remote" / "d" / "denied.txt", fs::perms::none);
    const std::string out = (root / "local" / "out").string();
    const struct {
        const char* title;
        std::vector<std::pair<std::string, std::string>> environment;
        std::vector<std::string> arguments;
        int exit_status;
        std::vector<std::string> written;
        // "OUT" is a placeholder in the count, replaced with the target path before the count is
        // compared.
        const char* count;
    } cases[] = {
        {"the server refuses one", {}, {}, 1, {"a.txt", "b c.csv", "c.txt"},
         "NOTE: 3 files were read from fileref D into OUT; 1 subdirectory passed over; 1 member failed (denied.txt).\n"},
        {"the client dies on one", {{"FAKE_PSFTP_DIE", "get \"b c.csv\":0"}}, {}, 9, {"a.txt"},
         "NOTE: 1 file was read from fileref D into OUT; 1 subdirectory passed over; 1 member failed (b c.csv); 2 "
         "members were not tried after the connection was lost.\n"},
        // The statement that stopped runs again from its start.
        {"the client dies once, with --retries",
         {{"FAKE_PSFTP_DIE", "get \"b c.csv\":0"}, {"FAKE_PSFTP_DIE_ONCE", (root / "died").string()}},
         {"--retries", "1"}, 1, {"a.txt", "b c.csv", "c.txt"},
         "NOTE: 3 files were read from fileref D into OUT; 1 subdirectory passed over; 1 member failed (denied.txt).\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // Clearing the target before each case keeps one case's files out of the next case's
        // listing.
        fs::remove_all(out);
        auto environment = c.environment;
        // FAKE_PSFTP_ROOT is appended to each case's own settings, so every case reads the same
        // remote tree.
        environment.emplace_back("FAKE_PSFTP_ROOT", (root / "remote").string());
        const auto result = run_program("filename d sftp '/d/' dir path='" + fake_client::program() +
                                            "' host=h user=u;\nread d to directory '" + out + "' recfm=s;",
                                        c.arguments, environment);
        EXPECT_EQ(result.exit_status, c.exit_status) << result.err;
        std::string count = c.count;
        // The statement here names the target without a trailing slash, and the expected note
        // repeats it as written.
        count.replace(count.find("OUT"), 3, out);
        EXPECT_TRUE(contains(result.err, count)) << result.err;
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(out)) found.push_back(entry.path().filename().string());
        // directory_iterator gives no fixed order, so the names are sorted before they are
        // compared with the sorted expectation.
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.written);  // nothing of the failed member, no temporary file
        for (const auto& name : found)
            EXPECT_EQ(read_file(fs::path(out) / name), read_file(root / "remote" / "d" / name)) << name;
    }
}

TEST_F(directory_download_test, what_cannot_be_read_to_a_directory_is_refused) {
    std::ofstream(root / "local" / "plain") << "a file\n";
    const struct {
        const char* title;
        std::string statement;
        const char* message;
    } cases[] = {
        {"a file as the target", "read d to directory '" + (root / "local" / "plain").string() + "';",
         "is not a directory"},
        {"a fileref without DIR",
         "filename f sftp '/d/a.txt' path='" + fake_client::program() + "' host=h user=u;\nread f to directory '" +
             (root / "local").string() + "';",
         "READ TO DIRECTORY reads the members of a DIR fileref"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const auto result = run(c.statement);
        // Both refusals end with exit status 1.
        EXPECT_EQ(result.exit_status, 1) << result.err;
        EXPECT_TRUE(contains(result.err, c.message)) << result.err;
    }
    // Naming a member is rejected with exit status 2, not 1. The message tells the user that TO
    // DIRECTORY takes the whole fileref.
    const auto member = run("read d(a.txt) to directory 'x';");
    EXPECT_EQ(member.exit_status, 2) << member.err;
    EXPECT_TRUE(contains(member.err, "TO DIRECTORY reads every member of the fileref: name no member.")) << member.err;
}

TEST(member_file_name, only_a_single_path_component_stays_in_the_directory) {
    // A backslash is not a separator here, and "..." is an ordinary name, so both are accepted as
    // single components.
    for (const char* good : {"a.txt", "b c.csv", ".hidden", "...", "a\\b"}) EXPECT_TRUE(qor_front::stays_in_directory(good)) << good;
    // These names are refused: the empty name, "." and "..", names with a slash, absolute paths,
    // and a name with an embedded NUL. The NUL is built with an explicit length of 3 so that the
    // string keeps it.
    for (const std::string& bad : {std::string(""), std::string("."), std::string(".."), std::string("../up.txt"),
                                  std::string("sub/x"), std::string("/etc/passwd"), std::string("a\0b", 3)})
        EXPECT_FALSE(qor_front::stays_in_directory(bad)) << bad;
}

}  // namespace
}  // namespace qor_test
