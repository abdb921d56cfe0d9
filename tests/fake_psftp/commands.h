// The commands of the stand-in: cd, pwd, ls, get, put, mkdir, quit. Each
// prints what psftp 0.78 prints for it against an OpenSSH server.
#pragma once

#include <string>
#include <string_view>

#include "tests/fake_psftp/fake_settings.h"
#include "tests/fake_psftp/remote_tree.h"
#include "tests/fake_psftp/terminal_output.h"

namespace fake_psftp {

class command_session {
public:
    command_session(const settings& options, terminal_output& out, const remote_tree& tree);

    // Runs one command line (without its line end). False when the command
    // failed (what stops a batch run).
    bool run(std::string_view line);
    bool quit_requested() const { return quit_; }
    const std::string& directory() const { return directory_; }

private:
    bool change_directory(const std::vector<std::string>& words);
    bool list(const std::vector<std::string>& words);
    bool get(const std::vector<std::string>& words);
    bool put(const std::vector<std::string>& words);
    bool make_directory(const std::vector<std::string>& words);
    // Options of get and put; false (and the message) on an unknown one.
    bool take_options(const std::string& command, const std::vector<std::string>& words, std::size_t* first);
    // Sleeps between a transfer's start line and its end.
    void transfer_pause();

    const settings& options_;
    terminal_output& out_;
    const remote_tree& tree_;
    std::string directory_;
    bool quit_ = false;
};

}  // namespace fake_psftp
