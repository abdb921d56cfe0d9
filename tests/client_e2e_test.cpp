// The client session end to end: our host starts the real psftp under a
// terminal against a real OpenSSH sshd on 127.0.0.1 (started by the
// fixture): the launch and its cd, NEW with its mkdir, listings of names
// psftp prints in odd places, and the ways a login fails.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "file/file_context.h"
#include "frame/fileref_record.h"
#include "frame/slots.h"
#include "frame/status_codes.h"
#include "host/host.h"
#include "host/process_kernel.h"
#include "tests/support/e2e_fixture.h"

namespace qor_test {
namespace {

using qor::status_code;
namespace status = qor::status;
namespace fs = std::filesystem;

// psftp prints its first byte about 0.25 s after its start on loopback; a
// reply is awaited for a sleep and a wait of this length, and once the
// client has begun to answer its silences are waited out.
constexpr int e2e_wait_milliseconds = 400;

// A port of 127.0.0.1 that nobody listens on (just released by us).
int closed_port() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(probe);
        return 1;
    }
    ::close(probe);
    return ntohs(address.sin_port);
}

class client_e2e_test : public e2e_test {
protected:
    void SetUp() override {
        e2e_test::SetUp();
        if (HasFatalFailure()) return;
        make_test_directory();
    }

    void write_file(const std::string& path, const std::string& bytes) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // Hands what the test made to the login account.
    void hand_over() { server().give_to_user(directory); }

    std::string options(const std::string& client_options, const std::string& extra = "",
                        const std::string& host_name = "127.0.0.1") const {
        return psftp_options(client_options, e2e_wait_milliseconds, extra, host_name);
    }

    const qor::fileref_record* record_of(const std::string& name) const {
        const name8 key(name);
        auto* list = static_cast<qor::registry_list*>(host->instance()->registry_cell);
        for (auto* record = list != nullptr ? list->first : nullptr; record != nullptr; record = record->next)
            if (std::equal(record->key, record->key + 8, key.bytes)) return record;
        return nullptr;
    }
    std::string catalog_text(int number, const std::vector<std::string>& args = {}) const {
        std::string text = host->catalog_text(number, args);
        while (!text.empty() && text.back() == '\0') text.pop_back();
        return text;
    }
    std::vector<int> catalog_numbers() const {
        std::vector<int> numbers;
        for (const auto& message : host->messages())
            if (message.kind == qor_host::reported_message::kind::catalog) numbers.push_back(message.number);
        return numbers;
    }
    std::string everything_reported() const {
        std::string all;
        for (const auto& message : host->messages()) all += message.text + "\n";
        return all;
    }
};

