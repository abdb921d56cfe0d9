// The existence check (slot 3) against the stand-in client.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/directory_fixture.h"

namespace qor_test {
namespace {

class exists_test : public directory_test_base {
protected:
    qor::status_code exists(const std::string& name) {
        name8 fileref(name);
        return slot<qor::check_exists_slot>(qor::slot_check_exists)(fileref.bytes, host->allocator(), nullptr,
                                                                    nullptr);
    }
};

// The answer is what a read would find: the exact name counts; a name that
// differs only in letter case counts only when the server finds the exact
// name. psftp lists a pattern for the name in every letter case, and asks
// the server with a "get" into a local name that cannot be made (no byte
// moves) when only another case is listed; sftp has the server look the
// name up with one "ls" of it. Either way one "ls" per check, no second
// listing of the whole directory, and the directory named in the path
// rather than entered first. Names compare whole; dot names count.
TEST_F(exists_test, answers_what_a_read_of_the_exact_name_would_find) {
    enum class server { own, finds_exact, finds_unreadable };
    struct row {
        const char* label;
        std::vector<std::string> remote_files;
        std::string file_name;
        server answers;  // a case-insensitive server, scripted; else the stand-in's own files
        qor::status_code expected;
        std::size_t psftp_probes;  // "get" commands per check (sftp never needs one)
    };
    // Each client's own words (measured): psftp's for the probe's answers
    // (the local name cannot be opened, or the remote file may not be
    // read), sftp's listing of a name its server found.
    struct dialect_words {
        const char* client;
        bool sftp;
        std::string unopenable;
        std::string unreadable;
        std::string terminator;
    };
    const std::string sftp_found = "-rw-r--r--    ? u        g               0 Jan  1 00:00 README.TXT\r\nsftp> ";
    const std::vector<dialect_words> dialects = {
        {"psftp", false, "local: unable to open /t/temp000001/x\r\npsftp> ",
         "/home/u/README.TXT: open for read: permission denied\r\npsftp> ", "\r\n"},
        {"sftp", true, sftp_found, sftp_found, "\n"},
    };
    const std::string forged_entry = "x\n-rw-r--r--    1 u        g               0 Jan  1 00:00 data.csv";
    const std::string forged_refusal = "x\nCan't ls: \"/home/u/data.csv\" not found\nUnable to open data.csv: no such file or directory";
    int launches = 0;
    for (const dialect_words& d : dialects) {
        const std::vector<row> rows = {
            {"exact name", {"Data.CSV", "data.csv"}, "data.csv", server::own, 0, 0},
            {"other case only, case-sensitive server", {"readme.txt"}, "README.TXT", server::own,
             qor::status::not_found, 1},
            {"other case only, mixed", {"Data.CSV"}, "data.csv", server::own, qor::status::not_found, 1},
            {"other case only, case-insensitive server", {"readme.txt"}, "README.TXT", server::finds_exact, 0, 1},
            {"other case only, found but unreadable", {"readme.txt"}, "README.TXT", server::finds_unreadable, 0, 1},
            {"longer, shorter and prefixed names", {"data.csv.bak", "data.cs", "xdata.csv"}, "data.csv", server::own,
             qor::status::not_found, 0},
            {"a dot name", {".env", "other"}, ".env", server::own, 0, 0},
            {"wildcard bytes in the name", {"x1.txt", "x[1].txt"}, "x[1].txt", server::own, 0, 0},
            {"wildcard bytes, only what they would match", {"x1.txt", "xa.txt"}, "x[1a].txt", server::own,
             qor::status::not_found, 0},
            {"a name of no letters", {"12", "123"}, "12", server::own, 0, 0},
            {"an empty directory", {}, "data.csv", server::own, qor::status::not_found, 0},
            // Hostile names: a line feed that prints a line shaped as the
            // wanted name's entry is no such name; a directory of the wanted
            // name exists whatever its own names print.
            {"a name whose second line forges the name", {forged_entry}, "data.csv", server::own,
             qor::status::not_found, 0},
            {"a directory whose names forge a refusal", {"data.csv/" + forged_refusal, "data.csv/" + forged_entry},
             "data.csv", server::own, 0, 0},
        };
        for (const row& r : rows) {
            SCOPED_TRACE(std::string(d.client) + ": " + r.label);
            fake_client own;
            start_own_client(own, "u", "g");
            for (const auto& file : r.remote_files) own.write_remote("/home/u/" + file, "");
            if (r.answers != server::own) {
                const std::string& reply = r.answers == server::finds_exact ? d.unopenable : d.unreadable;
                own.canned(d.sftp ? "ls" : "get", reply);
            }
            own.apply(host->kernel());
            const std::string options =
                d.sftp ? "path='" + own.openssh_program() + "' host='h' user='u'" : client_options();
            ASSERT_EQ(host->assign("E", "/home/u/" + r.file_name, options), 0u);
            ++launches;
            EXPECT_EQ(exists("E"), r.expected) << failure_text();
            // Asked again, the running client answers the same.
            EXPECT_EQ(exists("E"), r.expected);
            std::size_t probes = 0;
            std::size_t listings = 0;
            std::size_t cds = 0;
            for (const auto& command : own.command_log()) {
                if (command.rfind("cd ", 0) == 0) ++cds;
                if (command.rfind("ls", 0) == 0) {
                    // The first names the directory: the client has not
                    // moved into it.
                    const std::string where = cds == 0 ? "/home/u/" : "";
                    if (d.sftp) {
                        EXPECT_EQ(command, "ls -la \"" + where + r.file_name + "\"" + d.terminator);
                    } else {
                        EXPECT_EQ(command.rfind("ls \"" + where, 0), 0u) << command;
                        EXPECT_EQ(command.find("/home/u/") != std::string::npos, cds == 0) << command;
                        EXPECT_NE(command.find('['), std::string::npos) << command;
                    }
                    ++listings;
                }
                if (command.rfind("get ", 0) != 0) continue;
                ++probes;
                EXPECT_EQ(command.rfind("get \"" + r.file_name + "\" \"", 0), 0u) << command;
                EXPECT_TRUE(command.ends_with("/x\"" + d.terminator)) << command;
            }
            EXPECT_EQ(listings, 2u);
            // The cd into the directory comes only where an answer needs
            // it: psftp's "get" of the exact name, sftp's "not found"
            // (which a missing directory gives too).
            const bool needs_cd = d.sftp ? r.expected != 0 : r.psftp_probes != 0;
            EXPECT_EQ(cds, needs_cd ? 1u : 0u);
            EXPECT_EQ(probes, d.sftp ? 0u : 2 * r.psftp_probes);
            for (const auto& file : r.remote_files) EXPECT_EQ(own.read_remote("/home/u/" + file), "");
            expect_nothing_left_open();
            ASSERT_EQ(host->deassign("E"), 0u);
        }
    }
    EXPECT_EQ(host->kernel().launches(), launches);
    expect_no_leak();
}

// A client started for the check names the directory instead of entering
// it; the cd comes when an answer or a later open needs the client there: a
// READ after the check reads the right file, and a directory that is missing
// fails the check as its cd always did. With NEW the cd (and its mkdir) come
// at once, as before.
TEST_F(exists_test, the_directory_is_entered_when_something_needs_it) {
    for (const bool sftp : {false, true}) {
        SCOPED_TRACE(sftp ? "sftp" : "psftp");
        fake_client own;
        start_own_client(own, "u", "g");
        own.write_remote("/home/u/data.csv", "1\n2\n");
        own.write_remote("/data.csv", "the login directory's\n");
        own.apply(host->kernel());
        const auto options = [&](const std::string& extra) {
            return (sftp ? "path='" + own.openssh_program() + "' host='h' user='u' " : client_options() + " ") + extra;
        };
        const auto cds = [&] {
            std::vector<std::string> found;
            for (const auto& command : own.command_log()) {
                if (command.rfind("cd ", 0) == 0) found.push_back(command.substr(0, command.find_last_not_of("\r\n") + 1));
            }
            return found;
        };

        ASSERT_EQ(host->assign("E", "/home/u/data.csv", options("")), 0u);
        EXPECT_EQ(exists("E"), 0u) << failure_text();
        EXPECT_EQ(cds(), std::vector<std::string>{});
        opened in = open("E", qor::open_input);
        ASSERT_EQ(in.status, 0u) << failure_text();
        EXPECT_EQ(read_all(in.context), (std::vector<std::string>{"1", "2"}));
        EXPECT_EQ(close(in.context), 0u);
        EXPECT_EQ(cds(), std::vector<std::string>{"cd \"/home/u\""});
        EXPECT_EQ(exists("E"), 0u) << failure_text();
        EXPECT_EQ(cds().size(), 1u);
        ASSERT_EQ(host->deassign("E"), 0u);

        own.clear_log();
        ASSERT_EQ(host->assign("M", "/home/u/nodir/data.csv", options("")), 0u);
        EXPECT_EQ(exists("M"), qor::status::failed);
        EXPECT_EQ(failure_text(), catalog_text(139, {"/home/u/nodir/data.csv"}));
        EXPECT_EQ(cds(), std::vector<std::string>{"cd \"/home/u/nodir\""});
        ASSERT_EQ(host->deassign("M"), 0u);

        own.clear_log();
        ASSERT_EQ(host->assign("N", "/home/u/made/data.csv", options("new")), 0u);
        EXPECT_EQ(exists("N"), qor::status::not_found) << failure_text();
        EXPECT_EQ(cds(), (std::vector<std::string>{"cd \"/home/u/made\"", "cd \"/home/u/made\""}));
        EXPECT_TRUE(own.remote_exists("/home/u/made"));
        ASSERT_EQ(host->deassign("N"), 0u);
        expect_nothing_left_open();
    }
    expect_no_leak();
}

// A name longer than any fixed comparison buffer compares whole.
TEST_F(exists_test, long_names_compare_whole) {
    const std::string long_name(300, 'n');
    const std::string listing = "Listing directory /home/u\r\n"
                                "drwxr-xr-x    2 u        u            4096 Jan  1 00:00 .\r\n"
                                "drwxr-xr-x    3 u        u            4096 Jan  1 00:00 ..\r\n"
                                "-rw-r--r--    1 u        u               0 Jan  1 00:00 " +
                                long_name + "\r\npsftp> ";
    fake.make_remote_directory("/home/u");
    fake.canned("ls", listing);
    fake.canned("get", "local: unable to open /t/x\r\npsftp> ");  // a server that ignores letter case
    fake.apply(host->kernel());
    ASSERT_EQ(assign("L", "/home/u/" + long_name), 0u);
    EXPECT_EQ(exists("L"), 0u) << failure_text();
    ASSERT_EQ(assign("M", "/home/u/" + std::string(299, 'n') + "x"), 0u);
    EXPECT_EQ(exists("M"), qor::status::not_found) << failure_text();
    ASSERT_EQ(assign("K", "/home/u/" + std::string(300, 'N')), 0u);
    EXPECT_EQ(exists("K"), 0u) << failure_text();
    for (const char* name : {"L", "M", "K"}) ASSERT_EQ(host->deassign(name), 0u);
    expect_no_leak();
}

TEST_F(exists_test, an_unassigned_fileref_is_refused) {
    EXPECT_EQ(exists("nope"), qor::status::not_assigned);
    ASSERT_EQ(host->message_args().size(), 1u);
    EXPECT_EQ(host->message_args()[0], "NOPE    ");
    EXPECT_EQ(host->kernel().launches(), 0);
    expect_no_leak();
}

// The listing fails (the client cannot list): its status, nothing left.
TEST_F(exists_test, a_failed_listing_is_returned) {
    fake.make_remote_directory("/home/u");
    fake.canned("ls", "Unable to open .: no such file or directory\npsftp> ");
    fake.apply(host->kernel());
    ASSERT_EQ(assign("F", "/home/u/data.csv"), 0u);
    EXPECT_EQ(exists("F"), qor::status::failed);
    expect_nothing_left_open();
    ASSERT_EQ(host->deassign("F"), 0u);
    expect_no_leak();
}

// EXISTS asks about the name in the listing, whatever stands under it: a
// directory and a symbolic link exist even where a READ of them would fail
// (a link that leads nowhere included).
TEST_F(exists_test, a_directory_and_a_link_that_leads_nowhere_exist_as_names) {
    fake.make_remote_directory("/home/u");
    fake.make_remote_directory("/home/u/sub");
    fake.write_remote("/home/u/data.txt", "x\n");
    fake.make_remote_link("/home/u/to-data", "data.txt");
    fake.make_remote_link("/home/u/gone", "nowhere.txt");
    fake.apply(host->kernel());
    for (const char* name : {"sub", "to-data", "gone"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(assign("E", std::string("/home/u/") + name), 0u);
        EXPECT_EQ(exists("E"), 0u) << failure_text();
        ASSERT_EQ(host->deassign("E"), 0u);
    }
    expect_no_leak();
}

}  // namespace
}  // namespace qor_test
