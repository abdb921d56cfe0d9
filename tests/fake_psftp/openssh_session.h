// The commands of the stand-in when it speaks as OpenSSH's sftp 9.2: cd,
// pwd, ls, get, put, mkdir, rm, rename, chmod, progress, quit. Each prints what
// sftp prints for it against an OpenSSH server: nothing when a command
// succeeds (beyond "Fetching ...", "Uploading ...", "Removing ..."), its
// error line when it fails.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tests/fake_psftp/fake_settings.h"
#include "tests/fake_psftp/openssh_words.h"
#include "tests/fake_psftp/remote_tree.h"
#include "tests/fake_psftp/terminal_output.h"

namespace fake_psftp {

class openssh_session {
public:
    openssh_session(const settings& options, terminal_output& out, const remote_tree& tree);

    // Runs one command line (without its line end). False when the command
    // failed (what ends a batch run).
    bool run(std::string_view line);
    bool quit_requested() const { return quit_; }

private:
    using words = std::vector<sftp_word>;

    bool change_directory(const words& arguments);
    bool list(const std::string& flags, const words& arguments);
    bool get(const words& arguments);
    bool put(const words& arguments);
    bool make_directory(const words& arguments);
    bool remove(const words& arguments);
    bool rename(const std::string& flags, const words& arguments);
    bool change_mode(const words& arguments);
    // One listing line of an entry, the name printed as `shown`.
    void print_entry(const std::string& remote_path, const std::string& shown, bool long_view);
    std::string absolute(const std::string& word) const;
    void progress_line(const std::string& name, long long size);

    const settings& options_;
    terminal_output& out_;
    const remote_tree& tree_;
    std::string directory_;
    bool quit_ = false;
    bool progress_ = true;
};

}  // namespace fake_psftp
