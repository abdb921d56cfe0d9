// The commands of the stand-in: cd, pwd, ls, get, put, mkdir, rm, mv, chmod,
// quit. Each prints what psftp 0.78 prints for it against an OpenSSH server.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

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
    bool remove(const std::vector<std::string>& words);
    bool move(const std::vector<std::string>& words);
    // Whether a remote path lies in FAKE_PSFTP_OTHER_DEVICE.
    bool on_other_device(const std::string& path) const;
    bool change_mode(const std::vector<std::string>& words);
    // The names in a directory, sorted by bytes; false when it cannot be read.
    bool names_in(const std::string& directory, std::vector<std::string>* names) const;
    // The remote paths a word of rm, mv or chmod stands for: its matches when
    // it is a wildcard (none: "WORD: nothing matched", false), else the word
    // with its escapes taken off.
    bool expand(const std::string& word, std::vector<std::string>* paths);
    // Calls act(path) for every path words[first..end) stand for; false when
    // a word matched nothing or an act failed.
    bool each_path(const std::vector<std::string>& words, std::size_t first, std::size_t end,
                   const std::function<bool(const std::string&)>& act);
    // Whether the directory of `path` lets names in it be made or removed.
    bool may_change(const std::string& path) const;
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
