// File access end to end: our host drives the real psftp and the real
// OpenSSH sftp, each test once with each, against a real OpenSSH sshd on
// 127.0.0.1 (started by the fixture). Remote files live on this machine, so
// the tests arrange and check them directly.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "frame/file_context.h"
#include "frame/fileref_record.h"
#include "frame/status_codes.h"
#include "host/host.h"
#include "host/process_kernel.h"
#include "host/temp_files.h"
#include "tests/support/e2e_fixture.h"

namespace qor_test {
namespace {

using qor::status_code;
namespace status = qor::status;
namespace fs = std::filesystem;

// The default: a wait ends when the client answers, so it only bounds how
// long a client that has not begun to answer is given.
constexpr int e2e_wait_milliseconds = qor::default_wait_milliseconds;

// Binary mode with truncation, so the file holds exactly these bytes with no newline translation.
void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}
// sha256sum's digest of a local file.
std::string sha256_of_file(const std::string& path) {
    // The path is placed in single quotes for the shell, so blanks in the test directory do not
    // split it.
    const std::string command = "sha256sum '" + path + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "popen failed";
    char digest[65] = {};
    // sha256sum prints the 64 hex digits before the file name, so reading only 64 bytes keeps just
    // the digest; a shorter read gives a shorter string that cannot match a real digest.
    const std::size_t got = std::fread(digest, 1, 64, pipe);
    ::pclose(pipe);
    return std::string(digest, got);
}

class file_e2e_test : public client_e2e_base {
protected:
    void SetUp() override {
        e2e_test::SetUp();
        // After a fatal failure in the base setup, no test directory is made.
        if (HasFatalFailure()) return;
        make_own_test_directory();
    }

    // A file the test makes for the client, handed to the login account.
    void arrange(const std::string& name, const std::string& bytes) {
        write_file(directory + "/" + name, bytes);
        // The client logs in as another account, so the file is handed to it before the client
        // touches it.
        server().give_to_user(directory + "/" + name);
    }

    status_code assign(const std::string& name, const std::string& path, const std::string& extra = "") {
        return host->assign(name, path, connection(e2e_wait_milliseconds, extra));
    }

    // Slot 19 with flags 0; the record's length is passed as a 32-bit count.
    status_code write(qor::file_context* context, const std::string& record) {
        return host->slot<qor::write_record_slot>(qor::slot_write_record)(
            context, record.data(), static_cast<std::int32_t>(record.size()), 0);
    }
};

// ---------------------------------------------------------------- round trips

struct format_case {
    const char* label;
    const char* options;
    std::vector<std::string> written;
    // Read straight from disk, since the remote tree is on this machine.
    std::string remote;                // the remote file's bytes after the upload
    std::vector<std::string> read;     // what reading it back hands out
};

TEST_P(file_e2e_test, records_written_come_back_in_each_format) {
    const std::string binary = std::string("\0\x01\r\n\xff", 5) + "tail";
    // V joins records with "\n" and keeps trailing blanks. F with lrecl=6 pads "ab" to six bytes,
    // giving the 12-byte "123456ab    ". S with lrecl=4 cuts the 9-byte binary into 4, 4 and 1
    // bytes; the binary holds NUL, CR, LF and 0xFF, and none of them ends a record.
    const std::vector<format_case> cases = {
        {"V", "recfm=v", {"alpha", "", "blanks at the end  "}, "alpha\n\nblanks at the end  \n",
         {"alpha", "", "blanks at the end  "}},
        {"F", "recfm=f lrecl=6", {"123456", "ab"}, "123456ab    ", {"123456", "ab    "}},
        {"S", "recfm=s lrecl=4 nonbyte", {binary}, binary, {std::string("\0\x01\r\n", 4), "\xfftai", "l"}},
    };
    // Each case deassigns RT at its end, so the next case assigns the same name afresh.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = directory + "/" + c.label + ".dat";
        ASSERT_EQ(assign("RT", path, c.options), 0u) << failure_text();
        auto out = open("RT", qor::open_output);
        ASSERT_EQ(out.status, 0u) << failure_text();
        for (const auto& record : c.written) EXPECT_EQ(write(out.context, record), 0u);
        ASSERT_EQ(close(out.context), 0u) << failure_text();
        EXPECT_EQ(read_file(path), c.remote);

        auto in = open("RT", qor::open_input);
        ASSERT_EQ(in.status, 0u) << failure_text();
        status_code ended = 0;
        // The status that ended the reading lands in `ended`; a clean read ends with end_of_data.
        EXPECT_EQ(read_all(in.context, &ended), c.read);
        EXPECT_EQ(ended, status::end_of_data);
        EXPECT_EQ(close(in.context), 0u);
        EXPECT_EQ(host->deassign("RT"), 0u);
        expect_nothing_left();
    }
    // After every case is deassigned, no client process may still run.
    EXPECT_EQ(host->kernel().running_clients(), 0);
    expect_no_leak();
}

