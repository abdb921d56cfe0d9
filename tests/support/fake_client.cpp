// Set-up of the stand-in client for one test: its private directory, its
// switches and its logs.
#include "tests/support/fake_client.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "host/process_kernel.h"
#include "tests/fake_psftp/canned_replies.h"

namespace qor_test {

namespace {

namespace fs = std::filesystem;

// Every switch fake_psftp reads, so that apply() can clear those a test
// did not set (the kernel keeps what an earlier apply() gave it).
const char* const all_switches[] = {
    "FAKE_PSFTP_START_DIR",
    "FAKE_PSFTP_CHUNKS",
    "FAKE_PSFTP_CHUNK_DELAY_MS",
    "FAKE_PSFTP_START_DELAY_MS",
    "FAKE_PSFTP_TRANSFER_DELAY_MS",
    "FAKE_PSFTP_SILENT",
    "FAKE_PSFTP_ASK_PASSWORD",
    "FAKE_PSFTP_PASSWORD",
    "FAKE_PSFTP_REFUSE_HOST_KEY",
    "FAKE_PSFTP_UNKNOWN_HOST",
    "FAKE_PSFTP_CHANGED_HOST_KEY",
    "FAKE_PSFTP_DIE",
    "FAKE_PSFTP_ECHO",
    "FAKE_PSFTP_REPORT_TERMINAL",
    "FAKE_PSFTP_USER",
    "FAKE_PSFTP_GROUP",
    "FAKE_PSFTP_SORT_LIMIT",
};

// A file that cannot be opened gives an empty string, which is how read_remote answers "" for a
// missing path and why the logs read as empty before the client writes them.
std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream all;
    all << file.rdbuf();
    return all.str();
}

// Splits after each line feed, keeping it.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(begin, end - begin));
        begin = end;
    }
    return lines;
}

// TMPDIR is used unless it is unset or empty, otherwise /tmp. mkdtemp fills in the six X's in
// place and creates the directory. A failure throws, so the constructor fails before any member
// path is used.
std::string make_private_directory() {
    const char* parent = std::getenv("TMPDIR");
    std::string pattern = std::string(parent != nullptr && *parent != '\0' ? parent : "/tmp") + "/qor-fake-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make " + pattern);
    return pattern;
}

// Gives the owner every right back, so that removal works after deny_remote.
void restore_rights(const fs::path& top) {
    std::error_code ignored;
    ::chmod(top.c_str(), 0755);
    for (auto it = fs::recursive_directory_iterator(top, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        if (!it->is_symlink(ignored)) ::chmod(it->path().c_str(), it->is_directory(ignored) ? 0755 : 0644);
    }
}

}  // namespace

fake_client::fake_client()
    : base_(make_private_directory()),
      root_(base_ + "/remote"),
      home_(base_ + "/home"),
      scratch_(base_ + "/scratch"),
      log_(base_ + "/commands.log"),
      launch_log_(base_ + "/launches.log"),
      canned_file_(base_ + "/canned.txt") {
    fs::create_directories(root_);
    fs::create_directories(home_ + "/.putty");
    fs::create_directories(scratch_);
}

fake_client::~fake_client() {
    std::error_code ignored;
    // The rights come back first, because remove_all cannot clear a directory left at mode 0 by
    // deny_remote.
    restore_rights(base_);
    fs::remove_all(base_, ignored);
}

std::string fake_client::program() { return QOR_FAKE_CLIENT; }

// The link is made on the first call only; symlink_status makes an existing link count even if it
// dangles, so later calls return the same path.
std::string fake_client::openssh_program() const {
    const std::string link = base_ + "/bin/sftp";
    std::error_code ignored;
    if (!fs::exists(fs::symlink_status(link, ignored))) {
        fs::create_directories(base_ + "/bin");
        fs::create_symlink(program(), link);
    }
    return link;
}
const std::string& fake_client::root() const { return root_; }
const std::string& fake_client::scratch() const { return scratch_; }
const std::string& fake_client::home() const { return home_; }

