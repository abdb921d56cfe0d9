// The end-to-end fixture over tests/support/loopback-sftp-server.
#include "tests/support/sftp_server.h"

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "host/process_kernel.h"

namespace qor_test {

namespace {

namespace fs = std::filesystem;

// Runs a command line (made only of our own paths and numbers) and gives its
// output and exit status.
int run_script(const std::string& command, std::string* output) {
    // popen goes through the shell, and " 2>&1" folds stderr into the captured text, so a failed
    // start's messages reach `failure`.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output->append(chunk, got);
    // pclose gives a wait status. A script ended by a signal gives -1, as does a failed popen.
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// KEY="VALUE" lines.
std::map<std::string, std::string> read_values(const std::string& output) {
    std::map<std::string, std::string> values;
    std::size_t begin = 0;
    // Splits on line feeds, and a last line without one still counts because `end` falls back to
    // the size. Lines without "=" are skipped, so other script output does no harm.
    while (begin < output.size()) {
        std::size_t end = output.find('\n', begin);
        if (end == std::string::npos) end = output.size();
        const std::string line = output.substr(begin, end - begin);
        begin = end + 1;
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string value = line.substr(equals + 1);
        // Only one pair of enclosing double quotes is dropped, and nothing is unescaped:
        // PORT="2222" gives 2222. A repeated key keeps its last value.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        values[line.substr(0, equals)] = value;
    }
    return values;
}

}  // namespace

// QOR_SOURCE_DIR is a macro set at compile time, so the script is found in the source tree.
std::string loopback_server_script() { return std::string(QOR_SOURCE_DIR) + "/tests/support/loopback-sftp-server"; }

sftp_server sftp_server::start() {
    sftp_server server;
    const char* parent = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the XXXXXX in place in the string's
    // buffer, so `directory` then names the directory it made.
    std::string directory = std::string(parent != nullptr && *parent != '\0' ? parent : "/tmp") + "/qor-sftp-XXXXXX";
    if (mkdtemp(directory.data()) == nullptr) {
        server.failure = "cannot make a directory for the server";
        return server;
    }
    server.directory = directory;
    std::string output;
    const int status =
        run_script(loopback_server_script() + " start " + directory + " " + std::to_string(getpid()), &output);
    const auto values = read_values(output);
    const auto value = [&](const char* key) {
        const auto found = values.find(key);
        return found == values.end() ? std::string() : found->second;
    };
    // atoi gives 0 for a missing or non-numeric value, and the check below treats a PORT of 0 as a
    // failed start.
    server.port = std::atoi(value("PORT").c_str());
    server.password_port = std::atoi(value("PASSWORD_PORT").c_str());
    server.user = value("USER");
    server.key_ppk = value("KEY_PPK");
    server.user_key = value("USER_KEY");
    server.hostkey = value("HOSTKEY");
    server.known_hosts = value("KNOWN_HOSTS");
    server.client_home = value("CLIENT_HOME");
    server.remote_dir = value("REMOTE_DIR");
    server.options = value("OPTIONS");
    server.sftp_options = value("SFTP_OPTIONS");
    server.ipv6_loopback = value("IPV6_LOOPBACK") == "yes";
    if (status != 0 || server.port == 0 || server.options.empty() || server.sftp_options.empty()) {
        server.failure = "loopback-sftp-server start failed (status " + std::to_string(status) + "): " + output;
        // `directory` is already set here, so stop() lets the script take down whatever it did
        // start.
        server.stop();
        return server;
    }
    server.running = true;
    return server;
}

void sftp_server::stop() {
    // Clearing `directory` makes every later call return here. The script's status is not looked
    // at.
    if (directory.empty()) return;
    std::string output;
    run_script(loopback_server_script() + " stop " + directory, &output);
    directory.clear();
    running = false;
}

void sftp_server::apply(qor_host::process_kernel& kernel) const {
    kernel.set_client_environment("HOME", client_home);
    kernel.set_client_environment("LANG", "C.UTF-8");
}

void sftp_server::give_to_user(const std::string& path) const {
    // Only root can hand files to another account. Otherwise the files already belong to the
    // running account, which is `user` then.
    if (::geteuid() != 0) return;
    const passwd* account = ::getpwnam(user.c_str());
    if (account == nullptr) return;
    const auto hand_over = [&](const fs::path& where) {
        (void)::lchown(where.c_str(), account->pw_uid, account->pw_gid);
    };
    hand_over(path);
    std::error_code ignored;
    // symlink_status keeps a symlink to a directory from being descended into.
    if (!fs::is_directory(fs::symlink_status(path, ignored))) return;
    for (auto it = fs::recursive_directory_iterator(path, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        hand_over(it->path());
    }
}

sftp_server* sftp_server_test::server_ = nullptr;

void sftp_server_test::SetUpTestSuite() {
    // A failed start still stores a server, with running false, so each test's SetUp reports its
    // failure and no second start is tried.
    if (server_ == nullptr) server_ = new sftp_server(sftp_server::start());
}

void sftp_server_test::TearDownTestSuite() {
    if (server_ == nullptr) return;
    server_->stop();
    delete server_;
    server_ = nullptr;
}

void sftp_server_test::SetUp() {
    ASSERT_NE(server_, nullptr);
    ASSERT_TRUE(server_->running) << server_->failure;
}

const sftp_server& sftp_server_test::server() { return *server_; }

std::string test_file_name() {
    // current_test_info is only available while a test runs, so this must be called from within
    // one.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) {
        if (c == '/') c = '-';
    }
    return name;
}

void make_empty_directory(const fs::path& path) {
    // These overloads throw on error, which fails the test instead of leaving a stale directory
    // behind.
    fs::remove_all(path);
    fs::create_directories(path);
}

void remove_test_directory(const fs::path& path) {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
}

}  // namespace qor_test
