// Where `READ f TO 'name'` puts its bytes, for every kind of name: a regular
// file is replaced whole (keeping its mode, owner and group), a new name is
// made with the usual mode, a symbolic link leads to the file replaced and
// stays a link, and a FIFO, a device or a socket is written where it is,
// never replaced by a plain file. The stand-in client serves the download.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "tests/frontend_runner.h"
#include "tests/support/file_bytes.h"
#include "tests/support/text_checks.h"
#include "tests/support/fake_client.h"

namespace qor_test {
namespace {

namespace fs = std::filesystem;

const std::string downloaded = "one\ntwo\n";  // what READ writes for the remote file
constexpr uid_t other_owner = 4242;           // ids given to a file as root; they need not exist
constexpr gid_t other_group = 4343;

struct stat status_of(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info;
}

// Names a killed or failed READ could leave beside its target.
std::vector<std::string> hidden_leftovers(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        if (contains(entry.path().filename().string(), ".qor-")) names.push_back(entry.path().string());
    return names;
}

// Collects what arrives on a descriptor until its writer has gone, in a
// thread, bounded in time.
class collector {
public:
    explicit collector(int fd) : fd_(fd), thread_([this] { run(); }) {}
    ~collector() {
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    std::string bytes() {
        if (thread_.joinable()) thread_.join();
        return bytes_;
    }

private:
    void run() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd watched{fd_, POLLIN, 0};
            if (::poll(&watched, 1, 50) <= 0) continue;
            char chunk[4096];
            const auto n = ::read(fd_, chunk, sizeof chunk);
            if (n > 0) {
                bytes_.append(chunk, static_cast<std::size_t>(n));
            } else if (n == 0) {
                return;  // the writer came and went
            } else if (errno != EAGAIN && errno != EINTR) {
                return;
            }
        }
    }

    int fd_;
    std::string bytes_;
    std::thread thread_;
};

// A listening Unix socket whose one connection is collected.
class socket_listener {
public:
    explicit socket_listener(const fs::path& path) {
        listening_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        bound_ = ::bind(listening_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(listening_, 1) == 0;
        thread_ = std::thread([this] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (bound_ && std::chrono::steady_clock::now() < deadline) {
                pollfd watched{listening_, POLLIN, 0};
                if (::poll(&watched, 1, 50) <= 0) continue;
                const int connection = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (connection < 0) return;
                collector received(connection);
                bytes_ = received.bytes();
                return;
            }
        });
    }
    ~socket_listener() {
        if (thread_.joinable()) thread_.join();
        ::close(listening_);
    }
    bool bound() const { return bound_; }
    std::string bytes() {
        if (thread_.joinable()) thread_.join();
        return bytes_;
    }

private:
    int listening_ = -1;
    bool bound_ = false;
    std::string bytes_;
    std::thread thread_;
};

class local_output_test : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        scratch = fs::temp_directory_path() / ("qor-local-output-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(scratch);
        fs::create_directories(scratch / "remote");
        fs::create_directories(scratch / "local");
        write_file(scratch / "remote" / "data.txt", downloaded);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }

    // READ of the stand-in's /data.txt into `target`.
    qor_run read_to(const fs::path& target) const {
        return run_program("filename f sftp '/data.txt' path='" + fake_client::program() +
                               "' host=h user=u;\nread f to '" + target.string() + "';",
                           {}, {{"FAKE_PSFTP_ROOT", (scratch / "remote").string()}});
    }
    // The same READ (of `remote`), with descriptors handed to qor or run as
    // another user.
    qor_run read_with(const std::string& target, qor_invocation invocation,
                      const std::string& remote = "/data.txt") const {
        invocation.arguments = {"-e", "filename f sftp '" + remote + "' path='" + fake_client::program() +
                                          "' host=h user=u;\nread f to '" + target + "';"};
        invocation.environment = {{"FAKE_PSFTP_ROOT", (scratch / "remote").string()}};
        return run_qor(invocation);
    }

    fs::path scratch;
};