// "/a/b" becomes root_ + "/a/b", "a" becomes root_ + "/a", and "" becomes root_ + "/". ".." is not
// resolved, so it can lead out of the tree.
std::string fake_client::local(const std::string& remote_path) const {
    if (remote_path.empty() || remote_path[0] != '/') return root_ + "/" + remote_path;
    return root_ + remote_path;
}

void fake_client::write_remote(const std::string& remote_path, const std::string& bytes) {
    const fs::path where = local(remote_path);
    fs::create_directories(where.parent_path());
    std::ofstream file(where, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Checked after the write, so a failed open or a failed write both throw; empty bytes make an
    // empty file.
    if (!file) throw std::runtime_error("cannot write " + where.string());
}

void fake_client::make_remote_directory(const std::string& remote_path) { fs::create_directories(local(remote_path)); }

void fake_client::make_remote_link(const std::string& remote_path, const std::string& target) {
    const fs::path where = local(remote_path);
    fs::create_directories(where.parent_path());
    // The target is stored as given, not passed through local(), so an absolute target names a
    // real local path.
    fs::create_symlink(target, where);
}

std::string fake_client::read_remote(const std::string& remote_path) const { return read_file(local(remote_path)); }

bool fake_client::remote_exists(const std::string& remote_path) const {
    std::error_code ignored;
    // A dangling link counts as existing, and any error reads as absent.
    return fs::exists(fs::symlink_status(local(remote_path), ignored));
}

// Mode 0 takes the owner's rights too; the return value is ignored, and restore_rights undoes it
// at destruction.
void fake_client::deny_remote(const std::string& remote_path) { ::chmod(local(remote_path).c_str(), 0); }

void fake_client::set_start_directory(const std::string& remote_directory) {
    set("FAKE_PSFTP_START_DIR", remote_directory);
}

void fake_client::cut_output(const std::vector<int>& sizes, int delay_ms) {
    std::string list;
    // {5, 7} gives "5,7"; an empty list gives "", which the client reads as unset.
    for (const int size : sizes) list += (list.empty() ? "" : ",") + std::to_string(size);
    set("FAKE_PSFTP_CHUNKS", list);
    set("FAKE_PSFTP_CHUNK_DELAY_MS", std::to_string(delay_ms));
}

void fake_client::delay_start(int ms) { set("FAKE_PSFTP_START_DELAY_MS", std::to_string(ms)); }
void fake_client::delay_transfer(int ms) { set("FAKE_PSFTP_TRANSFER_DELAY_MS", std::to_string(ms)); }

void fake_client::ask_password(const std::string& accepted) {
    set("FAKE_PSFTP_ASK_PASSWORD", "1");
    set("FAKE_PSFTP_PASSWORD", accepted);
}

void fake_client::refuse_host_key() { set("FAKE_PSFTP_REFUSE_HOST_KEY", "1"); }
void fake_client::unknown_host() { set("FAKE_PSFTP_UNKNOWN_HOST", "1"); }
void fake_client::changed_host_key() { set("FAKE_PSFTP_CHANGED_HOST_KEY", "1"); }
void fake_client::echo_commands() { set("FAKE_PSFTP_ECHO", "1"); }

void fake_client::die_in_reply(const std::string& command_prefix, int bytes, int exit_status) {
    set("FAKE_PSFTP_DIE", command_prefix + ":" + std::to_string(bytes) + ":" + std::to_string(exit_status));
}

void fake_client::canned(const std::string& command_prefix, const std::string& raw_reply, int times,
                         bool then_exit) {
    canned_.push_back({command_prefix, raw_reply, times, then_exit});
    // The whole file is rewritten on each call, so it always matches canned_ in call order.
    write_canned_file();
}

void fake_client::write_canned_file() const {
    std::ofstream file(canned_file_, std::ios::binary | std::ios::trunc);
    const auto write = [&file](const canned_reply& reply) {
        // One line per reply: times, escaped prefix, escaped bytes, then "exit" if set, separated
        // by tabs.
        file << reply.times << '\t' << fake_psftp::escape(reply.prefix) << '\t' << fake_psftp::escape(reply.bytes)
             << (reply.then_exit ? "\texit" : "") << '\n';
    };
    // psftp's probe for names holding a line feed (an "ls" of one byte
    // class) runs over the stand-in's own tree unless a test cans it by its
    // own prefix: a canned "ls" is the listing.
    const std::string probe = "ls \"*[^";
    // Starts-with tests. Since the first matching prefix wins, the test's own probe replies go
    // first, then the fixed "run" line, and only then the rest, so an "ls" reply cannot catch the
    // probe.
    for (const canned_reply& reply : canned_) {
        if (reply.prefix.rfind(probe, 0) == 0) write(reply);
    }
    file << 0 << '\t' << fake_psftp::escape(probe) << "\t\trun\n";
    for (const canned_reply& reply : canned_) {
        if (reply.prefix.rfind(probe, 0) != 0) write(reply);
    }
}

// A known name gets its value replaced in place, a new one is appended; names are not checked
// against all_switches.
void fake_client::set(const std::string& name, const std::string& value) {
    for (auto& [known, held] : switches_) {
        if (known == name) {
            held = value;
            return;
        }
    }
    switches_.emplace_back(name, value);
}

// The switch is kept with an empty value rather than removed, so the next apply() overwrites any
// earlier value in the kernel.
void fake_client::unset(const std::string& name) { set(name, ""); }

// Empty until canned() is first called, so the client is pointed at no file.
std::vector<std::pair<std::string, std::string>> fake_client::environment() const {
    std::vector<std::pair<std::string, std::string>> variables = {
        {"FAKE_PSFTP_ROOT", root_},
        {"FAKE_PSFTP_LOG", log_},
        {"FAKE_PSFTP_LAUNCH_LOG", launch_log_},
        {"FAKE_PSFTP_CANNED", canned_.empty() ? std::string() : canned_file_},
        {"HOME", home_},
    };
    // Blanks make a later apply() clear switches an earlier one set.
    for (const char* name : all_switches) variables.emplace_back(name, "");
    // What the test set wins, also over the fixed entries above.
    for (const auto& [name, value] : switches_) {
        bool listed = false;
        for (auto& [known, held] : variables) {
            // The comma runs both assignments. set("HOME", "/x") replaces home_ here, and an
            // unlisted name is appended after the loop.
            if (known == name) held = value, listed = true;
        }
        if (!listed) variables.emplace_back(name, value);
    }
    return variables;
}

void fake_client::apply(qor_host::process_kernel& kernel) const {
    // One kernel call per variable; changes made later reach the kernel only on the next apply().
    for (const auto& [name, value] : environment()) kernel.set_client_environment(name, value);
}

std::vector<std::string> fake_client::full_log() const { return lines_of(read_file(log_)); }

std::vector<std::string> fake_client::command_log() const {
    std::vector<std::string> commands;
    // full_log()'s temporary lives for the whole loop, so its lines can be moved out.
    for (std::string& line : full_log()) {
        if (line.rfind(sync_word_prefix, 0) != 0) commands.push_back(std::move(line));
    }
    return commands;
}

std::string fake_client::raw_log() const {
    std::string joined;
    // Each line keeps its ending, so the joined text is the log minus the sync lines.
    for (const std::string& line : command_log()) joined += line;
    return joined;
}

// Opening with trunc empties or creates the file, and it closes at the end of the statement.
void fake_client::clear_log() { std::ofstream truncate(log_, std::ios::binary | std::ios::trunc); }

std::vector<std::string> fake_client::launch_log() const {
    std::vector<std::string> lines = lines_of(read_file(launch_log_));
    for (std::string& line : lines) {
        // Unlike command_log, only the final line feed of each line is dropped.
        if (!line.empty() && line.back() == '\n') line.pop_back();
    }
    return lines;
}

}  // namespace qor_test