// Tens of megabytes of every byte value: the upload and the download are
// each over only at the client's prompt, so nothing is cut or half-read.
TEST_P(file_e2e_test, a_large_binary_file_survives_a_round_trip) {
    // 12 MiB is 192 records of 65536 bytes, so the extra 12345 bytes make a short 193rd record
    // that must not be padded or lost.
    constexpr std::size_t size = 12u * 1024u * 1024u + 12345u;
    constexpr std::int32_t chunk = 65536;
    std::string data(size, '\0');
    std::uint32_t state = 0x12345678u;
    for (auto& byte : data) {
        // A fixed-seed linear congruential step; the top byte of the state is kept, so every run
        // has the same data with widely spread byte values.
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    const std::string source = directory + "/source.bin";
    write_file(source, data);
    const std::string expected = sha256_of_file(source);
    // Only the digest is kept as the reference; the source file goes, so the directory holds just
    // what the client writes.
    fs::remove(source);

    const std::string path = directory + "/big.bin";
    const std::string options = "recfm=s nonbyte lrecl=" + std::to_string(chunk);
    ASSERT_EQ(assign("BIG", path, options), 0u);
    auto out = open("BIG", qor::open_output);
    ASSERT_EQ(out.status, 0u) << failure_text();
    for (std::size_t at = 0; at < size; at += chunk) {
        // The last substr is the 12345-byte remainder.
        ASSERT_EQ(write(out.context, data.substr(at, chunk)), 0u);
    }
    ASSERT_EQ(close(out.context), 0u) << failure_text();
    EXPECT_EQ(sha256_of_file(path), expected);

    auto in = open("BIG", qor::open_input);
    ASSERT_EQ(in.status, 0u) << failure_text();
    status_code ended = 0;
    std::string back;
    back.reserve(size);
    for (const auto& record : read_all(in.context, &ended, chunk)) back += record;
    EXPECT_EQ(ended, status::end_of_data);
    EXPECT_EQ(close(in.context), 0u);
    const std::string copy = directory + "/copy.bin";
    // The reassembled bytes are written out so sha256sum hashes them the same way as the source.
    write_file(copy, back);
    EXPECT_EQ(back.size(), size);
    EXPECT_EQ(sha256_of_file(copy), expected);
    EXPECT_EQ(host->deassign("BIG"), 0u);
    expect_no_leak();
}

TEST_P(file_e2e_test, a_latin1_file_is_read_and_written_with_encoding) {
    // Latin-1 bytes above 0x7F, e.g. 0xE9, must come back as two-byte UTF-8 sequences, e.g. C3 A9.
    arrange("latin1.txt", "caf\xe9\n\xc5ngstr\xf6m\n");
    ASSERT_EQ(assign("L1", directory + "/latin1.txt", "encoding=latin1"), 0u);
    auto in = open("L1", qor::open_input);
    ASSERT_EQ(in.status, 0u) << failure_text();
    status_code ended = 0;
    EXPECT_EQ(read_all(in.context, &ended), (std::vector<std::string>{"caf\xc3\xa9", "\xc3\x85ngstr\xc3\xb6m"}));
    EXPECT_EQ(ended, status::end_of_data);
    EXPECT_EQ(close(in.context), 0u);

    ASSERT_EQ(assign("L2", directory + "/written.txt", "encoding=latin1"), 0u);
    auto out = open("L2", qor::open_output);
    ASSERT_EQ(out.status, 0u) << failure_text();
    // UTF-8 in, so 0xC3 0xAF must reach the file as the single byte 0xEF.
    EXPECT_EQ(write(out.context, "na\xc3\xafve"), 0u);
    EXPECT_NE(write(out.context, "\xe2\x82\xac 5"), 0u);  // the euro sign has no Latin-1 form
    EXPECT_EQ(close(out.context), 0u) << failure_text();
    // The refused record leaves no trace: only the first record and its newline are in the file.
    EXPECT_EQ(read_file(directory + "/written.txt"), "na\xefve\n");
    EXPECT_EQ(host->deassign("L1"), 0u);
    EXPECT_EQ(host->deassign("L2"), 0u);
    expect_no_leak();
}

// ---------------------------------------------------------------- refusals

TEST_P(file_e2e_test, refused_transfers_are_failures) {
    // A get of a remote directory leaves an empty local file behind an
    // "error while reading" line: the open fails, nothing is read.
    fs::create_directories(directory + "/sub");
    server().give_to_user(directory + "/sub");
    ASSERT_EQ(assign("G", directory + "/sub"), 0u);
    auto get_directory = open("G", qor::open_input);
    // A failed open gives back no context, so there is nothing to close.
    EXPECT_EQ(get_directory.status, status::failed);
    EXPECT_EQ(get_directory.context, nullptr);
    // The failure text names the remote path, so a user can tell which transfer was refused.
    EXPECT_NE(failure_text().find("sub"), std::string::npos) << failure_text();
    expect_nothing_left();

    // A missing remote file.
    ASSERT_EQ(assign("M", directory + "/missing.txt"), 0u);
    EXPECT_EQ(open("M", qor::open_input).status, status::failed);
    expect_nothing_left();

    // An upload into a remote directory that went away meanwhile.
    fs::create_directories(directory + "/gone");
    server().give_to_user(directory + "/gone");
    ASSERT_EQ(assign("P", directory + "/gone/x.txt"), 0u);
    auto into_gone = open("P", qor::open_output);
    ASSERT_EQ(into_gone.status, 0u) << failure_text();
    // The write is still accepted, and the directory goes only afterwards; the failure surfaces at
    // close, where the upload happens.
    EXPECT_EQ(write(into_gone.context, "lost?"), 0u);
    fs::remove_all(directory + "/gone");
    EXPECT_EQ(close(into_gone.context), status::failed);
    EXPECT_NE(failure_text().find("x.txt"), std::string::npos) << failure_text();
    expect_nothing_left();

    // An upload onto a remote directory.
    ASSERT_EQ(assign("D", directory + "/sub"), 0u);
    auto onto_directory = open("D", qor::open_output);
    ASSERT_EQ(onto_directory.status, 0u) << failure_text();
    // Opening for output onto a directory succeeds; only the close, which transfers, fails.
    EXPECT_EQ(close(onto_directory.context), status::failed);
    expect_nothing_left();

    // Mode bits refuse access only when the login is not root, so the read-only case is run only
    // when they bind.
    if (permissions_bind()) {
        // A read-only remote directory.
        fs::create_directories(directory + "/readonly");
        server().give_to_user(directory + "/readonly");
        fs::permissions(directory + "/readonly", fs::perms::owner_read | fs::perms::owner_exec);
        ASSERT_EQ(assign("R", directory + "/readonly/x.txt"), 0u);
        auto read_only = open("R", qor::open_output);
        ASSERT_EQ(read_only.status, 0u) << failure_text();
        EXPECT_EQ(write(read_only.context, "refused"), 0u);
        EXPECT_EQ(close(read_only.context), status::failed);
        EXPECT_FALSE(fs::exists(directory + "/readonly/x.txt"));
        expect_nothing_left();
        // Owner rights come back so the directory can again be written into and removed.
        fs::permissions(directory + "/readonly", fs::perms::owner_all);
    } else {
        std::printf("note: logged in as root, the read-only directory case is not run\n");
    }

    // Statuses are ignored here because R is assigned only when permissions bind.
    for (const char* name : {"G", "M", "P", "D", "R"}) host->deassign(name);
    EXPECT_EQ(host->kernel().running_clients(), 0);
    expect_no_leak();
}

// ---------------------------------------------------------------- listings and MGET

TEST_P(file_e2e_test, mget_reads_three_files_as_one_input_and_skips_an_unreadable_one) {
    arrange("one.txt", "1a\n1b\n");
    arrange("two.txt", "2a\n");
    arrange("three.txt", "3a\n");
    const bool skip_expected = permissions_bind();
    // Mode 0 makes two.txt unreadable for the client, unless permissions do not bind.
    if (skip_expected) ::chmod((directory + "/two.txt").c_str(), 0);

    // The same three files, once by a remote pattern and once as a list with relative and quoted
    // names, which need cd= to find them.
    for (const std::string& path : {directory + "/*.txt", std::string("(one.txt 'two.txt' three.txt)")}) {
        SCOPED_TRACE(path);
        host->clear_messages();
        // A leading "(" marks the list form, which gets the test directory as cd.
        const std::string extra = path[0] == '(' ? "mget cd='" + directory + "'" : "mget";
        ASSERT_EQ(assign("MG", path, extra), 0u) << failure_text();
        auto in = open("MG", qor::open_input);
        ASSERT_EQ(in.status, 0u) << failure_text();
        status_code ended = 0;
        const auto records = read_all(in.context, &ended);
        EXPECT_EQ(ended, status::end_of_data);
        if (skip_expected) {
            EXPECT_EQ(records, (std::vector<std::string>{"1a", "1b", "3a"}));
            EXPECT_TRUE(logged("two.txt"));
        } else {
            EXPECT_EQ(records.size(), 4u);
        }
        EXPECT_EQ(close(in.context), 0u);
        EXPECT_EQ(host->deassign("MG"), 0u);
        expect_nothing_left();
    }
    expect_no_leak();
}

// A directory among a pattern's matches is skipped, also a link to one and
// when it is the only match; names outside the pattern go unmentioned.
TEST_P(file_e2e_test, mget_by_pattern_skips_directories_among_the_matches) {
    arrange("a.csv", "a\n");
    arrange("b.csv", "b\n");
    arrange("c.txt", "c\n");
    // A name holding a line feed; it must not show up in any log, since *.csv does not match it.
    arrange("z\nline feed.txt", "z\n");
    fs::create_directories(directory + "/dir.csv");
    fs::create_directories(directory + "/onlydir/inner");
    // A relative link to a directory, which must be skipped like the directory itself.
    fs::create_directory_symlink("dir.csv", directory + "/link.csv");
    server().give_to_user(directory);
    struct row {
        std::string pattern;
        std::vector<std::string> records;  // none: the open fails
        std::vector<std::string> skipped;
    };
    // "only*" matches just the directory onlydir, so no file is left and the open must fail.
    const row rows[] = {
        {"*.csv", {"a", "b"}, {"dir.csv", "link.csv"}},
        {"only*", {}, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.pattern);
        host->clear_messages();
        ASSERT_EQ(assign("MG", directory + "/" + r.pattern, "mget"), 0u) << failure_text();
        auto in = open("MG", qor::open_input);
        if (r.records.empty()) {
            EXPECT_NE(in.status, 0u);
        } else {
            ASSERT_EQ(in.status, 0u) << failure_text();
            status_code ended = 0;
            EXPECT_EQ(read_all(in.context, &ended), r.records);
            EXPECT_EQ(ended, status::end_of_data);
            EXPECT_EQ(close(in.context), 0u);
        }
        // Skipped names are logged in double quotes.
        for (const std::string& name : r.skipped) EXPECT_TRUE(logged("\"" + name + "\"")) << name;
        EXPECT_FALSE(logged("c.txt"));
        EXPECT_FALSE(logged("line feed"));
        EXPECT_EQ(host->deassign("MG"), 0u);
        expect_nothing_left();
    }
    expect_no_leak();
}

// Three dozen files of different sizes fetched ahead through four extra
// sessions come out byte for byte, file by file, in the listed order; every
// client is gone after the deassign.
TEST_P(file_e2e_test, mget_through_extra_sessions_gives_every_file_in_order) {
    constexpr int files = 36;
    std::vector<std::string> expected;
    std::string list = "(";
    for (int i = 0; i < files; ++i) {
        // Listed backwards, so that the list order is not the listing's.
        const int n = files - 1 - i;
        // Two-digit names p35.txt down to p00.txt, so name and listing order differ.
        const std::string name = "p" + std::to_string(n / 10) + std::to_string(n % 10) + ".txt";
        std::string bytes;
        // Between 1 and 11 lines per file. For n = 35: 245 % 11 is 3, so 4 lines, each padded with
        // 35 * 37 % 300 = 95 x characters.
        for (int line = 0; line < (n * 7) % 11 + 1; ++line) {
            const std::string record = name + " line " + std::to_string(line) + std::string(static_cast<std::size_t>(n * 37 % 300), 'x');
            bytes += record + "\n";
            expected.push_back(record);
        }
        arrange(name, bytes);
        list += name + " ";
    }
    list += ")";
    // With four extra sessions and with none, the records must be the same and in the listed
    // order.
    for (const std::string parallel : {"parallel=4", "parallel=0"}) {
        SCOPED_TRACE(parallel);
        host->clear_messages();
        // lrecl=1000 is above the longest record (7-byte name, " line ", up to two digits, 299
        // x's), so no record is cut.
        ASSERT_EQ(assign("MG", list, "mget " + parallel + " lrecl=1000 cd='" + directory + "'"), 0u) << failure_text();
        auto in = open("MG", qor::open_input);
        ASSERT_EQ(in.status, 0u) << failure_text();
        status_code ended = 0;
        EXPECT_EQ(read_all(in.context, &ended), expected);
        EXPECT_EQ(ended, status::end_of_data);
        for (const auto& message : host->messages()) {
            // Any log message fails the case, since no file here should be skipped or refused.
            EXPECT_NE(message.kind, qor_host::reported_message::kind::log) << message.text;
        }
        EXPECT_EQ(close(in.context), 0u);
        EXPECT_EQ(host->deassign("MG"), 0u);
        expect_nothing_left();
        EXPECT_EQ(host->kernel().running_clients(), 0);
    }
    expect_no_leak();
}

TEST_P(file_e2e_test, ls_and_lsa_list_a_real_directory) {
    arrange("a.txt", "a\n");
    arrange(".hidden", "h\n");
    arrange("name with blank.txt", "n\n");
    fs::create_directories(directory + "/sub");
    server().give_to_user(directory + "/sub");

    // ls leaves out the dot file and lsa shows it; "." and ".." appear in neither, and names come
    // sorted.
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
        {"ls", {"a.txt", "name with blank.txt", "sub"}},
        {"lsa", {".hidden", "a.txt", "name with blank.txt", "sub"}},
    };
    for (const auto& [mode, names] : cases) {
        SCOPED_TRACE(mode);
        // The listing covers the directory that holds the assigned name; x itself is never
        // created.
        ASSERT_EQ(assign("LS", directory + "/x", mode), 0u);
        auto in = open("LS", qor::open_input);
        ASSERT_EQ(in.status, 0u) << failure_text();
        status_code ended = 0;
        EXPECT_EQ(read_all(in.context, &ended), names);
        EXPECT_EQ(ended, status::end_of_data);
        EXPECT_EQ(close(in.context), 0u);
        EXPECT_EQ(host->deassign("LS"), 0u);
        expect_nothing_left();
    }
    expect_no_leak();
}

// Every TEST_P in this file runs once for each client the fixture offers.
QOR_E2E_FOR_EACH_CLIENT(file_e2e_test);

}  // namespace
}  // namespace qor_test