TEST_F(client_e2e_test, a_launch_enters_the_directory_and_lists_every_name_whole) {
    for (const std::string name : {"a.txt", "name with blanks", " lead", "-dash", "trail ", ".hidden", "#hash"})
        write_file(directory + "/" + name, "x\n");
    fs::create_directories(directory + "/sub");
    hand_over();
    struct listing_case {
        const char* mode;
        std::vector<std::string> names;
    };
    const std::vector<listing_case> cases = {
        {"ls", {" lead", "#hash", "-dash", "a.txt", "name with blanks", "sub", "trail "}},
        {"lsa", {" lead", "#hash", "-dash", ".hidden", "a.txt", "name with blanks", "sub", "trail "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        host->clear_messages();
        ASSERT_EQ(host->assign("L", directory + "/x", options(server().options, c.mode)), 0u);
        opened o = open("L", qor::open_input);
        ASSERT_EQ(o.status, 0u) << hex_status(o.status) << " " << failure_text() << "\n" << everything_reported();
        EXPECT_EQ(read_all(o.context), c.names);
        // psftp told where it stands: the directory, as the server resolves it.
        const qor::fileref_record* record = record_of("L");
        ASSERT_NE(record->client_directory, nullptr);
        EXPECT_EQ(std::string(record->client_directory, record->client_directory_length),
                  fs::canonical(directory).string());
        EXPECT_EQ(close(o.context), 0u);
        EXPECT_EQ(host->deassign("L"), 0u);
    }
    EXPECT_EQ(host->kernel().running_clients(), 0);
    expect_no_leak();
}

TEST_F(client_e2e_test, new_makes_the_missing_directory_once) {
    hand_over();
    // The directory part is missing: made, entered, and the file goes there.
    ASSERT_EQ(host->assign("W", directory + "/made/out.txt", options(server().options, "new")), 0u);
    opened o = open("W", qor::open_output);
    ASSERT_EQ(o.status, 0u) << failure_text() << "\n" << everything_reported();
    EXPECT_TRUE(fs::is_directory(directory + "/made"));
    const std::string record = "written through a made directory";
    EXPECT_EQ(host->slot<qor::write_record_slot>(qor::slot_write_record)(o.context, record.data(),
                                                                         static_cast<std::int32_t>(record.size()), 0),
              0u);
    EXPECT_EQ(close(o.context), 0u);
    std::ifstream made(directory + "/made/out.txt");
    std::string line;
    std::getline(made, line);
    EXPECT_EQ(line, record);
    EXPECT_EQ(host->deassign("W"), 0u);

    // A missing parent cannot be made in one step: the open fails, nothing made.
    ASSERT_EQ(host->assign("W", directory + "/no/such/out.txt", options(server().options, "new")), 0u);
    o = open("W", qor::open_output);
    EXPECT_EQ(o.status, status::failed);
    EXPECT_EQ(failure_text(), catalog_text(139, {directory + "/no/such/out.txt"}));
    EXPECT_FALSE(fs::exists(directory + "/no"));
    EXPECT_EQ(host->deassign("W"), 0u);
    expect_no_leak();
}

TEST_F(client_e2e_test, a_cd_refused_for_permissions_fails_the_open) {
    if (server().user == "root") GTEST_SKIP() << "permissions do not bind root";
    write_file(directory + "/closed/data.txt", "hidden\n");
    hand_over();
    fs::permissions(directory + "/closed", fs::perms::none);
    ASSERT_EQ(host->assign("F", directory + "/closed/data.txt", options(server().options)), 0u);
    opened o = open("F", qor::open_input);
    EXPECT_EQ(o.status, status::failed);
    EXPECT_EQ(failure_text(), catalog_text(139, {directory + "/closed/data.txt"}));
    EXPECT_EQ(host->deassign("F"), 0u);
    expect_no_leak();
}

struct login_case {
    const char* label;
    std::string client_options;
    std::string host_name;
    std::vector<int> messages;
    std::string log_part;
};

TEST_F(client_e2e_test, each_failing_login_is_named_and_no_client_stays_behind) {
    const sftp_server& s = server();
    const std::string key = "-i " + s.key_ppk;
    const std::string trusted = "-hostkey " + s.hostkey;
    const std::vector<login_case> cases = {
        {"a host key that is not cached",
         "-P " + std::to_string(s.port) + " " + key,
         "127.0.0.1",
         {168},
         "ERROR: Host 127.0.0.1 is not known and must be validated to be added to the cache."},
        {"a server that only takes passwords",
         "-P " + std::to_string(s.password_port) + " -noagent " + trusted,
         "127.0.0.1",
         {144, 168},
         ""},
        {"a closed port",
         "-P " + std::to_string(closed_port()) + " " + key + " " + trusted,
         "127.0.0.1",
         {168},
         "FATAL ERROR: Connection refused"},
        {"a host name that does not resolve", "-P 22 " + key + " " + trusted, "nosuchhost.invalid", {123, 168}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        host->clear_messages();
        ASSERT_EQ(host->assign("F", directory + "/data.txt", options(c.client_options, "", c.host_name)), 0u);
        opened o = open("F", qor::open_input);
        EXPECT_EQ(o.status, status::failed);
        EXPECT_EQ(catalog_numbers(), c.messages) << everything_reported();
        EXPECT_EQ(failure_text(), catalog_text(150));
        if (!c.log_part.empty()) {
            EXPECT_TRUE(logged(c.log_part)) << everything_reported();
        }
        EXPECT_EQ(host->kernel().running_clients(), 0);
        EXPECT_EQ(host->deassign("F"), 0u);
    }
    expect_no_leak();
}

}  // namespace
}  // namespace qor_test
