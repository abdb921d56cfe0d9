// Helpers that set up the stand-in client tests/fake_psftp for one test.
//
// fake_psftp speaks like psftp 0.78 over a local directory that stands for the
// remote side. A test makes a fake_client, fills its remote tree, picks its
// switches, hands its environment to the host's kernel and names
// fake.program() as the client (PATH= in the fileref options):
//
//   qor_test::fake_client fake;                       // private directory, removed at the end
//   fake.write_remote("/home/u/data.txt", "a\nb\n");  // remote /home/u/data.txt
//   fake.make_remote_directory("/home/u/empty");
//   fake.set_start_directory("/home/u");              // "Remote working directory is /home/u"
//   fake.cut_output({5, 7}, 400);                     // each reply: 5 bytes, wait 400 ms, 7 bytes, wait, 7, ...
//   fake.canned("ls", "Listing directory /home/u\n...psftp> ");  // exact bytes after "ls..."
//   fake.apply(host.kernel());                        // FAKE_PSFTP_* and HOME for every launch
//   ... host.assign("IN", "/home/u/data.txt", "path='" + fake.program() + "' host=h ...") ...
//   EXPECT_EQ(fake.command_log(), (std::vector<std::string>{"cd \"/home/u\"\r\n", ...}));
//
// Every switch is an environment variable of fake_psftp (listed at the top of
// tests/fake_psftp/main.cpp); set() reaches any of them by name. Switches
// and the tree may change between launches: each launch reads them anew,
// but switches reach the kernel only through apply(), so call it after
// changing them.
//
// Line ends: fake_psftp prints "\n" and, under the kernel's pseudo-terminal,
// the terminal makes it CR LF, as with the real client. Canned replies are
// written raw (the terminal's output translation is suspended for them), so
// write "\r\n" in a canned reply where the module must see CR LF.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qor_host {
class process_kernel;
}

namespace qor_test {

// How the sync lines the module sends after each command begin.
inline constexpr std::string_view sync_word_prefix = "qorsync-";

class fake_client {
public:
    fake_client();   // a private directory holding the remote root, HOME, scratch space and logs
    ~fake_client();  // removes it
    fake_client(const fake_client&) = delete;
    fake_client& operator=(const fake_client&) = delete;

    // The executable (QOR_FAKE_CLIENT).
    static std::string program();
    // A link named "sftp" to it, in this fake_client's directory: run under
    // that name the stand-in speaks as OpenSSH's sftp.
    std::string openssh_program() const;

    // The local directory that stands for the remote "/".
    const std::string& root() const;
    // Where a remote absolute path lives locally.
    std::string local(const std::string& remote_path) const;
    // A private local directory for the test's own files (not part of the remote tree).
    const std::string& scratch() const;
    // The HOME given to the client.
    const std::string& home() const;

    // ---- the remote tree (parents are made as needed)
    void write_remote(const std::string& remote_path, const std::string& bytes);
    void make_remote_directory(const std::string& remote_path);
    void make_remote_link(const std::string& remote_path, const std::string& target);
    std::string read_remote(const std::string& remote_path) const;  // "" when missing
    bool remote_exists(const std::string& remote_path) const;
    // Makes a remote path unreadable for the client: it answers "permission denied".
    void deny_remote(const std::string& remote_path);

    // ---- switches
    void set_start_directory(const std::string& remote_directory);  // default "/"
    // Cut every reply (what one command prints, prompt included; the login
    // banner is one too) into writes of these sizes, the last one repeating,
    // sleeping delay_ms between them. Sizes count the bytes the stand-in
    // writes, before the terminal turns LF into CR LF.
    void cut_output(const std::vector<int>& sizes, int delay_ms);
    void delay_start(int ms);                             // before printing anything
    void delay_transfer(int ms);                          // between a transfer's start line and its prompt
    void ask_password(const std::string& accepted = "");  // "u@h's password: " and wait; "" accepts nothing
    void refuse_host_key();                               // the host key is not cached
    void unknown_host();                                  // "ssh_init: Name or service not known", exit 1
    void changed_host_key();                              // (as sftp) the server's key is not the known one
    // Prints the first `bytes` bytes of the reply to the first command
    // beginning with `command_prefix`, then exits with `exit_status` (no prompt).
    void die_in_reply(const std::string& command_prefix, int bytes, int exit_status = 1);
    // The reply to commands beginning with `command_prefix` is exactly these
    // bytes (prompt included if wanted; the command is not run). Later calls
    // add more; the first matching prefix wins. `times` > 0 limits how often
    // it answers within one launch. With `then_exit` the client ends (status
    // 1) right after the reply.
    void canned(const std::string& command_prefix, const std::string& raw_reply, int times = 0,
                bool then_exit = false);
    void echo_commands();                                         // echo each command line after the prompt
    void set(const std::string& name, const std::string& value);  // any switch by its variable name
    void unset(const std::string& name);                          // an empty value counts as unset

    // The environment a launch needs (FAKE_PSFTP_*, HOME).
    std::vector<std::pair<std::string, std::string>> environment() const;
    // Sets environment() into the kernel's client environment.
    void apply(qor_host::process_kernel& kernel) const;

    // Command lines received, byte for byte, each with the bytes that ended it
    // ("cd \"/x\"\r\n"); over all launches since the fake_client was made.
    // The sync lines the module sends after each command are left out.
    std::vector<std::string> command_log() const;
    std::string raw_log() const;  // the same, joined
    // Every line received, sync lines included.
    std::vector<std::string> full_log() const;
    void clear_log();
    // Argument vectors of the launches, one line each, arguments separated by
    // a blank (as fake_psftp received them).
    std::vector<std::string> launch_log() const;

private:
    void write_canned_file() const;

    std::string base_;
    std::string root_;
    std::string home_;
    std::string scratch_;
    std::string log_;
    std::string launch_log_;
    std::string canned_file_;
    std::vector<std::pair<std::string, std::string>> switches_;
    struct canned_reply {
        std::string prefix;
        std::string bytes;
        int times;
        bool then_exit;
    };
    std::vector<canned_reply> canned_;
};

}  // namespace qor_test
