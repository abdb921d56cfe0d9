// The stand-in client: first that it answers as the real psftp does (the same
// commands over the same tree, through the same kernel), then each switch
// that shapes its replies for the module's tests.
#include "tests/support/fake_client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "host/process_kernel.h"
#include "tests/support/kernel_session.h"
#include "tests/support/sftp_server.h"
#include "tests/support/text_checks.h"

namespace {

namespace fs = std::filesystem;
using qor_test::client_prompt;
using qor_test::contains;
using qor_test::ends_with;
using qor_test::fake_client;
using qor_test::kernel_session;

// Closes the stream before setting the mode, so a mode such as perms::none (used for denied.txt)
// only applies after the bytes are in. It also creates missing parents and truncates any existing
// file.
void write_file(const fs::path& path, const std::string& bytes, fs::perms mode = fs::perms(0644)) {
    fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
    file.close();
    fs::permissions(path, mode);
}

std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream all;
    all << file.rdbuf();
    return all.str();
}

// Names and sizes under a directory, one line each, sorted.
std::vector<std::string> inventory(const fs::path& top) {
    // Errors go into ignored instead of throwing, and unreadable directories are skipped, so a
    // tree holding denied_dir can still be listed. Entries look like "sub/", "sub/in.txt 3" or
    // "a.txt 6". The symlink test comes first, so link is recorded as "link -> link" and not as a
    // directory.
    std::vector<std::string> entries;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(top, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        const std::string relative = fs::relative(it->path(), top).string();
        if (it->is_symlink(ignored))
            entries.push_back(relative + " -> link");
        else if (it->is_directory(ignored))
            entries.push_back(relative + "/");
        else
            entries.push_back(relative + " " + std::to_string(it->file_size(ignored)));
    }
    // Sorting makes the result independent of directory order, so two runs over the same tree
    // compare equal.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// ------------------------------------------------------------ against psftp

// One transcript line per line the client printed; in listing lines the
// owner, group and time columns (which depend on the account and the
// minute) are masked.
std::vector<std::string> comparable_lines(const std::string& transcript) {
    // Matches a long listing line: mode column, link count, owner, group, size, a three-letter
    // month, day, time or year, then the name. The rebuilt line keeps mode, link count, size and
    // name, replaces owner, group and the whole date with OWNER, GROUP and TIME, and collapses
    // runs of blanks to one.
    static const std::regex listing(R"(^([-dlcbps][-rwxsStT]{9}) +(\d+) +\S+ +\S+ +(\d+) +\w{3} +\d+ +[\d:]+ (.*)$)");
    std::vector<std::string> lines;
    std::istringstream in(transcript);
    std::string line;
    while (std::getline(in, line)) {
        // Client lines end in \r\n and getline splits only on \n, so the trailing \r is dropped
        // before matching.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::smatch parts;
        if (std::regex_match(line, parts, listing)) {
            line = parts[1].str() + " " + parts[2].str() + " OWNER GROUP " + parts[3].str() + " TIME " + parts[4].str();
        }
        lines.push_back(line);
    }
    return lines;
}

// Line by line, so that a difference shows where it is.
void expect_same_lines(const std::vector<std::string>& imitation, const std::vector<std::string>& real) {
    // Lines are compared by index, and a side with fewer lines shows "(none)". The loop stops
    // after ten differing lines, so a single inserted line does not flood the output with every
    // later line.
    int differences = 0;
    for (std::size_t i = 0; i < std::max(imitation.size(), real.size()) && differences < 10; ++i) {
        const std::string mine = i < imitation.size() ? imitation[i] : "(none)";
        const std::string theirs = i < real.size() ? real[i] : "(none)";
        if (mine != theirs) ++differences;
        EXPECT_EQ(mine, theirs) << "line " << i + 1;
    }
}

// Runs the real psftp and the fake client against the same test server, each starting from a
// freshly built tree. Their transcripts and the resulting remote and local trees can then be
// compared.
class fake_matches_psftp : public qor_test::sftp_server_test {
protected:
    // The same tree before each run.
    void build_tree() {
        const fs::path remote = server().remote_dir;
        std::error_code ignored;
        // Each top-level entry is first given owner permissions, because the previous run left
        // denied.txt and denied_dir with none. Without this, remove_all could not clear them.
        for (const auto& entry : fs::directory_iterator(remote, ignored)) {
            fs::permissions(entry.path(), fs::perms::owner_all, ignored);
            fs::remove_all(entry.path(), ignored);
        }
        write_file(remote / "a.txt", "hello\n");
        // The names test quoting and argument parsing: a leading blank, a leading dash, an
        // embedded double quote, a dot file, names that read like error text or secrets, and a
        // non-ASCII UTF-8 name.
        write_file(remote / " name with blank", "");
        write_file(remote / "-dash", "dash\n");
        write_file(remote / "q\"x", "quote\n");
        write_file(remote / ".hidden", "h\n");
        write_file(remote / "failures.txt", "1\n");
        write_file(remote / "no such file or directory.txt", "2\n");
        write_file(remote / "passwords.csv", "3\n");
        write_file(remote / "\xC3\xA9t\xC3\xA9.txt", "4\n");
        write_file(remote / "sub" / "in.txt", "in\n");
        fs::create_directories(remote / "empty");
        // The link target is relative, so link resolves to the sibling directory sub and "cd link"
        // lands there.
        fs::create_symlink("sub", remote / "link");
        // The denied entries are made only when the account is not root, because root ignores mode
        // bits and the permission replies would differ. denied_dir loses its permissions only
        // after give_to_user has been applied to the tree.
        if (permissions_apply()) {
            write_file(remote / "denied.txt", "secret\n", fs::perms::none);
            fs::create_directories(remote / "denied_dir");
        }
        server().give_to_user(remote);
        if (permissions_apply()) fs::permissions(remote / "denied_dir", fs::perms::none);

        // The local side is rebuilt too, so the gets of both runs write into the same empty
        // starting state.
        fs::remove_all(local, ignored);
        fs::create_directories(local / "ldir");
        write_file(local / "up.txt", "up\n");
    }

    bool permissions_apply() const { return server().user != "root"; }

    std::vector<std::string> script() const {
        const std::string r = server().remote_dir;
        const std::string l = local.string();
        // Besides working commands, the script drives error paths. These include missing files and
        // directories, a directory given to get, odd quoting, a dash-led name with and without
        // "--", bad options, a missing argument, an unknown command, an empty line and a bare cd.
        // Comparing the real and fake transcripts therefore checks their error wording as well.
        std::vector<std::string> commands = {
            "cd " + r,
            "pwd",
            "ls",
            "ls *.txt",
            "ls nomatch*",
            "ls nosuch",
            "ls a.txt",
            "ls sub",
            "ls \"sub\"/*",
            "ls nosuch/*.txt",
            "cd nosuch",
            "cd a.txt",
            "cd link",
            "pwd",
            "cd ..",
            "cd \"" + r + "\"",
            "mkdir newdir",
            "mkdir newdir",
            "mkdir nosuch/x",
            "mkdir \"dir with blank\"",
            "get a.txt " + l + "/a.txt",
            "get nosuch.txt " + l + "/n.txt",
            "get sub " + l + "/sub",
            "get \"q\"\"x\" " + l + "/qx",
            "get -- -dash " + l + "/dash",
            "get \"-dash\" " + l + "/dash2",
            "get failures.txt " + l + "/f.txt",
            "get \"no such file or directory.txt\" \"" + l + "/nsf file.txt\"",
            "get passwords.csv " + l + "/p.csv",
            "get a.txt /nonexistent-qorxbams/x",
            "get -x a",
            "get",
            "put " + l + "/up.txt up.txt",
            "put " + l + "/up.txt \"q\"\"y\"",
            "put " + l + "/nosuch",
            "put " + l + "/ldir ldir-up",
            "put " + l + "/up.txt sub",
            "put " + l + "/up.txt nosuch/x",
            "put -- " + l + "/up.txt -up",
            "frobnicate",
            "",
            "ls",
            "cd",
            "pwd",
        };
        if (permissions_apply()) {
            for (const std::string& command : std::vector<std::string>{
                     "cd " + r, "get denied.txt " + l + "/d.txt", "cd denied_dir", "ls denied_dir",
                     "put " + l + "/up.txt denied_dir/x", "mkdir denied_dir/x", "ls denied_dir/*"}) {
                commands.push_back(command);
            }
        }
        return commands;
    }

    // Runs the script through the kernel; returns everything printed.
    std::string transcript(const std::string& command_line, qor_host::process_kernel& kernel) {
        // Launches the client, then keeps the banner and each command's reply in order. Every
        // command is sent with \r\n, and the client must close cleanly with exit status 0.
        kernel_session client(kernel);
        EXPECT_EQ(client.launch(command_line), 0u);
        std::string all = client.read_reply();
        for (const std::string& command : script()) {
            EXPECT_EQ(client.send(command + "\r\n"), 0u);
            all += client.read_reply();
        }
        EXPECT_EQ(client.close(), 0u);
        EXPECT_EQ(client.exit_status(), 0);
        return all;
    }

    // The local tree lives under the client's home directory on the server side, where both
    // clients write their downloads.
    fs::path local = fs::path(server().client_home) / "local";
};

// The real client runs first, and both inventories are recorded. The tree is then rebuilt for the
// fake client, which is given root "/" so it sees real paths. Its start directory is the one psftp
// reported, so pwd and relative commands resolve alike.
TEST_F(fake_matches_psftp, same_commands_same_replies_same_effects) {
    build_tree();
    qor_host::process_kernel real_kernel;
    server().apply(real_kernel);
    const std::string real = transcript("psftp " + server().options + " " + server().user + "@127.0.0.1", real_kernel);
    const std::vector<std::string> real_remote = inventory(server().remote_dir);
    const std::vector<std::string> real_local = inventory(local);

    std::smatch start;
    // Takes the directory from the banner, for example "Remote working directory is /home/u\r\n"
    // gives "/home/u". Without it the fake client cannot be started in the same place.
    ASSERT_TRUE(std::regex_search(real, start, std::regex("Remote working directory is ([^\r]*)\r\n"))) << real;
    build_tree();
    fake_client fake;
    fake.set("FAKE_PSFTP_ROOT", "/");
    fake.set_start_directory(start[1].str());
    qor_host::process_kernel fake_kernel;
    fake.apply(fake_kernel);
    const std::string imitation =
        transcript(fake.program() + " " + server().options + " " + server().user + "@127.0.0.1", fake_kernel);

    expect_same_lines(comparable_lines(imitation), comparable_lines(real));
    EXPECT_EQ(inventory(server().remote_dir), real_remote);
    EXPECT_EQ(inventory(local), real_local);
    // The run covered what it meant to.
    EXPECT_TRUE(contains(real, "error while reading: failure")) << real;
    EXPECT_TRUE(contains(real, "mkdir " + server().remote_dir + "/newdir: OK")) << real;
    if (permissions_apply()) {
        EXPECT_TRUE(contains(real, ": permission denied\r\n")) << real;
    }
}

TEST_F(fake_matches_psftp, batch_run_prints_the_same_and_exits_the_same) {
    const std::string batch = server().client_home + "/batch.txt";
    // The batch file mixes working commands with a get of a missing file, and both clients must
    // end with the same exit status, 2.
    write_file(batch, "cd " + server().remote_dir + "\nls sub\nget nosuch.txt\npwd\n");
    build_tree();
    qor_host::process_kernel real_kernel;
    server().apply(real_kernel);
    kernel_session real(real_kernel);
    ASSERT_EQ(real.launch("psftp " + server().options + " -b " + batch + " " + server().user + "@127.0.0.1"), 0u);
    const std::string real_output = real.read_to_end();

    fake_client fake;
    fake.set("FAKE_PSFTP_ROOT", "/");
    qor_host::process_kernel fake_kernel;
    fake.apply(fake_kernel);
    kernel_session imitation(fake_kernel);
    ASSERT_EQ(
        imitation.launch(fake.program() + " " + server().options + " -b " + batch + " " + server().user + "@127.0.0.1"),
        0u);
    const std::string fake_output = imitation.read_to_end();

    expect_same_lines(comparable_lines(fake_output), comparable_lines(real_output));
    EXPECT_EQ(real.exit_status(), 2);
    EXPECT_EQ(imitation.exit_status(), 2);
}

// ------------------------------------------------------------ switches

class fake_switches : public ::testing::Test {
protected:
    // Launches the stand-in with the switches set so far.
    kernel_session& start(const std::string& arguments = "u@h") {
        // Switches are applied to the kernel at launch, so every setting on fake must be made
        // before start is called. The session is kept in client so that TearDown can release it.
        fake.apply(kernel);
        client = std::make_unique<kernel_session>(kernel);
        EXPECT_EQ(client->launch(fake.program() + " " + arguments), 0u);
        return *client;
    }
    // Tests that never call start leave client empty, so release is skipped for them.
    void TearDown() override {
        if (client) client->release();
    }

    fake_client fake;
    qor_host::process_kernel kernel;
    std::unique_ptr<kernel_session> client;
};

TEST_F(fake_switches, canned_reply_goes_out_exactly_and_only_as_often_as_asked) {
    const std::string reply = "Listing directory /x\r\nline one\r\npsftp> ";
    // The "ls" reply is limited to one use and also serves "ls -la", while the "pwd" reply has no
    // limit. The pwd reply holds a lone \r and a prompt-like "psftp >   ", which must not be taken
    // for the real prompt.
    fake.canned("ls", reply, 1);
    fake.canned("pwd", "weird\rpsftp >   \r\npsftp> ");
    kernel_session& c = start();
    c.read_reply();
    c.send("ls -la\r\n");
    EXPECT_EQ(c.read_reply(), reply);
    c.send("pwd\r\n");
    EXPECT_EQ(c.read_reply(), "weird\rpsftp >   \r\npsftp> ");
    c.send("ls\r\n");  // used up: the real listing now
    const std::string listing = c.read_reply();
    // rfind with position 0 checks that the listing begins with the header for "/", showing the
    // real listing took over after the canned one ran out.
    EXPECT_EQ(listing.rfind("Listing directory /\r\n", 0), 0u) << listing;
    EXPECT_TRUE(ends_with(listing, client_prompt));
}

// A canned reply that does not end with the prompt is one the client is
// still busy with: like the real client, it answers no line sent after it.
TEST_F(fake_switches, after_a_canned_reply_without_its_prompt_no_line_is_answered) {
    const std::string reply = "Listing directory /x\r\nline one\r\nhalf a li";
    fake.canned("ls", reply, 1);
    kernel_session& c = start();
    c.read_reply();
    c.send("ls -la\r\n");
    // The reply is read up to its own last bytes, because it has no prompt. The later pwd then
    // gets nothing within the short wait.
    EXPECT_EQ(c.read_reply("half a li", 5000), reply);
    c.send("pwd\r\n");
    EXPECT_EQ(c.read_reply(client_prompt, 500), "");
}

TEST_F(fake_switches, output_cut_into_chunks_arrives_whole) {
    fake.write_remote("/d/a.txt", "x");
    // read_reply must rebuild exactly the same text as without cutting, both for the banner and
    // for the cd reply.
    fake.cut_output({3, 1, 5}, 20);
    kernel_session& c = start();
    EXPECT_EQ(c.read_reply(), "Using username \"u\".\r\nRemote working directory is /\r\npsftp> ");
    c.send("cd /d\r\n");
    EXPECT_EQ(c.read_reply(), "Remote directory is now /d\r\npsftp> ");
}

TEST_F(fake_switches, client_that_dies_mid_reply_leaves_part_of_it_and_no_prompt) {
    // The client dies after ten characters of the cd reply, leaving "Remote dir" (ten characters)
    // on the output, then end of output and exit status 1.
    fake.die_in_reply("cd", 10);
    kernel_session& c = start();
    c.read_reply();
    c.send("cd /\r\n");
    EXPECT_EQ(c.read_to_end(), "Remote dir");
    EXPECT_TRUE(c.output_ended());
    EXPECT_EQ(c.exit_status(), 1);
}

TEST_F(fake_switches, echo_shows_the_command_after_the_prompt) {
    fake.echo_commands();
    kernel_session& c = start();
    c.read_reply();
    c.send("cd /\r\n");
    EXPECT_EQ(c.read_reply(), "cd /\r\nRemote directory is now /\r\npsftp> ");
}

TEST_F(fake_switches, transfer_start_line_comes_before_the_file_is_written) {
    fake.write_remote("/big.dat", "data\n");
    // With the transfer delayed, the start line is read on its own up to its \r\n. At that point
    // the target exists but is still empty, and only once the prompt arrives does it hold the
    // data.
    fake.delay_transfer(3000);
    kernel_session& c = start();
    c.read_reply();
    const std::string target = fake.scratch() + "/big.dat";
    c.send("get big.dat " + target + "\r\n");
    EXPECT_EQ(c.read_reply("\r\n"), "remote:/big.dat => local:" + target + "\r\n");
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(read_file(target), "") << "the data comes only with the prompt";
    EXPECT_EQ(c.read_reply(), client_prompt);
    EXPECT_EQ(read_file(target), "data\n");
}

// One login scenario: a switch to set, the arguments, an optional question and answer, where to
// stop reading, the expected text and the expected exit status.
struct login_case {
    const char* name;
    void (*configure)(fake_client&);
    std::string arguments;
    std::string question;  // what the client asks and waits on ("" for nothing)
    std::string answer;
    std::string until;  // what its output then ends with ("" for the end of output)
    std::string output;
    int exit_status;  // -1: still running
};

TEST_F(fake_switches, login_dialogues) {
    const std::string key_text =
        "The host key is not cached for this server:\r\n  h (port 2022)\r\nYou have no guarantee that the server is "
        "the computer you\r\nthink it is.\r\nThe server's ssh-ed25519 key fingerprint is:\r\n  ssh-ed25519 255 "
        "SHA256:c3RhbmQtaW4gaG9zdCBrZXkgZm9yIHRoZSB0ZXN0cw\r\n";
    const std::string store_question =
        "If you trust this host, enter \"y\" to add the key to PSFTP's\r\ncache and carry on connecting.\r\n"
        "If you want to carry on connecting just once, without adding\r\nthe key to the cache, enter \"n\".\r\n"
        "If you do not trust this host, press Return to abandon the\r\nconnection.\r\n"
        "Store key in cache? (y/n, Return cancels connection, i for more info) ";
    const std::string banner = "Using username \"u\".\r\nRemote working directory is /\r\npsftp> ";
    const std::string asked = "Using username \"u\".\r\nu@h's password: ";
    const login_case cases[] = {
        {"unknown host", [](fake_client& f) { f.unknown_host(); }, "u@h", "", "", "",
         "ssh_init: Name or service not known\r\n", 1},
        {"host key in batch mode", [](fake_client& f) { f.refuse_host_key(); }, "-batch -P 2022 u@h", "", "", "",
         key_text + "Connection abandoned.\r\nFATAL ERROR: Cannot confirm a host key in batch mode\r\n", 1},
        {"host key abandoned", [](fake_client& f) { f.refuse_host_key(); }, "-P 2022 u@h", "more info) ", "\r\n", "",
         key_text + store_question + "Connection abandoned.\r\n", 1},
        {"host key accepted once", [](fake_client& f) { f.refuse_host_key(); }, "-P 2022 u@h", "more info) ", "n\r\n",
         client_prompt, key_text + store_question + banner, -1},
        {"password in batch mode", [](fake_client& f) { f.ask_password("s3cret"); }, "-batch u@h", "", "", "",
         "Using username \"u\".\r\nFATAL ERROR: Cannot answer interactive prompts in batch mode\r\n", 1},
        {"wrong password", [](fake_client& f) { f.ask_password("s3cret"); }, "u@h", "password: ", "guess\r\n",
         "password: ", asked + "\r\nAccess denied\r\nu@h's password: ", -1},
        {"right password", [](fake_client& f) { f.ask_password("s3cret"); }, "u@h", "password: ", "s3cret\r\n",
         client_prompt, asked + "\r\nRemote working directory is /\r\npsftp> ", -1},
        {"password given with -pw", [](fake_client& f) { f.ask_password("s3cret"); }, "-pw s3cret u@h", "", "",
         client_prompt, banner, -1},
        {"no host", [](fake_client&) {}, "-P 22", "", "", client_prompt,
         "psftp: no hostname specified; use \"open host.name\" to connect\r\npsftp> ", -1},
        {"unknown option", [](fake_client&) {}, "-zz u@h", "", "", "",
         "psftp: unknown option \"-zz\"\r\n       try typing \"psftp -h\" for help\r\n", 1},
    };
    // Each case builds a fresh fake_client and session on the shared kernel, so switches from one
    // case do not carry into the next.
    for (const login_case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_client fresh;
        c.configure(fresh);
        fresh.apply(kernel);
        kernel_session session(kernel);
        ASSERT_EQ(session.launch(fresh.program() + " " + c.arguments), 0u);
        std::string output;
        // For example, "wrong password" reads up to "password: ", sends "guess\r\n", then reads to
        // the next "password: ". That yields the first prompt, then "\r\nAccess denied\r\n" and
        // the prompt again, and the client is still running.
        if (!c.question.empty()) {
            output = session.read_reply(c.question, 5000);
            session.send(c.answer);
        }
        output += session.read_reply(c.until, 5000);
        EXPECT_EQ(output, c.output);
        if (c.exit_status >= 0) {
            EXPECT_TRUE(session.output_ended());
            EXPECT_EQ(session.exit_status(), c.exit_status);
        } else {
            // A client left waiting is closed here, so the next case starts without it.
            EXPECT_TRUE(session.running());
            session.close();
        }
    }
}

TEST_F(fake_switches, permissions_follow_the_mode_bits) {
    fake.write_remote("/d/secret.txt", "s\n");
    fake.make_remote_directory("/d/closed");
    fake.deny_remote("/d/secret.txt");
    fake.deny_remote("/d/closed");
    kernel_session& c = start();
    c.read_reply();
    const std::string local = fake.scratch() + "/s.txt";
    // The first put fails on the local side because s.txt does not exist yet: the denied get wrote
    // nothing. The cases stay in this order for that reason.
    const std::pair<std::string, std::string> cases[] = {
        {"get /d/secret.txt " + local, "/d/secret.txt: open for read: permission denied\r\n"},
        {"cd /d/closed", "Directory /d/closed: permission denied\r\n"},
        {"ls /d/closed", "Listing directory /d/closed\r\nUnable to open /d/closed: permission denied\r\n"},
        {"mkdir /d/closed/x", "mkdir /d/closed/x: permission denied\r\n"},
        {"put " + local + " /d/closed/x", "local: unable to open " + local + "\r\n"},
    };
    for (const auto& [command, reply] : cases) {
        SCOPED_TRACE(command);
        c.send(command + "\r\n");
        EXPECT_EQ(c.read_reply(), reply + client_prompt);
    }
    // Once the local file exists, the same put reaches the remote side and is refused there by the
    // closed directory's mode.
    std::ofstream(local) << "l\n";
    c.send("put " + local + " /d/closed/x\r\n");
    EXPECT_EQ(c.read_reply(), "/d/closed/x: open for write: permission denied\r\n" + std::string(client_prompt));
}

TEST_F(fake_switches, logs_every_line_and_every_launch) {
    kernel_session& c = start("-P 22 -i k.ppk u@h");
    c.read_reply();
    c.send("cd \"/a b\"\r\n");
    c.read_reply();
    c.send("pwd\n");
    c.read_reply();
    // Lines are logged exactly as sent, line endings included, so "\r\n" and "\n" stay distinct.
    // The launch log holds the whole command line.
    EXPECT_EQ(fake.command_log(), (std::vector<std::string>{"cd \"/a b\"\r\n", "pwd\n"}));
    EXPECT_EQ(fake.launch_log(), std::vector<std::string>{fake.program() + " -P 22 -i k.ppk u@h"});
}

}  // namespace
