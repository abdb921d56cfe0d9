/*
 * Implements the end-to-end fixture. SetUp builds a fresh host only after the server fixture has
 * started, loads the module into it and records the host's outstanding memory as the baseline that
 * expect_no_leak compares against. The helpers build assignment option strings for psftp or
 * OpenSSH sftp and call the module's open, read, close, directory-walk and open-member slots
 * through host->slot. TearDown destroys the host, then restores owner permissions so that the test
 * directory can be removed.
 */
#include "tests/support/e2e_fixture.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "frame/slots.h"
#include "host/temp_files.h"

namespace qor_test {

namespace fs = std::filesystem;

// Creates any missing parent directories first, then replaces the file's whole contents in binary
// mode.
void write_local_file(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Copies the entire stream buffer in binary mode, so the bytes come back exactly as stored, with
// no line-end translation.
std::string read_local_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A fatal failure in the server fixture stops SetUp before any host exists. The baseline is taken
// only after the load, so memory the module keeps from loading is never counted as a leak.
void e2e_test::SetUp() {
    sftp_server_test::SetUp();
    if (HasFatalFailure()) return;
    host = std::make_unique<qor_host::host>();
    ASSERT_EQ(host->load(module_path), 0u) << host->load_error();
    server().apply(host->kernel());
    baseline = host->outstanding();
}

// Each entry gets owner rwx before remove_all, because a test may leave a directory unreadable or
// unwritable. The error_code overloads keep teardown from throwing when something cannot be
// changed or removed.
void e2e_test::TearDown() {
    host.reset();
    if (!directory.empty()) {
        std::error_code ignored;
        fs::permissions(directory, fs::perms::owner_all, fs::perm_options::add, ignored);
        for (const auto& entry : fs::recursive_directory_iterator(directory, ignored))
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(directory, ignored);
    }
}

// Gives the same names as client_kind's operator<<, so the parameter suffix reads psftp or
// openssh_sftp.
std::string client_param_name(const ::testing::TestParamInfo<client_kind>& info) {
    return info.param == client_kind::psftp ? "psftp" : "openssh_sftp";
}

// For example, the test name "reads/psftp" becomes "reads-psftp", which gives remote_dir +
// "/reads-psftp" as a single directory level.
std::string e2e_test::test_directory() {
    // A parameterised test's name holds a "/" before its parameter.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) {
        if (c == '/') c = '-';
    }
    return server().remote_dir + "/" + name;
}

// Removes whatever an earlier run left behind before creating the directory, so each test starts
// with an empty one. These throwing overloads turn a failure into an exception.
void e2e_test::make_test_directory() {
    directory = test_directory();
    fs::remove_all(directory);
    fs::create_directories(directory);
}

void e2e_test::make_own_test_directory() {
    make_test_directory();
    server().give_to_user(directory);
}

// Permission bits restrict every login account except root.
bool e2e_test::permissions_bind() { return server().user != "root"; }

std::string e2e_test::psftp_options(const std::string& ssh_options, int wait, const std::string& extra,
                                    const std::string& host_name) {
    return "path='psftp' host='" + host_name + "' user='" + server().user + "' options='" + ssh_options +
           "' wait_milliseconds=" + std::to_string(wait) + " " + extra;
}

std::string e2e_test::client_connection(client_kind client, const std::string& client_options, int wait,
                                        const std::string& extra, const std::string& host_name) {
    if (client == client_kind::psftp) return psftp_options(client_options, wait, extra, host_name);
    return "path='sftp' host='" + host_name + "' user='" + server().user + "' options='" + client_options +
           "' wait_milliseconds=" + std::to_string(wait) + " " + extra;
}

const std::string& e2e_test::server_options(client_kind client) {
    return client == client_kind::psftp ? server().options : server().sftp_options;
}

// Open-time options are parsed only when given, with call_allows_nbyte. The fileref is passed as
// name8 bytes.
opened e2e_test::open(const std::string& name, std::uint32_t flags, const std::string& open_options) {
    opened result;
    result.request.open_flags = flags;
    if (!open_options.empty()) {
        EXPECT_EQ(host->parse_options(open_options, qor::call_allows_nbyte, &result.request.options), 0u);
    }
    name8 fileref(name);
    result.status = host->slot<qor::open_file_slot>(qor::slot_open_file)(&result.context, fileref.bytes,
                                                                         host->allocator(), &result.request);
    return result;
}

// Each call resets length to ask. The first nonzero status ends the loop and is what lands in
// ended. Reading is capped at 2,000,000 records or two minutes, after which the records read so
// far are returned with a failure.
std::vector<std::string> e2e_test::read_all(qor::file_context* context, qor::status_code* ended, std::int32_t ask) {
    std::vector<std::string> records;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (int i = 0; i < 2000000 && std::chrono::steady_clock::now() < deadline; ++i) {
        const void* record = nullptr;
        std::int32_t length = ask;
        const qor::status_code status =
            host->slot<qor::read_record_slot>(qor::slot_read_record)(context, &record, &length, nullptr);
        if (ended != nullptr) *ended = status;
        if (status != 0) return records;
        records.emplace_back(static_cast<const char*>(record), static_cast<std::size_t>(length));
    }
    ADD_FAILURE() << "reading did not end";
    return records;
}

// Closes with close_keeps_output and passes null for both trailing arguments.
qor::status_code e2e_test::close(qor::file_context* context) {
    return host->slot<qor::close_file_slot>(qor::slot_close_file)(context, qor::close_keeps_output, nullptr, nullptr);
}

// The cursor starts null and the slot carries it from one call to the next. The name is taken with
// its returned length rather than up to a NUL.
std::vector<walked_member> e2e_test::walk_members(qor::directory_handle* handle, qor::status_code* ended) {
    std::vector<walked_member> members;
    void* cursor = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    for (int i = 0; i < 50 && std::chrono::steady_clock::now() < deadline; ++i) {
        char name[qor::longest_member_name];
        char extension[8];
        std::int32_t length = 0;
        qor::member_info info{};
        *ended = host->slot<qor::read_directory_member_slot>(qor::slot_read_directory_member)(
            &cursor, handle, name, &length, extension, qor::request_member_info, &info);
        if (*ended != 0) return members;
        members.push_back({std::string(name, static_cast<std::size_t>(length)), info.type_bits});
    }
    ADD_FAILURE() << "the walk did not end";
    return members;
}

// Passes the name with an explicit length, so it need not be NUL-terminated, and no extension.
opened e2e_test::open_member(qor::directory_handle* handle, const std::string& name, std::uint32_t flags) {
    opened result;
    result.request.open_flags = flags;
    result.status = host->slot<qor::open_member_slot>(qor::slot_open_member)(
        &result.context, handle, name.data(), static_cast<std::int32_t>(name.size()), nullptr, &result.request);
    return result;
}

// A count other than one is reported as "<n arguments>". Trailing NULs are stripped because a host
// message argument may count its terminator.
std::string e2e_test::failure_text() const {
    const auto& args = host->message_args();
    if (args.size() != 1) return "<" + std::to_string(args.size()) + " arguments>";
    std::string text = args.front();
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

// Only log-kind messages are searched, and any substring match counts.
bool e2e_test::logged(const std::string& part) const {
    for (const auto& message : host->messages())
        if (message.kind == qor_host::reported_message::kind::log && message.text.find(part) != std::string::npos)
            return true;
    return false;
}

void e2e_test::expect_nothing_left() {
    EXPECT_EQ(host->temps().assigned(), 0);
    EXPECT_EQ(host->temps().open_files(), 0);
}

void e2e_test::expect_no_leak() {
    const auto now = host->outstanding();
    EXPECT_EQ(now.blocks, baseline.blocks);
    EXPECT_EQ(now.bytes, baseline.bytes);
    EXPECT_EQ(now.pools, baseline.pools);
}

}  // namespace qor_test
