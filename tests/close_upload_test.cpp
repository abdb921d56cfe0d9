// Slots 21 and 27 against the stand-in client: the upload under a temporary
// name and its rename, refused uploads reported as failures with the old
// file kept, an inner close that fails, and what every close gives back.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "host/temp_files.h"
#include "tests/support/stand_in_fixture.h"
#include "tests/support/local_files.h"
#include "tests/support/text_checks.h"
#include "tests/support/writer_stamps.h"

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

// A name as it stands quoted in a command: each '"' doubled.
std::string quoted(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

// A name as rm, mv and chmod take it: wildcard characters escaped.
std::string escaped(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// The temporary name in the first put of the log, or "" when none.
std::string temporary_name(const std::vector<std::string>& log, const std::string& name) {
    const std::string lead = quoted("." + name + ".qor-");
    for (const std::string& line : log) {
        if (line.rfind("put ", 0) != 0) continue;
        const auto at = line.find(lead.substr(0, lead.size() - 1));
        if (at == std::string::npos) return "";
        const auto suffix = at + lead.size() - 1;
        const auto end = line.find('"', suffix);
        if (end == std::string::npos) return "";
        return "." + name + ".qor-" + line.substr(suffix, end - suffix);
    }
    return "";
}

// A new file's usual mode, as the fixture's host tells it.
constexpr unsigned usual_mode = 0644;

// The records go to a temporary name beside the remote file and take its
// name only after the put is over: a new file with one "mv"; an existing one
// (the stand-in renames as OpenSSH does, never over a name) gets the old
// file's permission bits, then the old file is removed and the rename done
// again. Names reach rm, mv and chmod with their wildcards escaped.
TEST_F(close_upload_test, an_upload_goes_to_a_temporary_name_and_then_takes_the_remote_name) {
    const std::vector<std::string> names = {"out.txt",      "my file.txt", "say \"hi\".txt", "-dash.txt",
                                            "failures.txt", "a*b[1]?.txt", "back\\slash.txt", "a -> b.txt"};
    for (const std::string& name : names) {
        // psftp's chmod prints nothing when the mode stays as it is: the
        // same mode as the new content's (0600) is kept all the same. Set-id and
        // sticky bits are kept too, shown as s, S, t or T.
        for (int existing = 0; existing < 4; ++existing) {
            SCOPED_TRACE(name + (existing == 0   ? " new, slot 21"
                                 : existing == 1 ? " replaced, slot 27"
                                 : existing == 2 ? " replaced, its mode the same as the new content's"
                                                 : " replaced, set-id and sticky bits"));
            const std::string remote = "/home/u/" + name;
            ASSERT_EQ(assign("OUT", remote), 0u);
            opened o = open_and_write("OUT", {"one", existing ? "three" : "two"});
            ASSERT_NE(o.context, nullptr);
            const std::string temp = local_path(o.context);
            struct stat temp_info {};
            ASSERT_EQ(::stat(temp.c_str(), &temp_info), 0);
            const unsigned mode = existing == 1   ? 0640u
                                  : existing == 3 ? (name.size() % 2 == 0 ? 07640u : 06751u)
                                                  : 0600u;
            if (existing) ::chmod(fake.local(remote).c_str(), mode);
            fake.clear_log();
            host->clear_messages();
            EXPECT_EQ(existing ? close_plain(o.context) : close(o.context), 0u) << failure_text();

            const std::string temporary = temporary_name(fake.command_log(), name);
            ASSERT_FALSE(temporary.empty());
            // The TEMP file is 0600, and so is the temporary file until the
            // mode of the file it replaces, or a new file's usual mode, is
            // given to it before the rename.
            EXPECT_EQ(temp_info.st_mode & 07777, 0600u);
            const unsigned final_mode = existing ? mode : usual_mode;
            char digits[8];
            std::snprintf(digits, sizeof digits, "%04o", final_mode);
            // The last byte as a class of one: ls lists exactly that name.
            const std::string pattern =
                escaped(name.substr(0, name.size() - 1)) + "[\\" + name.substr(name.size() - 1) + "]";
            std::vector<std::string> expected = {
                "put " + quoted(temp) + " " + quoted(temporary) + "\r\n",
                "ls " + quoted(pattern) + "\r\n",
                "chmod " + std::string(digits) + " " + quoted(escaped(temporary)) + "\r\n",
                "mv " + quoted(escaped(temporary)) + " " + quoted(name) + "\r\n",
            };
            if (existing) {
                expected.push_back("rm " + quoted(escaped(remote)) + "\r\n");
                expected.push_back("mv " + quoted(escaped(temporary)) + " " + quoted(remote) + "\r\n");
            }
            // Then a look for what earlier uploads left.
            expected.push_back("ls " + quoted("." + escaped(name) + ".qor-*") + "\r\n");
            EXPECT_EQ(fake.command_log(), expected);
            // Six letters or digits of its own, then this process's stamp.
            EXPECT_EQ(temporary, "." + name + ".qor-" + temporary.substr(name.size() + 6, 6) + own_writer_stamp());
            EXPECT_EQ(fake.read_remote(remote), existing ? "one\nthree\n" : "one\ntwo\n");
            EXPECT_FALSE(fake.remote_exists("/home/u/" + temporary));
            struct stat info {};
            ASSERT_EQ(::stat(fake.local(remote).c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, final_mode);
            EXPECT_TRUE(log_lines().empty()) << everything_reported();
            EXPECT_EQ(open_count("OUT"), 0);
            expect_nothing_left_open();
            EXPECT_EQ(host->deassign("OUT"), 0u);
        }
    }
    EXPECT_EQ(names_in(fake.local("/home/u")).size(), names.size() + 2);  // a.txt and c.txt besides
    expect_no_leak();
}

// The temporary name adds 12 bytes to the file's, and the writer's stamp 21
// more where they fit within a server's 255 bytes (up to 222); a name of 244
// bytes or more leaves no room for any and goes straight to its name (as it
// did before temporary names), with a NOTE.
TEST_F(close_upload_test, a_name_too_long_for_a_temporary_name_beside_it_is_written_directly) {
    for (std::size_t length : {222u, 223u, 243u, 244u, 255u}) {
        SCOPED_TRACE(length);
        const std::string name(length, 'n');
        const std::string remote = "/home/u/" + name;
        fake.write_remote(remote, "old\n");
        ASSERT_EQ(assign("OUT", remote), 0u);
        opened o = open_and_write("OUT", {"new"});
        ASSERT_NE(o.context, nullptr);
        fake.clear_log();
        host->clear_messages();
        EXPECT_EQ(close(o.context), 0u) << everything_reported();
        EXPECT_EQ(fake.read_remote(remote), "new\n");
        const std::vector<std::string> log = fake.command_log();
        ASSERT_FALSE(log.empty());
        if (length < 244) {
            const std::string temporary = temporary_name(log, name);
            EXPECT_EQ(temporary.size(), length + (length <= 222 ? 33u : 12u)) << temporary;
            EXPECT_TRUE(log_lines().empty()) << everything_reported();
        } else {
            ASSERT_EQ(log.size(), 1u) << ::testing::PrintToString(log);
            EXPECT_EQ(log.front().rfind("put ", 0), 0u) << log.front();
            EXPECT_NE(log.front().find(quoted(name) + "\r\n"), std::string::npos) << log.front();
            EXPECT_TRUE(logged("leaves no room for a temporary name beside it")) << everything_reported();
            EXPECT_FALSE(logged("could not be removed")) << everything_reported();
        }
        EXPECT_EQ(names_in(fake.local("/home/u")).size(), 3u);
        EXPECT_EQ(host->deassign("OUT"), 0u);
        std::filesystem::remove(fake.local(remote));
    }
    expect_no_leak();
}

// psftp writes the file a symbolic link leads to. When that file lies in
// another directory, the temporary file moves beside it before the old file
// is removed; where that directory is on another file system (the rename
// fails), the data is put there again. The link stays, the file it leads to
// holds the new data with its old mode, and no temporary file is left.
TEST_F(close_upload_test, a_link_to_a_file_elsewhere_is_written_through_a_temporary_file_beside_that_file) {
    for (const bool other_device : {false, true}) {
        SCOPED_TRACE(other_device ? "on another file system" : "on the same file system");
        fake_client own;
        start_own_client(own);
        own.make_remote_directory("/other");
        own.write_remote("/other/real.txt", "old\n");
        ASSERT_EQ(::chmod(own.local("/other/real.txt").c_str(), 0640), 0);
        own.make_remote_link("/home/u/link.txt", "../../other/real.txt");
        if (other_device) own.set("FAKE_PSFTP_OTHER_DEVICE", "/other");
        own.apply(host->kernel());
        host->clear_messages();
        ASSERT_EQ(host->assign("OUT", "/home/u/link.txt", client_options()), 0u);
        opened o = open_and_write("OUT", {"new"});
        ASSERT_NE(o.context, nullptr);
        EXPECT_EQ(close(o.context), 0u) << everything_reported();
        EXPECT_EQ(own.read_remote("/home/u/link.txt"), "new\n");
        EXPECT_TRUE(std::filesystem::is_symlink(own.local("/home/u/link.txt")));
        struct stat info {};
        ASSERT_EQ(::stat(own.local("/other/real.txt").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0640u);
        EXPECT_EQ(names_in(own.local("/home/u")), std::vector<std::string>{"link.txt"});
        EXPECT_EQ(names_in(own.local("/other")), std::vector<std::string>{"real.txt"});
        // The old file goes only after the new data lies beside it.
        const std::vector<std::string> log = own.command_log();
        std::size_t put_beside = log.size();
        std::size_t remove_old = log.size();
        for (std::size_t i = 0; i < log.size(); ++i) {
            if (log[i].find("\"/other/.real.txt.qor-") != std::string::npos && put_beside == log.size()) put_beside = i;
            if (log[i] == "rm \"/other/real.txt\"\r\n") remove_old = i;
        }
        EXPECT_LT(put_beside, remove_old) << ::testing::PrintToString(log);
        EXPECT_LT(remove_old, log.size()) << ::testing::PrintToString(log);
        EXPECT_TRUE(log_lines().empty()) << everything_reported();
        EXPECT_EQ(host->deassign("OUT"), 0u);
    }
    expect_no_leak();
}

// When the listing cannot tell what is at the name (it is refused, or psftp
// cannot list the path a link leads to, whose directory holds a wildcard
// character), the new content stays 0600 rather than take a new file's
// usual mode over a private file.
TEST_F(close_upload_test, a_mode_the_listing_cannot_tell_leaves_the_new_content_private) {
    struct row {
        const char* label;
        std::string remote;
        bool refuse_listing;
    };
    const std::vector<row> rows = {
        {"a refused listing", "/home/u/x.txt", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        fake_client own;
        start_own_client(own);
        own.write_remote(r.remote, "old\n");
        ASSERT_EQ(::chmod(own.local(r.remote).c_str(), 0600), 0);
        if (r.refuse_listing) own.canned("ls", "Unable to open /home/u: permission denied\r\npsftp> ");
        own.apply(host->kernel());
        host->clear_messages();
        ASSERT_EQ(host->assign("OUT", r.remote, client_options()), 0u);
        opened o = open_and_write("OUT", {"new"});
        ASSERT_NE(o.context, nullptr);
        EXPECT_EQ(close(o.context), 0u) << everything_reported();
        EXPECT_EQ(own.read_remote(r.remote), "new\n");
        struct stat info {};
        ASSERT_EQ(::stat(own.local(r.remote).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(host->deassign("OUT"), 0u);
    }
    expect_no_leak();
}

// Temporary files earlier uploads left (a run killed mid-upload) are looked
// for after the next upload of the file, with either client: a file whose
// name carries the stamp of a writer that has ended is removed by its exact
// name; one of a writer that may run (this process, another machine, a
// stamp that cannot be read, a name without one) is named with the command
// that removes it. Names of another form, and directories or links of the
// very form, are none of them.
TEST_F(close_upload_test, leftovers_of_ended_writers_are_removed_and_the_others_named) {
    const std::string gone = gone_writer_stamp();
    const std::string alive = own_writer_stamp();
    ASSERT_EQ(gone.size(), 21u);
    ASSERT_EQ(alive.size(), 21u);
    ASSERT_NE(gone, alive);
    std::string unreadable = gone;
    unreadable[10] = '0';  // no letter of a stamp
    for (const bool sftp : {false, true}) {
        for (const std::string& name : {std::string("x.txt"), std::string("a*b[1].txt")}) {
            SCOPED_TRACE(std::string(sftp ? "sftp " : "psftp ") + name);
            fake_client own;
            start_own_client(own);
            const auto left = [&](const std::string& suffix) { return "." + name + ".qor-" + suffix; };
            const std::vector<std::string> removed = {left("abc123" + gone), left("zz9yy8" + gone)};
            const std::vector<std::string> named = {left("abc123"), left("def456" + alive),
                                                    left("ghi789" + other_machine_stamp(gone)),
                                                    left("jkl012" + unreadable)};
            const std::vector<std::string> others = {left("ABC123" + gone), left("abc12" + gone),
                                                     left("abc123" + gone + "x"), "." + name + "x.qor-abc123" + gone};
            for (const auto& file : removed) own.write_remote("/home/u/" + file, "part");
            for (const auto& file : named) own.write_remote("/home/u/" + file, "part");
            for (const auto& file : others) own.write_remote("/home/u/" + file, "not a leftover");
            own.write_remote("/home/u/target.txt", "kept");
            own.make_remote_directory("/home/u/" + left("dir123" + gone));
            own.make_remote_link("/home/u/" + left("lnk123" + gone), "target.txt");
            own.apply(host->kernel());
            host->clear_messages();
            const std::string options = sftp ? "path='" + own.openssh_program() + "' host='h' user='u'" : client_options();
            ASSERT_EQ(host->assign("OUT", "/home/u/" + name, options), 0u);
            opened o = open_and_write("OUT", {"new"});
            ASSERT_NE(o.context, nullptr);
            own.clear_log();
            EXPECT_EQ(close(o.context), 0u) << everything_reported();
            EXPECT_EQ(own.read_remote("/home/u/" + name), "new\n");

            // Exactly the two, each by its name as rm takes it.
            std::vector<std::string> removals;
            for (const std::string& line : own.command_log()) {
                if (line.rfind("rm ", 0) == 0) removals.push_back(line);
            }
            std::vector<std::string> expected_removals;
            for (const auto& file : removed) {
                expected_removals.push_back("rm " + quoted(sftp ? file : escaped(file)) + (sftp ? "\n" : "\r\n"));
            }
            std::sort(removals.begin(), removals.end());
            std::sort(expected_removals.begin(), expected_removals.end());
            EXPECT_EQ(removals, expected_removals);
            std::vector<std::string> expected_names = {name, "target.txt", left("dir123" + gone),
                                                       left("lnk123" + gone)};
            for (const auto& file : named) expected_names.push_back(file);
            for (const auto& file : others) expected_names.push_back(file);
            std::sort(expected_names.begin(), expected_names.end());
            EXPECT_EQ(names_in(own.local("/home/u")), expected_names);
            EXPECT_EQ(own.read_remote("/home/u/target.txt"), "kept");

            const std::vector<std::string> notes = log_lines();
            ASSERT_EQ(notes.size(), 2u) << everything_reported();
            const std::string& removal_note = notes[0];
            const std::string& kept_note = notes[1];
            EXPECT_EQ(removal_note.rfind("NOTE: Removed ", 0), 0u) << removal_note;
            for (const auto& file : removed) EXPECT_TRUE(contains(removal_note, "\"" + file + "\"")) << removal_note;
            EXPECT_EQ(kept_note.rfind("NOTE: Uploads of \"" + name + "\" that did not finish left ", 0), 0u)
                << kept_note;
            int shown = 0;
            for (const auto& file : named) shown += contains(kept_note, "\"" + file + "\"") ? 1 : 0;
            EXPECT_EQ(shown, 3) << kept_note;
            EXPECT_TRUE(contains(kept_note, " and 1 more on the server")) << kept_note;
            for (const auto& file : others) EXPECT_FALSE(contains(kept_note, file)) << kept_note;
            for (const auto& file : removed) EXPECT_FALSE(contains(kept_note, file)) << kept_note;
            // As a pattern the client expands: psftp's in quotes, sftp's
            // outside them (its glob takes "]" outside a class literally).
            std::string pattern_name = escaped(name);
            const auto bracket = pattern_name.find("\\]");
            if (sftp && bracket != std::string::npos) pattern_name.erase(bracket, 1);
            const std::string quote = sftp ? "" : "\"";
            EXPECT_TRUE(contains(kept_note, "rm " + quote + "." + pattern_name + ".qor-??????" + quote + " and rm " +
                                                quote + "." + pattern_name + ".qor-" + std::string(27, '?') + quote +
                                                "."))
                << kept_note;
            EXPECT_EQ(host->deassign("OUT"), 0u);
        }
    }
    expect_no_leak();
}

// A leftover whose writer has ended but whose removal the server refuses
// stays, named with the command that removes it; the WRITE succeeds.
TEST_F(close_upload_test, a_leftover_the_server_will_not_remove_is_named_and_the_write_succeeds) {
    const std::string gone = gone_writer_stamp();
    ASSERT_EQ(gone.size(), 21u);
    const std::string leftover = ".x.txt.qor-abc123" + gone;
    fake.write_remote("/home/u/" + leftover, "part");
    fake.canned("rm", "rm /home/u/" + leftover + ": permission denied\r\npsftp> ");
    ASSERT_EQ(assign("OUT", "/home/u/x.txt"), 0u);
    opened o = open_and_write("OUT", {"new"});
    ASSERT_NE(o.context, nullptr);
    host->clear_messages();
    EXPECT_EQ(close(o.context), 0u) << everything_reported();
    EXPECT_EQ(fake.read_remote("/home/u/x.txt"), "new\n");
    EXPECT_TRUE(fake.remote_exists("/home/u/" + leftover));
    ASSERT_EQ(log_lines().size(), 1u) << everything_reported();
    EXPECT_TRUE(contains(log_lines()[0], "left \"" + leftover + "\" on the server")) << log_lines()[0];
    EXPECT_TRUE(contains(log_lines()[0], "rm \".x.txt.qor-" + std::string(27, '?') + "\".")) << log_lines()[0];
    EXPECT_EQ(host->deassign("OUT"), 0u);
    expect_no_leak();
}

// Two uploads of one remote file at once (two filerefs) never share a
// temporary name: each would overwrite the other's data.
TEST_F(close_upload_test, uploads_of_one_file_at_once_use_temporary_names_of_their_own) {
    ASSERT_EQ(assign("ONE", "/home/u/x.txt"), 0u);
    ASSERT_EQ(assign("TWO", "/home/u/x.txt"), 0u);
    opened one = open_and_write("ONE", {"one"});
    opened two = open_and_write("TWO", {"two"});
    ASSERT_NE(one.context, nullptr);
    ASSERT_NE(two.context, nullptr);
    fake.clear_log();
    EXPECT_EQ(close(one.context), 0u) << everything_reported();
    const std::string first = temporary_name(fake.command_log(), "x.txt");
    fake.clear_log();
    EXPECT_EQ(close(two.context), 0u) << everything_reported();
    const std::string second = temporary_name(fake.command_log(), "x.txt");
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first, second);
    EXPECT_EQ(fake.read_remote("/home/u/x.txt"), "two\n");
    EXPECT_EQ(host->deassign("ONE"), 0u);
    EXPECT_EQ(host->deassign("TWO"), 0u);
    expect_no_leak();
}

// Whatever goes wrong after the put to the temporary name, the old file is
// left as it was (or, when only the last rename failed, the data is kept
// under the temporary name and the message names it), and no temporary file
// stays behind while the session lives.
TEST_F(close_upload_test, a_failed_upload_keeps_the_old_file_and_cleans_up_after_itself) {
    struct failure_case {
        const char* label;
        std::function<void(fake_client&)> arrange;
        status_code expected;
        std::string remote_after;  // the remote file's bytes after the close ("" for a directory)
        bool temporary_stays;      // and is named in a log line
        const char* logged_words;  // a log line holds these
    };
    const std::string permission_denied = ": permission denied\r\npsftp> ";
    const std::vector<failure_case> cases = {
        {"no temporary file may be made: the put goes straight to the name",
         [&](fake_client& f) {
             f.canned("put", "/home/u/.x.txt.qor-aaaaaa: open for write" + permission_denied, 1);
         },
         0, "new\n", false, "No temporary file may be made beside \"x.txt\""},
        {"the old file's mode may not be given: noted, and the file replaced all the same",
         [&](fake_client& f) { f.canned("chmod", "set attrs for /home/u/.x.txt.qor-aaaaaa" + permission_denied); },
         0, "new\n", false, "The permission bits of \"x.txt\" could not be given to its new content."},
        {"the rename is refused",
         [&](fake_client& f) { f.canned("mv", "mv /home/u/.x.txt.qor-aaaaaa /home/u/x.txt" + permission_denied); },
         status::failed, "old\n", false, "mv /home/u/.x.txt.qor-aaaaaa /home/u/x.txt: permission denied"},
        {"the old file may not be removed (another user's, under a sticky bit): it is written in place",
         [&](fake_client& f) { f.canned("rm \"/home", "rm /home/u/x.txt" + permission_denied); }, 0, "new\n",
         false, "may be written but not replaced; it is written in place"},
        {"the old file's removal fails otherwise",
         [&](fake_client& f) { f.canned("rm \"/home", "rm /home/u/x.txt: failure\r\npsftp> "); },
         status::failed, "old\n", false, "rm /home/u/x.txt: failure"},
        {"the temporary file is refused before its transfer begins: nothing to remove",
         [&](fake_client& f) {
             f.canned("put", "/home/u/.x.txt.qor-aaaaaa: open for write: bad message\r\npsftp> ", 1);
             f.canned("rm", "rm /home/u/.x.txt.qor-aaaaaa: bad message\r\npsftp> ");
         },
         status::failed, "old\n", false, "open for write: bad message"},
        {"neither the rename nor the removal of the temporary file is allowed",
         [&](fake_client& f) {
             f.canned("mv", "mv /home/u/.x.txt.qor-aaaaaa /home/u/x.txt" + permission_denied);
             f.canned("rm", "rm /home/u/.x.txt.qor-aaaaaa" + permission_denied);
         },
         status::failed, "old\n", true, "could not be removed"},
        {"the name is taken again before the last rename",
         [&](fake_client& f) {
             f.canned("mv", "mv /home/u/.x.txt.qor-aaaaaa /home/u/x.txt: failure\r\npsftp> ", 1);
             f.canned("mv", "mv /home/u/.x.txt.qor-aaaaaa /home/u/x.txt: failure\r\npsftp> ", 1);
         },
         status::failed, "", true, "it is kept on the server as"},
        {"the transfer breaks off",
         [&](fake_client& f) {
             f.canned("put",
                      "local:/tmp/t => remote:/home/u/.x.txt.qor-aaaaaa\r\nerror while writing: failure\r\npsftp> ", 1);
         },
         status::failed, "old\n", false, "error while writing: failure"},
        {"the client dies in the put", [&](fake_client& f) { f.die_in_reply("put", 0); }, status::failed, "old\n",
         true, "a partial copy may remain on the server as"},
        {"the remote name is a directory", [&](fake_client& f) { f.make_remote_directory("/home/u/x.txt"); },
         status::failed, "", false, "is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fake_client own;
        start_own_client(own);
        const bool directory = std::string(c.label).find("directory") != std::string::npos;
        if (!directory) own.write_remote("/home/u/x.txt", "old\n");
        c.arrange(own);
        own.apply(host->kernel());
        host->clear_messages();
        ASSERT_EQ(host->assign("OUT", "/home/u/x.txt", client_options()), 0u);
        opened o = open_and_write("OUT", {"new"});
        ASSERT_NE(o.context, nullptr);
        EXPECT_EQ(close(o.context), c.expected) << failure_text();
        if (c.expected != 0) {
            EXPECT_EQ(failure_text(), catalog_text(139, {"x.txt"}));
        }
        EXPECT_TRUE(logged(c.logged_words)) << everything_reported();
        EXPECT_FALSE(logged("could not be removed") && !c.temporary_stays) << everything_reported();
        if (!directory) {
            EXPECT_EQ(own.read_remote("/home/u/x.txt"), c.remote_after);
        } else {
            EXPECT_TRUE(names_in(own.local("/home/u/x.txt")).empty());
        }

        const std::string temporary = temporary_name(own.command_log(), "x.txt");
        ASSERT_FALSE(temporary.empty());
        std::vector<std::string> expected_names;
        if (!c.remote_after.empty() || directory) expected_names.push_back("x.txt");
        if (c.temporary_stays) {
            expected_names.insert(expected_names.begin(), temporary);
            EXPECT_TRUE(logged("\"" + temporary + "\"")) << everything_reported();
        }
        EXPECT_EQ(names_in(own.local("/home/u")), expected_names);
        EXPECT_EQ(open_count("OUT"), 0);
        expect_nothing_left_open();
        EXPECT_EQ(host->deassign("OUT"), 0u);
    }
    expect_no_leak();
}

// A client ended in the middle of the transfer (as Ctrl-C or a lost server
// ends it) leaves the old file whole; the partial copy under the temporary
// name is named, since no command can remove it any more.
TEST_F(close_upload_test, an_upload_ended_mid_transfer_keeps_the_old_file) {
    fake.write_remote("/home/u/x.txt", "old\n");
    fake.delay_transfer(30000);
    ASSERT_EQ(assign("OUT", "/home/u/x.txt"), 0u);
    opened o = open_and_write("OUT", {"new"});
    ASSERT_NE(o.context, nullptr);

    // Ends the client once the temporary file has appeared (bounded).
    std::thread ender([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& name : names_in(fake.local("/home/u"))) {
                if (name.rfind(".x.txt.qor-", 0) == 0) {
                    host->kernel().interrupt_clients();
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const status_code closed = close(o.context);
    ender.join();
    EXPECT_EQ(closed, status::failed);
    EXPECT_EQ(fake.read_remote("/home/u/x.txt"), "old\n");
    const std::string temporary = temporary_name(fake.command_log(), "x.txt");
    ASSERT_FALSE(temporary.empty());
    EXPECT_TRUE(logged("\"" + temporary + "\"")) << everything_reported();
    EXPECT_EQ(names_in(fake.local("/home/u")), (std::vector<std::string>{temporary, "a.txt", "c.txt", "x.txt"}));
    // The leftover is readable by its owner alone.
    struct stat info {};
    ASSERT_EQ(::stat(fake.local("/home/u/" + temporary).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(open_count("OUT"), 0);
    expect_nothing_left_open();
    EXPECT_EQ(host->deassign("OUT"), 0u);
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
        start_own_client(own);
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

// A TEMP file whose records never reached the disk (here it writes to
// /dev/full) fails its inner close: the close returns that failure, uploads
// nothing (the remote file keeps its bytes), and still ends the open, so the
// fileref can be opened again and deassigned.
TEST_F(close_upload_test, a_write_failure_at_close_ends_the_open_and_uploads_nothing) {
    fake.write_remote("/home/u/kept.txt", "kept\n");
    for (int plain = 0; plain < 2; ++plain) {
        SCOPED_TRACE(plain ? "slot 27" : "slot 21");
        ASSERT_EQ(assign("OUT", "/home/u/kept.txt"), 0u);
        host->temps().faults().disk_full = true;
        opened o = open_and_write("OUT", {"lost", "records"});
        host->temps().faults().disk_full = false;
        ASSERT_NE(o.context, nullptr);
        fake.clear_log();
        host->clear_messages();
        EXPECT_EQ(plain ? close_plain(o.context) : close(o.context), qor_host::engine_status::io_error);
        EXPECT_TRUE(logged("nothing was uploaded"));
        EXPECT_TRUE(fake.command_log().empty());
        EXPECT_EQ(fake.read_remote("/home/u/kept.txt"), "kept\n");
        EXPECT_EQ(open_count("OUT"), 0);
        expect_nothing_left_open();

        // The fileref is free again: a new open writes, a deassign ends it.
        opened again = open_and_write("OUT", {"fresh"});
        ASSERT_NE(again.context, nullptr);
        EXPECT_EQ(close(again.context), 0u) << failure_text();
        EXPECT_EQ(fake.read_remote("/home/u/kept.txt"), "fresh\n");
        EXPECT_EQ(host->deassign("OUT"), 0u);
        fake.write_remote("/home/u/kept.txt", "kept\n");
    }
    expect_no_leak();
}

// A close that abandons the output (its statement failed) sends nothing:
// the records written before the failure never replace the remote file,
// the TEMP file goes, the open ends, and a NOTE says the file is unchanged.
TEST_F(close_upload_test, an_abandoned_output_sends_nothing_and_keeps_the_remote_file) {
    fake.write_remote("/home/u/kept.txt", "kept\n");
    for (int plain = 0; plain < 2; ++plain) {
        SCOPED_TRACE(plain ? "slot 27" : "slot 21");
        ASSERT_EQ(assign("OUT", "/home/u/kept.txt"), 0u);
        opened o = open_and_write("OUT", {"partial", "records"});
        ASSERT_NE(o.context, nullptr);
        const std::string temp = local_path(o.context);
        fake.clear_log();
        host->clear_messages();
        const auto status = plain ? close_plain(o.context, qor::close_abandons_output)
                                  : close(o.context, qor::close_abandons_output);
        EXPECT_EQ(status, 0u) << failure_text();
        EXPECT_TRUE(logged("nothing was uploaded and the remote file \"kept.txt\" is unchanged"))
            << everything_reported();
        EXPECT_TRUE(fake.command_log().empty());
        EXPECT_EQ(fake.read_remote("/home/u/kept.txt"), "kept\n");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(fake.local("/home/u")), {}), 3);
        EXPECT_FALSE(std::filesystem::exists(temp));
        EXPECT_EQ(open_count("OUT"), 0);
        expect_nothing_left_open();

        // An input open has nothing to abandon: its close is a close.
        opened in = open("OUT", qor::open_input);
        ASSERT_EQ(in.status, 0u) << failure_text();
        EXPECT_EQ(close(in.context, qor::close_abandons_output), 0u);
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