TEST_F(local_output_test, each_kind_of_target_gets_the_bytes_and_keeps_its_kind) {
    const fs::path local = scratch / "local";
    const mode_t saved_mask = ::umask(027);  // qor inherits it
    struct target_case {
        const char* title;
        std::function<fs::path()> arrange;            // makes the target; its name
        std::function<void(const fs::path&)> check;  // after a successful READ
    };
    std::unique_ptr<collector> fifo_reader;
    std::unique_ptr<socket_listener> listener;
    const std::vector<target_case> cases = {
        {"regular file: replaced whole, mode kept",
         [&] {
             write_file(local / "priv.txt", "old contents that are longer\n");
             fs::permissions(local / "priv.txt", fs::perms(0600));
             return local / "priv.txt";
         },
         [&](const fs::path& target) {
             EXPECT_EQ(read_file(target), downloaded);
             EXPECT_TRUE(S_ISREG(status_of(target).st_mode));
             EXPECT_EQ(status_of(target).st_mode & 07777, 0600u);
         }},
        {"regular file of another owner and group (as root)",
         [&] {
             write_file(local / "theirs.txt", "old\n");
             fs::permissions(local / "theirs.txt", fs::perms(0640));
             if (::geteuid() == 0) {
                 EXPECT_EQ(::chown((local / "theirs.txt").c_str(), other_owner, other_group), 0);
             }
             return local / "theirs.txt";
         },
         [&](const fs::path& target) {
             EXPECT_EQ(read_file(target), downloaded);
             EXPECT_EQ(status_of(target).st_mode & 07777, 0640u);
             if (::geteuid() == 0) {
                 EXPECT_EQ(status_of(target).st_uid, other_owner);
                 EXPECT_EQ(status_of(target).st_gid, other_group);
             }
         }},
        {"new name: the usual mode",
         [&] { return local / "new.txt"; },
         [&](const fs::path& target) {
             EXPECT_EQ(read_file(target), downloaded);
             EXPECT_EQ(status_of(target).st_mode & 07777, 0640u);  // 0666 less the umask 027
             EXPECT_EQ(status_of(target).st_uid, ::geteuid());
         }},
        {"symbolic link to a regular file, relative, through a second link",
         [&] {
             fs::create_directories(local / "real");
             write_file(local / "real" / "target.txt", "old\n");
             fs::permissions(local / "real" / "target.txt", fs::perms(0604));
             fs::create_symlink("real/target.txt", local / "first-link");
             fs::create_symlink("first-link", local / "link.txt");
             return local / "link.txt";
         },
         [&](const fs::path& target) {
             EXPECT_TRUE(fs::is_symlink(target));
             EXPECT_TRUE(fs::is_symlink(local / "first-link"));
             EXPECT_EQ(fs::read_symlink(target), fs::path("first-link"));
             EXPECT_EQ(read_file(local / "real" / "target.txt"), downloaded);
             EXPECT_EQ(status_of(local / "real" / "target.txt").st_mode & 07777, 0604u);
             EXPECT_TRUE(hidden_leftovers(local / "real").empty());
         }},
        {"symbolic link to a missing name in an existing directory",
         [&] {
             fs::create_directories(local / "elsewhere");
             fs::create_symlink(local / "elsewhere" / "made.txt", local / "dangling.txt");
             return local / "dangling.txt";
         },
         [&](const fs::path& target) {
             EXPECT_TRUE(fs::is_symlink(target));
             EXPECT_EQ(read_file(local / "elsewhere" / "made.txt"), downloaded);
             EXPECT_TRUE(S_ISREG(status_of(local / "elsewhere" / "made.txt").st_mode));
             EXPECT_TRUE(hidden_leftovers(local / "elsewhere").empty());
         }},
        {"FIFO: written through, stays a FIFO",
         [&] {
             EXPECT_EQ(::mkfifo((local / "pipe").c_str(), 0600), 0);
             fifo_reader = std::make_unique<collector>(::open((local / "pipe").c_str(), O_RDONLY | O_NONBLOCK));
             return local / "pipe";
         },
         [&](const fs::path& target) {
             EXPECT_TRUE(S_ISFIFO(status_of(target).st_mode));
             EXPECT_EQ(fifo_reader->bytes(), downloaded);
         }},
        {"socket: connected to, stays a socket",
         [&] {
             listener = std::make_unique<socket_listener>(local / "socket");
             EXPECT_TRUE(listener->bound());
             return local / "socket";
         },
         [&](const fs::path& target) {
             EXPECT_TRUE(S_ISSOCK(status_of(target).st_mode));
             EXPECT_EQ(listener->bytes(), downloaded);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const fs::path target = c.arrange();
        const auto run = read_to(target);
        EXPECT_EQ(run.exit_status, 0) << run.err;
        c.check(target);
        EXPECT_TRUE(hidden_leftovers(local).empty());
    }
    ::umask(saved_mask);
}

// The null device: our own node of it as root (never the system's, which a
// fault would replace), the system's own otherwise, where nothing can be
// replaced anyway.
TEST_F(local_output_test, a_character_device_is_written_and_stays_a_device) {
    fs::path device = "/dev/null";
    if (::geteuid() == 0) {
        device = scratch / "local" / "null";
        if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "mknod is not allowed here";
    }
    const auto run = read_to(device);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_TRUE(S_ISCHR(status_of(device).st_mode));
    EXPECT_EQ(status_of(device).st_rdev, makedev(1, 3));
    EXPECT_TRUE(hidden_leftovers(device.parent_path()).empty());
}

TEST_F(local_output_test, a_directory_a_loop_of_links_or_too_long_a_name_fails_before_anything_is_fetched) {
    const fs::path local = scratch / "local";
    fs::create_directories(local / "a-directory");
    fs::create_symlink("loop-b", local / "loop-a");
    fs::create_symlink("loop-a", local / "loop-b");
    const struct {
        fs::path target;
        const char* message;
    } cases[] = {
        {local / "a-directory", "it is a directory"},
        {local / "loop-a", "cannot follow the links of"},
        {local / std::string(256, 'n'), "File name too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto run = read_to(c.target);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
        EXPECT_FALSE(contains(run.err, "is open for input")) << run.err;
    }
    EXPECT_TRUE(fs::is_directory(local / "a-directory"));
    EXPECT_TRUE(fs::is_symlink(local / "loop-a"));
    EXPECT_TRUE(hidden_leftovers(local).empty());
}

// A name of an open descriptor (/dev/stdout, /dev/fd/N, /proc/self/fd/N, a
// link to one) writes to the descriptor as it stands: a log opened for
// appending keeps what it held, a pipe takes the bytes. Only descriptors qor
// was started with count, and one open for reading only is refused.
TEST_F(local_output_test, names_of_open_descriptors_write_to_the_descriptor_as_it_stands) {
    const fs::path log = scratch / "local" / "log.txt";
    fs::create_symlink("/dev/stdout", scratch / "local" / "to-stdout");
    const struct {
        std::string target;
        int number;  // where the log is handed to qor; 0: no log
        const char* failure;
    } cases[] = {
        {"/dev/stdout", 1, nullptr},
        {"/dev/fd/1", 1, nullptr},
        {"/dev/fd/3", 3, nullptr},
        {"/proc/self/fd/3", 3, nullptr},
        {"//dev//fd/3", 3, nullptr},
        {(scratch / "local" / "to-stdout").string(), 1, nullptr},
        {"/dev/stdout", 0, nullptr},
        {"/dev/fd/9", 0, "qor was not started with descriptor 9 open"},
        {"/dev/stdin", 0, "descriptor 0 is open for reading only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " as descriptor " + std::to_string(c.number));
        write_file(log, "earlier\n");
        qor_invocation invocation;
        const int appending = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(appending, 0);
        if (c.number != 0) invocation.descriptors = {{c.number, appending}};
        const int standard_input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        invocation.descriptors.push_back({0, standard_input});
        const auto run = read_with(c.target, invocation);
        ::close(appending);
        ::close(standard_input);
        if (c.failure != nullptr) {
            EXPECT_EQ(run.exit_status, 1) << run.err;
            EXPECT_TRUE(contains(run.err, c.failure)) << run.err;
            EXPECT_FALSE(contains(run.err, "is open for input")) << run.err;
            EXPECT_EQ(read_file(log), "earlier\n");
        } else {
            EXPECT_EQ(run.exit_status, 0) << run.err;
            if (c.number == 0) {
                EXPECT_EQ(run.out, downloaded);  // the captured output is a pipe
            } else {
                EXPECT_EQ(read_file(log), "earlier\n" + downloaded);
            }
        }
        EXPECT_TRUE(S_ISREG(status_of(log).st_mode));
        EXPECT_TRUE(fs::is_symlink(scratch / "local" / "to-stdout"));
        EXPECT_TRUE(hidden_leftovers(scratch / "local").empty());
    }
}

// A name that leaves no room for ".NAME.qor-XXXXXX" within the longest name
// of the file system gets a temporary name with NAME cut short, and is still
// replaced in one step.
TEST_F(local_output_test, a_name_too_long_for_the_temporary_name_is_still_written_whole) {
    const fs::path local = scratch / "local";
    for (const std::size_t length : {244u, 250u, 255u}) {
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(std::to_string(length) + (existing ? " bytes, replaced" : " bytes, new"));
            const fs::path target = local / std::string(length, 'n');
            if (existing) {
                write_file(target, "old contents that are longer\n");
                fs::permissions(target, fs::perms(0604));
            }
            const auto run = read_to(target);
            EXPECT_EQ(run.exit_status, 0) << run.err;
            EXPECT_EQ(read_file(target), downloaded);
            if (existing) {
                EXPECT_EQ(status_of(target).st_mode & 07777, 0604u);
            }
            EXPECT_FALSE(contains(run.err, "NOTE: No temporary file")) << run.err;
            EXPECT_TRUE(hidden_leftovers(local).empty());
            fs::remove(target);
        }
    }
}

// The user qor runs as in the next tests: as root, an ordinary user without
// root's rights (directory permissions do not hold for root).
constexpr uid_t ordinary_user = 65534;

// Whether that user may run the built qor and the stand-in client where they
// are: a checkout under a 0700 directory (mktemp -d) keeps them out.
bool ordinary_user_reaches(const fs::path& program) {
    for (fs::path at = program; !at.empty() && at != at.root_path(); at = at.parent_path()) {
        struct stat status {};
        if (::stat(at.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0) return false;
    }
    return true;
}

bool ordinary_user_runs_qor() {
    return ordinary_user_reaches(QOR_FRONTEND) && ordinary_user_reaches(QOR_FAKE_CLIENT);
}

// A file qor may write in a directory it may not write takes no temporary
// name beside it: its bytes wait in an unnamed file and are written into it
// once the statement has succeeded (a NOTE says so). The file keeps its
// inode, mode and other names; a failed statement leaves it as it was, and a
// new name there still cannot be made.
TEST_F(local_output_test, a_file_in_a_directory_qor_may_not_write_is_written_in_place) {
    const fs::path locked = scratch / "local" / "locked";
    fs::create_directories(locked);
    write_file(locked / "open.txt", "old contents that are longer than the new\n");
    fs::permissions(locked / "open.txt", fs::perms(0666));
    fs::create_hard_link(locked / "open.txt", scratch / "local" / "other-name.txt");
    const ino_t inode = status_of(locked / "open.txt").st_ino;
    qor_invocation invocation;
    if (::geteuid() == 0) {
        if (!ordinary_user_runs_qor()) GTEST_SKIP() << "the ordinary user cannot reach the built qor";
        fs::permissions(locked, fs::perms(0755));  // root's, not the ordinary user's
        invocation.run_as = ordinary_user;
    } else {
        fs::permissions(locked, fs::perms(0555));
    }

    const auto failed = read_with((locked / "open.txt").string(), invocation, "/missing.txt");
    EXPECT_EQ(failed.exit_status, 7) << failed.err;  // the remote file is not there
    EXPECT_EQ(read_file(locked / "open.txt"), "old contents that are longer than the new\n");

    const auto run = read_with((locked / "open.txt").string(), invocation);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_TRUE(contains(run.err, "NOTE: No temporary file may be made beside " + (locked / "open.txt").string()))
        << run.err;
    EXPECT_EQ(read_file(locked / "open.txt"), downloaded);
    EXPECT_EQ(read_file(scratch / "local" / "other-name.txt"), downloaded);
    EXPECT_EQ(status_of(locked / "open.txt").st_ino, inode);
    EXPECT_EQ(status_of(locked / "open.txt").st_mode & 07777, 0666u);

    const auto refused = read_with((locked / "new.txt").string(), invocation);
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_TRUE(contains(refused.err, "cannot create a file in")) << refused.err;
    EXPECT_FALSE(fs::exists(locked / "new.txt"));
    fs::permissions(locked, fs::perms(0755));
    EXPECT_TRUE(hidden_leftovers(locked).empty());
}

// A write by anyone but root clears a file's set-user-id and set-group-id
// bits: the replaced file's mode is given to the new one after its last
// write, so they and the sticky bit are kept.
TEST_F(local_output_test, set_id_and_sticky_bits_of_a_replaced_file_are_kept) {
    const fs::path own = scratch / "local" / "own";
    fs::create_directories(own);
    qor_invocation invocation;
    const bool as_root = ::geteuid() == 0;
    if (as_root) {
        if (!ordinary_user_runs_qor()) GTEST_SKIP() << "the ordinary user cannot reach the built qor";
        invocation.run_as = ordinary_user;
        ASSERT_EQ(::chown(own.c_str(), ordinary_user, ordinary_user), 0);
    }
    for (const unsigned mode : {06755u, 04700u, 02750u, 01644u}) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%04o", mode);
        SCOPED_TRACE(digits);
        const fs::path target = own / "program";
        write_file(target, "old\n");
        if (as_root) {
            ASSERT_EQ(::chown(target.c_str(), ordinary_user, ordinary_user), 0);
        }
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        const auto run = read_with(target.string(), invocation);
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(read_file(target), downloaded);
        EXPECT_EQ(status_of(target).st_mode & 07777, mode);
        EXPECT_TRUE(hidden_leftovers(own).empty());
        fs::remove(target);
    }
}

}  // namespace
}  // namespace qor_test
