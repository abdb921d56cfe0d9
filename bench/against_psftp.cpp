// The access method at the client's own pace: what a user does through our
// host and the real libqorxbams.so, beside psftp doing the same on its own,
// in interleaved rounds on one loopback server (tests/support/loopback-sftp-server),
// at the default WAIT_MILLISECONDS.
//
//   against_psftp [rounds=3] [MiB=256] [--heap] [--trace] [--only=LINE,...]
//
// Lines (the module's side / psftp's side). Each side starts its own psftp
// and logs in; every psftp on its own runs as `psftp -batch -b FILE`:
//   login    a fileref's first use, until the module sends its first command
//            (it has seen the first prompt) / psftp under a pseudo-terminal
//            of ours, with the module's command line, until its first prompt
//   reads    a DIR fileref, 200 members of 1 KB read one after another
//            (READ d(member)) / cd, 200 get
//   exists   20 EXISTS of one fileref / cd, 20 ls of the name as a pattern
//            that stands for it alone (psftp cannot ls a plain file name)
//   ls3000   an LS fileref of 3,000 names, every name read / cd, ls
//   ls20000  the same, 20,000 names
//   members  a member walk with member information (MEMBERS) of the 3,000
//            names, 10 symbolic links among them / -be: cd, ls, cd per link
//            and cd back after a link to a directory
//   read     a RECFM=S file of MiB read under a digest / get
//   write    the same bytes written in 64 KiB records / put
//
// Each round runs every line, module then psftp in odd rounds, psftp first
// in even ones; the table at the end holds the medians. --heap starts the
// server with glibc's malloc keeping large blocks on its heap, which spares
// psftp's put the server-side collapse (docs/client-facts.md). --trace
// prints where each module phase spent its time (launch, replies, the
// module's own time between replies, the end). Every phase is cut at a
// limit (its psftp ended), and no new round starts after the run's limit.
// Exit status 0 when every phase succeeded with the right bytes and the
// host's memory came back after each; 1 otherwise.
#include <poll.h>
#include <pty.h>

#include <cinttypes>
#include <cstdio>
#include <optional>
#include <random>
#include <set>

#include "bench/bench_support.h"
#include "bench/exchange_trace.h"
#include "dir/directory_handle.h"

namespace {

using namespace qor_bench;

constexpr double phase_limit_seconds = 180;
constexpr double run_limit_seconds = 1800;  // no new round starts after this
constexpr int small_files = 200;
constexpr int lines_per_small_file = 16;
constexpr int small_line_length = 63;  // with its LF, 16 lines make 1 KiB
constexpr int exists_checks = 20;
constexpr int links_to_files = 5;
constexpr int links_to_directories = 5;
constexpr std::int32_t big_record = 65536;

// ---------------------------------------------------------------- what a line measures

struct outcome {
    bool ok = false;
    double seconds = 0;
    std::string note;  // what went wrong, or what is worth knowing
    double cpu = 0;    // the module's side: CPU of our main thread (host and module); psftp's: psftp's own
    exchange_trace::summary exchanges;
};

struct line_plan {
    const char* name;
    const char* label;
    double target;    // ratio, or (login) milliseconds of difference
    bool difference;  // target is module - psftp in milliseconds
};

const line_plan line_plans[] = {
    {"login", "login to the first prompt", 20, true}, {"reads", "200 READs of 1 KB, one DIR fileref", 1.5, false},
    {"exists", "20 EXISTS, one fileref", 1.5, false}, {"ls3000", "LS of 3,000 names", 1.5, false},
    {"ls20000", "LS of 20,000 names", 1.5, false},    {"members", "MEMBERS of 3,000 with types, 10 links", 1.5, false},
    {"read", "READ of the big file", 1.1, false},     {"write", "WRITE of the big file", 1.1, false},
};

struct fixture {
    std::string small_dir, list3000, list20000, big_dir, big_file, scratch, gets_dir;
    std::int64_t big_bytes = 0;
    std::string big_digest;
    std::vector<std::string> file_links, directory_links;
};

// The bytes of the big file: an 8 MiB pool of random bytes, over and over,
// so the module's writer hands out slices of memory and psftp's put reads
// the same bytes from the file.
class big_pool {
public:
    big_pool() : bytes_(8 * mebibyte) {
        std::mt19937_64 random(0x51ce);
        for (std::size_t i = 0; i < bytes_.size(); i += 8) {
            const std::uint64_t word = random();
            std::memcpy(&bytes_[i], &word, 8);
        }
    }
    // Record `index` of the file of `total` bytes, 64 KiB each (the last
    // one shorter).
    std::string_view record(std::int64_t index, std::int64_t total) const {
        const std::int64_t at = index * big_record;
        const std::int64_t length = std::min<std::int64_t>(big_record, total - at);
        const std::size_t offset = static_cast<std::size_t>(at % static_cast<std::int64_t>(bytes_.size()));
        return {bytes_.data() + offset, static_cast<std::size_t>(std::max<std::int64_t>(length, 0))};
    }

private:
    std::vector<char> bytes_;
};

// ---------------------------------------------------------------- the module's side

class module_side {
public:
    module_side(qor_host::host& host, const loopback_server& server, const fixture& files, const big_pool& pool)
        : host_(host), server_(server), files_(files), pool_(pool), loaded_(host.outstanding()) {}

    outcome run(const std::string& line) {
        host_.clear_messages();
        exchange_trace::instance().start();
        phase_watchdog watchdog(phase_limit_seconds, [this] { return host_.kernel().client_pids(); });
        const auto began = steady::now();
        const double cpu_before = thread_cpu_seconds();
        timed_end_.reset();
        outcome o;
        if (line == "login")
            o = login();
        else if (line == "reads")
            o = reads();
        else if (line == "exists")
            o = exists();
        else if (line == "ls3000")
            o = list(files_.list3000, 3000);
        else if (line == "ls20000")
            o = list(files_.list20000, 20000);
        else if (line == "members")
            o = members();
        else if (line == "read")
            o = read_big();
        else if (line == "write")
            o = write_big();
        const auto ended = timed_end_.value_or(steady::now());
        watchdog.finish();
        if (o.seconds == 0) o.seconds = seconds_between(began, ended);
        o.cpu = thread_cpu_seconds() - cpu_before;
        o.exchanges = exchange_trace::instance().summarize(ended);
        if (watchdog.fired()) {
            o.ok = false;
            o.note = "CUT SHORT at the phase limit; " + o.note;
        }
        const auto left = host_.outstanding();
        if (left.blocks != loaded_.blocks || left.bytes != loaded_.bytes) {
            o.ok = false;
            o.note += " host memory not given back: " + format_totals(left);
        }
        return o;
    }

    // The command line the module gave psftp last.
    std::vector<std::string> last_client_arguments() const { return host_.kernel().last_arguments(); }

private:
    // What follows (checking the bytes) is not the module's time.
    void end_timing() { timed_end_ = steady::now(); }

    outcome failed(const std::string& step, qor::status_code status) {
        outcome o;
        o.note = step + ": " + explain(host_, status);
        return o;
    }

    // A first EXISTS on a new fileref; the login is the time until the
    // module sent its first command.
    outcome login() {
        auto status = host_.assign("LOGIN", files_.small_dir + "/f001.txt", server_.assign_options(0));
        if (status != 0) return failed("assign", status);
        fileref_name fileref("LOGIN");
        // The trace starts with the slot: its first command marks the login's end.
        exchange_trace::instance().start();
        status = host_.slot<qor::check_exists_slot>(qor::slot_check_exists)(fileref.bytes, host_.allocator(), nullptr,
                                                                            nullptr);
        const auto summary = exchange_trace::instance().summarize(steady::now());
        host_.deassign("LOGIN");
        if (status != 0) return failed("exists", status);
        outcome o;
        o.ok = summary.commands > 0;
        o.seconds = summary.to_first_command;
        if (!o.ok) o.note = "no command was sent";
        return o;
    }

    // A DIR fileref assigned and opened (slot 26); a failure is in `o`,
    // and the fileref is deassigned again.
    qor::directory_handle* open_directory(const std::string& name, const std::string& path, outcome* o) {
        auto status = host_.assign(name, path, server_.assign_options(0, "dir"));
        if (status != 0) {
            *o = failed("assign", status);
            return nullptr;
        }
        qor::directory_handle* handle = nullptr;
        fileref_name fileref(name);
        status =
            host_.slot<qor::open_directory_slot>(qor::slot_open_directory)(&handle, fileref.bytes, host_.allocator());
        if (status != 0) {
            host_.deassign(name);
            *o = failed("open directory", status);
            return nullptr;
        }
        return handle;
    }

    outcome reads() {
        outcome o;
        qor::directory_handle* handle = open_directory("READS", files_.small_dir, &o);
        if (handle == nullptr) return o;
        qor::status_code status = 0;
        std::int64_t records = 0, bytes = 0;
        for (int i = 1; i <= small_files && status == 0; ++i)
            status = read_member(handle, small_name(i), &records, &bytes);
        host_.slot<qor::close_directory_slot>(qor::slot_close_directory)(handle);
        host_.deassign("READS");
        if (status != 0) return failed("member read", status);
        const std::int64_t want = std::int64_t{small_files} * lines_per_small_file;
        o.ok = records == want && bytes == want * small_line_length;
        if (!o.ok) o.note = std::to_string(records) + " records, " + std::to_string(bytes) + " bytes read";
        return o;
    }

    // Slot 29 for input, every record, slot 21: READ d(member).
    qor::status_code read_member(qor::directory_handle* handle, const std::string& member, std::int64_t* records,
                                 std::int64_t* bytes) {
        qor::open_request request{};
        request.open_flags = qor::open_input;
        qor::file_context* context = nullptr;
        auto status = host_.slot<qor::open_member_slot>(qor::slot_open_member)(
            &context, handle, member.data(), static_cast<std::int32_t>(member.size()), nullptr, &request);
        if (status != 0) return status;
        const auto read = host_.slot<qor::read_record_slot>(qor::slot_read_record);
        for (int i = 0; i < 1000; ++i) {
            const void* record = nullptr;
            std::int32_t length = 0;
            status = read(context, &record, &length, nullptr);
            if (status != 0) break;
            ++*records;
            *bytes += length;
        }
        const auto closed = close_fileref(host_, context);
        if (!qor::status::is_end_of_file(status)) return status;
        return closed;
    }

    outcome exists() {
        auto status = host_.assign("EXISTS", files_.small_dir + "/" + small_name(50), server_.assign_options(0));
        if (status != 0) return failed("assign", status);
        fileref_name fileref("EXISTS");
        int found = 0;
        for (int i = 0; i < exists_checks && status == 0; ++i) {
            status = host_.slot<qor::check_exists_slot>(qor::slot_check_exists)(fileref.bytes, host_.allocator(),
                                                                                nullptr, nullptr);
            if (status == 0) ++found;
        }
        host_.deassign("EXISTS");
        if (status != 0) return failed("exists", status);
        outcome o;
        o.ok = found == exists_checks;
        return o;
    }

    outcome list(const std::string& directory, std::int64_t names) {
        auto status = host_.assign("LIST", directory + "/x", server_.assign_options(0, "ls"));
        if (status != 0) return failed("assign", status);
        qor::file_context* context = nullptr;
        status = open_fileref(host_, "LIST", qor::open_input, &context);
        std::int64_t seen = 0;
        if (status == 0) {
            const auto read = host_.slot<qor::read_record_slot>(qor::slot_read_record);
            for (std::int64_t i = 0; i <= names + 10; ++i) {
                const void* record = nullptr;
                std::int32_t length = 0;
                status = read(context, &record, &length, nullptr);
                if (status != 0) break;
                ++seen;
            }
            const auto closed = close_fileref(host_, context);
            if (qor::status::is_end_of_file(status)) status = closed;
        }
        host_.deassign("LIST");
        if (status != 0) return failed("ls", status);
        outcome o;
        o.ok = seen == names;
        if (!o.ok) o.note = std::to_string(seen) + " names read";
        return o;
    }

    outcome members() {
        outcome o;
        qor::directory_handle* handle = open_directory("MEMBERS", files_.list3000, &o);
        if (handle == nullptr) return o;
        qor::status_code status = 0;
        int seen = 0, directories = 0;
        const auto read = host_.slot<qor::read_directory_member_slot>(qor::slot_read_directory_member);
        std::vector<char> name(4096);
        void* cursor = nullptr;
        for (int i = 0; i <= 3010; ++i) {
            char extension[8];
            std::int32_t length = 0;
            qor::member_info info{};
            status = read(&cursor, handle, name.data(), &length, extension,
                          qor::request_member_info | qor::request_copy_extension, &info);
            if (status != 0) break;
            ++seen;
            if ((info.type_bits & 2) != 0) ++directories;
        }
        if (status == qor::status::no_more_members) status = 0;
        host_.slot<qor::close_directory_slot>(qor::slot_close_directory)(handle);
        host_.deassign("MEMBERS");
        if (status != 0) return failed("member walk", status);
        o.ok = seen == 3000 && directories == links_to_directories;
        if (!o.ok) o.note = std::to_string(seen) + " members, " + std::to_string(directories) + " directories";
        return o;
    }

    outcome read_big() {
        auto status = host_.assign("BIGREAD", files_.big_file, server_.assign_options(0, big_options()));
        if (status != 0) return failed("assign", status);
        qor::file_context* context = nullptr;
        status = open_fileref(host_, "BIGREAD", qor::open_input, &context);
        stream_digest digest;
        if (status == 0) {
            const auto read = host_.slot<qor::read_record_slot>(qor::slot_read_record);
            const std::int64_t most = files_.big_bytes / big_record + 2;
            for (std::int64_t i = 0; i <= most; ++i) {
                const void* record = nullptr;
                std::int32_t length = big_record;
                status = read(context, &record, &length, nullptr);
                if (status != 0) break;
                digest.update(record, static_cast<std::size_t>(length));
            }
            const auto closed = close_fileref(host_, context);
            if (qor::status::is_end_of_file(status)) status = closed;
        }
        host_.deassign("BIGREAD");
        end_timing();
        if (status != 0) return failed("read", status);
        outcome o;
        o.ok = digest.hex() == files_.big_digest && static_cast<std::int64_t>(digest.bytes()) == files_.big_bytes;
        if (!o.ok) o.note = "the bytes read differ (" + std::to_string(digest.bytes()) + " bytes)";
        return o;
    }

    outcome write_big() {
        const std::string target = files_.big_dir + "/module-upload.bin";
        auto status = host_.assign("BIGWRITE", target, server_.assign_options(0, big_options()));
        if (status != 0) return failed("assign", status);
        qor::file_context* context = nullptr;
        status = open_fileref(host_, "BIGWRITE", qor::open_output, &context);
        const auto began = steady::now();
        if (status == 0) {
            const auto write = host_.slot<qor::write_record_slot>(qor::slot_write_record);
            const std::int64_t count = (files_.big_bytes + big_record - 1) / big_record;
            for (std::int64_t i = 0; i < count && status == 0; ++i) {
                const auto record = pool_.record(i, files_.big_bytes);
                status = write(context, record.data(), static_cast<std::int32_t>(record.size()), 0);
            }
            const auto closed = close_fileref(host_, context);
            if (status == 0) status = closed;
        }
        const double seconds = seconds_since(began);
        host_.deassign("BIGWRITE");
        end_timing();
        if (status != 0) return failed("write", status);
        outcome o;
        const auto digest = digest_of_file(target);
        o.ok = digest.hex() == files_.big_digest && static_cast<std::int64_t>(digest.bytes()) == files_.big_bytes;
        if (!o.ok) o.note = "the server holds other bytes (" + std::to_string(digest.bytes()) + ")";
        o.note += (o.note.empty() ? "" : "; ") + std::string("records and upload ") + std::to_string(seconds) + " s";
        std::error_code ignored;
        fs::remove(target, ignored);
        return o;
    }

    static std::string big_options() { return "recfm=s nonbyte lrecl=" + std::to_string(big_record); }

public:
    static std::string small_name(int i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%03d.txt", i);
        return name;
    }

private:
    qor_host::host& host_;
    const loopback_server& server_;
    const fixture& files_;
    const big_pool& pool_;
    qor_host::memory_totals loaded_;
    std::optional<steady::time_point> timed_end_;
};

// ---------------------------------------------------------------- psftp's side

// psftp at a pseudo-terminal of ours, driven as barely as can be: a command
// written, its output read until the next prompt. What any program that
// talks to psftp's terminal pays, whatever else it does.
class terminal_psftp {
public:
    terminal_psftp() = default;
    terminal_psftp(const terminal_psftp&) = delete;
    terminal_psftp& operator=(const terminal_psftp&) = delete;
    ~terminal_psftp() { finish(); }

    // Starts psftp with `arguments` (the module's command line) and waits
    // for its first prompt.
    bool start(const loopback_server& server, const std::vector<std::string>& arguments, std::string* output) {
        if (arguments.empty()) {
            *output = "no command line to run";
            return false;
        }
        std::vector<std::string> args = arguments;
        std::vector<char*> argv = exec_pointers(args);
        std::vector<std::string> environment = psftp_environment(server);
        std::vector<char*> envp = exec_pointers(environment);
        pid_ = ::forkpty(&terminal_, nullptr, nullptr, nullptr);
        if (pid_ < 0) {
            *output = std::string("forkpty: ") + std::strerror(errno);
            return false;
        }
        if (pid_ == 0) {
            // No echo of the commands, as the host's launcher sets it.
            termios settings{};
            if (::tcgetattr(0, &settings) == 0) {
                settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
                ::tcsetattr(0, TCSANOW, &settings);
            }
            ::execvpe("psftp", argv.data(), envp.data());
            ::_exit(127);
        }
        return until_prompt(output);
    }

    // One command line, and its output up to the next prompt.
    bool command(const std::string& line, std::string* output) {
        const std::string text = line + "\n";
        if (::write(terminal_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return false;
        return until_prompt(output);
    }

    // Says quit, reads to the end of psftp's output and reaps it (bounded;
    // a psftp that does not go is ended).
    void finish() {
        if (pid_ <= 0) return;
        static const char quit[] = "quit\n";
        if (::write(terminal_, quit, sizeof quit - 1) > 0) {
            std::string rest;
            read_until(&rest, false);
        }
        ::close(terminal_);
        int status = 0;
        bool reaped = false;
        for (int i = 0; i < 400 && !reaped; ++i) {
            reaped = ::waitpid(pid_, &status, WNOHANG) == pid_;
            if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!reaped) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }

private:
    bool until_prompt(std::string* output) { return read_until(output, true); }

    // Reads until the output ends with the prompt, or (prompt false) until
    // it ends; at most the phase limit.
    bool read_until(std::string* output, bool prompt) {
        const auto deadline = steady::now() + std::chrono::milliseconds(static_cast<long>(phase_limit_seconds * 1000));
        const std::size_t from = output->size();
        for (int i = 0; i < 10000000 && steady::now() < deadline; ++i) {
            pollfd entry{terminal_, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
            if (::poll(&entry, 1, static_cast<int>(std::max<long>(left, 0))) <= 0) continue;
            char chunk[8192];
            const ssize_t got = ::read(terminal_, chunk, sizeof chunk);
            if (got <= 0) return !prompt;
            output->append(chunk, static_cast<std::size_t>(got));
            if (prompt && output->size() - from >= 7 && output->compare(output->size() - 7, 7, "psftp> ") == 0)
                return true;
        }
        return false;
    }

    pid_t pid_ = -1;
    int terminal_ = -1;
};

// What psftp is given for a line: a script of commands, and what its output
// and the files must show afterwards.
struct psftp_script {
    std::string commands;
    bool carry_on = false;                                        // the script goes on past a failing command
    std::function<std::string(const std::string& output)> check;  // "" when all is well
    std::function<void()> prepare, clean_up;
};

class psftp_side {
public:
    enum class mode { batch, terminal };

    psftp_side(const loopback_server& server, const fixture& files) : server_(server), files_(files) {}

    // `arguments` is the command line the module gave psftp: the terminal
    // runs use it.
    outcome run(const std::string& line, mode how, const std::vector<std::string>& arguments) {
        if (line == "login") {
            if (how == mode::batch) return {};
            return login(arguments);
        }
        const psftp_script script = script_for(line);
        if (script.prepare) script.prepare();
        std::string output;
        outcome o = how == mode::batch ? batch(script, &output) : terminal(script, arguments, &output);
        if (o.ok) {
            o.note = script.check(output);
            o.ok = o.note.empty();
        }
        if (script.clean_up) script.clean_up();
        return o;
    }

private:
    static std::string quoted(const std::string& path) { return "\"" + path + "\""; }

    outcome login(const std::vector<std::string>& arguments) {
        outcome o;
        std::string output;
        terminal_psftp psftp;
        const auto began = steady::now();
        o.ok = psftp.start(server_, arguments, &output);
        o.seconds = seconds_since(began);
        if (!o.ok) o.note = "no prompt; psftp printed: " + output.substr(0, 300);
        return o;
    }

    outcome batch(const psftp_script& script, std::string* output) {
        outcome o;
        batch_watch watch;
        watch.meters = false;
        watch.carry_on = script.carry_on;
        const psftp_run run = run_psftp_batch(server_, script.commands, files_.scratch, phase_limit_seconds, watch);
        o.seconds = run.seconds;
        o.cpu = run.cpu_seconds;
        o.ok = !run.killed && (run.exit_status == 0 || (script.carry_on && run.exit_status >= 0));
        *output = run.output;
        if (run.killed)
            o.note = "CUT SHORT at the phase limit";
        else if (!o.ok)
            o.note = "psftp exit " + std::to_string(run.exit_status) + ": " + run.output.substr(0, 300);
        return o;
    }

    outcome terminal(const psftp_script& script, const std::vector<std::string>& arguments, std::string* output) {
        outcome o;
        const auto began = steady::now();
        {
            terminal_psftp psftp;
            o.ok = psftp.start(server_, arguments, output);
            std::istringstream lines(script.commands);
            for (std::string line; o.ok && std::getline(lines, line);) o.ok = psftp.command(line, output);
        }
        o.seconds = seconds_since(began);
        if (!o.ok) o.note = "no prompt after a command; psftp printed: " + output->substr(0, 300);
        return o;
    }

    psftp_script script_for(const std::string& line) {
        if (line == "reads") return reads();
        if (line == "exists") return exists();
        if (line == "ls3000") return list(files_.list3000, 3000);
        if (line == "ls20000") return list(files_.list20000, 20000);
        if (line == "members") return members();
        if (line == "read") return read_big();
        return write_big();
    }

    psftp_script reads() {
        psftp_script s;
        s.commands = "cd " + quoted(files_.small_dir) + "\nlcd " + quoted(files_.gets_dir) + "\n";
        for (int i = 1; i <= small_files; ++i) s.commands += "get " + module_side::small_name(i) + "\n";
        s.prepare = [this] {
            std::error_code ignored;
            fs::remove_all(files_.gets_dir, ignored);
            fs::create_directories(files_.gets_dir);
        };
        s.check = [this](const std::string&) -> std::string {
            int complete = 0;
            for (int i = 1; i <= small_files; ++i)
                if (file_size_or_zero(files_.gets_dir + "/" + module_side::small_name(i)) ==
                    lines_per_small_file * (small_line_length + 1))
                    ++complete;
            return complete == small_files ? "" : std::to_string(complete) + " files arrived whole";
        };
        return s;
    }

    psftp_script exists() {
        // "f050.txt" as a pattern that stands for that name alone.
        psftp_script s;
        s.commands = "cd " + quoted(files_.small_dir) + "\n";
        for (int i = 0; i < exists_checks; ++i) s.commands += "ls f05[0].txt\n";
        s.check = [](const std::string& output) -> std::string {
            int found = 0;
            for (std::size_t at = output.find("f050.txt"); at != std::string::npos && found < 1000;
                 at = output.find("f050.txt", at + 1))
                ++found;
            return found == exists_checks ? "" : "the name was listed " + std::to_string(found) + " times";
        };
        return s;
    }

    psftp_script list(const std::string& directory, int names) {
        psftp_script s;
        s.commands = "cd " + quoted(directory) + "\nls\n";
        s.check = [names](const std::string& output) -> std::string {
            // The listing's lines: a header, ".", "..", and one per name.
            const auto lines = std::count(output.begin(), output.end(), '\n');
            return lines >= names + 3 ? "" : std::to_string(lines) + " lines of output";
        };
        return s;
    }

    psftp_script members() {
        psftp_script s;
        s.commands = "cd " + quoted(files_.list3000) + "\nls\n";
        for (const auto& link : files_.file_links) s.commands += "cd " + link + "\n";
        for (const auto& link : files_.directory_links)
            s.commands += "cd " + link + "\ncd " + quoted(files_.list3000) + "\n";
        s.carry_on = true;
        s.check = [](const std::string& output) -> std::string {
            const auto entered = std::count(output.begin(), output.end(), '\n');
            return entered >= 3000 ? "" : std::to_string(entered) + " lines of output";
        };
        return s;
    }

    // A transfer of the big file that must leave `result` whole, and
    // removes it afterwards.
    psftp_script big_transfer(const std::string& command, const std::string& result) {
        psftp_script s;
        s.commands = "cd " + quoted(files_.big_dir) + "\n" + command + "\n";
        s.check = [this, result](const std::string&) -> std::string {
            const auto size = file_size_or_zero(result);
            return size == files_.big_bytes ? "" : result + " has " + std::to_string(size) + " bytes";
        };
        s.clean_up = [result] {
            std::error_code ignored;
            fs::remove(result, ignored);
        };
        return s;
    }

    psftp_script read_big() {
        const std::string local = files_.scratch + "/psftp-download.bin";
        return big_transfer("get " + fs::path(files_.big_file).filename().string() + " " + quoted(local), local);
    }

    psftp_script write_big() {
        return big_transfer("put " + quoted(files_.big_file) + " psftp-upload.bin",
                            files_.big_dir + "/psftp-upload.bin");
    }

    const loopback_server& server_;
    const fixture& files_;
};

// ---------------------------------------------------------------- the remote files

bool make_fixture(const loopback_server& server, std::int64_t big_bytes, const big_pool& pool, fixture* f,
                  std::string* failure) {
    const std::string remote = server.remote_dir;
    f->small_dir = remote + "/small";
    f->list3000 = remote + "/list3000";
    f->list20000 = remote + "/list20000";
    f->big_dir = remote + "/big";
    f->big_file = f->big_dir + "/data.bin";
    f->big_bytes = big_bytes;
    for (const auto* directory : {&f->small_dir, &f->list3000, &f->list20000, &f->big_dir})
        fs::create_directories(*directory);
    fs::create_directories(remote + "/targets");
    server.give_to_user(f->big_dir);

    std::mt19937_64 random(7);
    for (int i = 1; i <= small_files; ++i) {
        std::ofstream out(f->small_dir + "/" + module_side::small_name(i), std::ios::binary);
        for (int l = 0; l < lines_per_small_file; ++l) {
            std::string line(small_line_length, ' ');
            for (auto& c : line) c = static_cast<char>('a' + random() % 26);
            out << line << '\n';
        }
    }
    // 3,000 names: files, links to a file, links to directories elsewhere.
    const int plain = 3000 - links_to_files - links_to_directories;
    for (int i = 1; i <= plain; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/report-%06d.csv", i);
        std::ofstream(f->list3000 + name) << i << "\n";
    }
    for (int i = 1; i <= links_to_files; ++i) {
        const std::string link = "link-file-" + std::to_string(i);
        fs::create_symlink("report-000001.csv", f->list3000 + "/" + link);
        f->file_links.push_back(link);
    }
    for (int i = 1; i <= links_to_directories; ++i) {
        const std::string target = remote + "/targets/dir-" + std::to_string(i);
        fs::create_directories(target);
        const std::string link = "link-dir-" + std::to_string(i);
        fs::create_symlink(target, f->list3000 + "/" + link);
        f->directory_links.push_back(link);
    }
    for (int i = 1; i <= 20000; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/entry-%06d.dat", i);
        std::ofstream(f->list20000 + name) << i << "\n";
    }

    std::FILE* big = std::fopen(f->big_file.c_str(), "wb");
    if (big == nullptr) {
        *failure = "cannot write " + f->big_file;
        return false;
    }
    stream_digest digest;
    const std::int64_t count = (big_bytes + big_record - 1) / big_record;
    for (std::int64_t i = 0; i < count; ++i) {
        const auto record = pool.record(i, big_bytes);
        std::fwrite(record.data(), 1, record.size(), big);
        digest.update(record.data(), record.size());
    }
    if (std::fclose(big) != 0) {
        *failure = "cannot write " + f->big_file;
        return false;
    }
    f->big_digest = digest.hex();
    return true;
}

// ---------------------------------------------------------------- the table

struct line_samples {
    std::vector<double> module, batch, terminal;
    std::vector<outcome> module_outcomes;
    int failures = 0;
};

std::string seconds_text(double seconds) {
    char text[32];
    if (seconds < 10)
        std::snprintf(text, sizeof text, "%.3f s", seconds);
    else
        std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

std::string ratio_text(double mine, double theirs) {
    if (mine <= 0 || theirs <= 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", mine / theirs);
    return text;
}

void print_exchanges(const outcome& o) {
    const exchange_trace::summary& s = o.exchanges;
    std::printf(
        "           module: CPU %.3f s; %d commands, %d launches (%.3f s), first command after %.3f s, replies %.3f s, "
        "own time between replies %.3f s, after the last %.3f s; %d reads, %" PRId64 " bytes\n",
        o.cpu, s.commands, s.launches, s.launch, s.to_first_command, s.replies, s.between, s.after, s.reads,
        s.output_bytes);
}

// Runs one line on the three sides, in a turn that changes from one run to
// the next, and prints it.
class line_runner {
public:
    line_runner(module_side& module, psftp_side& psftp, pid_t sshd, bool trace, std::FILE* events)
        : module_(module), psftp_(psftp), sshd_(sshd), trace_(trace), events_(events) {}

    // `turn` 0 puts the module's side first: the first run of all must be
    // the module's, as psftp's terminal runs take its command line.
    void run(const line_plan& plan, int turn, line_samples* line) {
        outcome mine, batch, terminal;
        const std::function<void()> sides[3] = {
            [&] {
                wait_for_server_idle(sshd_, 10);
                mine = module_.run(plan.name);
                if (arguments_.empty()) arguments_ = module_.last_client_arguments();
            },
            [&] {
                wait_for_server_idle(sshd_, 10);
                batch = psftp_.run(plan.name, psftp_side::mode::batch, arguments_);
            },
            [&] {
                wait_for_server_idle(sshd_, 10);
                terminal = psftp_.run(plan.name, psftp_side::mode::terminal, arguments_);
            },
        };
        for (int i = 0; i < 3; ++i) sides[(turn + i) % 3]();

        const bool batch_counts = !plan.difference;  // the login has no batch side
        if (mine.ok) {
            line->module.push_back(mine.seconds);
            line->module_outcomes.push_back(mine);
        }
        if (batch.ok) line->batch.push_back(batch.seconds);
        if (terminal.ok) line->terminal.push_back(terminal.seconds);
        if (!mine.ok || !terminal.ok || (batch_counts && !batch.ok)) ++line->failures;

        auto shown = [](const outcome& o, bool counts) {
            return !counts ? std::string("-") : o.ok ? seconds_text(o.seconds) : std::string("FAILED");
        };
        std::printf("  %-8s module %-10s psftp -b %-10s at a terminal %-10s", plan.name, shown(mine, true).c_str(),
                    shown(batch, batch_counts).c_str(), shown(terminal, true).c_str());
        if (mine.ok && terminal.ok && plan.difference)
            std::printf(" %+7.1f ms", (mine.seconds - terminal.seconds) * 1000);
        if (mine.ok && batch.ok && !plan.difference)
            std::printf(" ratio %s (%s to the terminal)", ratio_text(mine.seconds, batch.seconds).c_str(),
                        terminal.ok ? ratio_text(mine.seconds, terminal.seconds).c_str() : "-");
        std::printf("\n");
        if (!mine.note.empty()) std::printf("           module: %s\n", mine.note.c_str());
        if (batch_counts && !batch.note.empty()) std::printf("           psftp -b: %s\n", batch.note.c_str());
        if (!terminal.note.empty()) std::printf("           at a terminal: %s\n", terminal.note.c_str());
        if (trace_ && mine.ok) print_exchanges(mine);
        if (events_ != nullptr) {
            std::fprintf(events_, "%s\n", plan.name);
            exchange_trace::instance().write_events(events_);
        }
    }

private:
    module_side& module_;
    psftp_side& psftp_;
    pid_t sshd_;
    bool trace_;
    std::FILE* events_;
    std::vector<std::string> arguments_;  // the module's command line for psftp
};

// The table of medians; the number of runs that failed.
int print_medians(const std::map<std::string, line_samples>& samples) {
    std::printf("%-40s %10s %10s %12s %9s %9s %9s\n", "line", "module", "psftp -b", "at terminal", "ratio", "to term.",
                "target");
    int failures = 0;
    for (const auto& plan : line_plans) {
        const auto found = samples.find(plan.name);
        if (found == samples.end()) continue;
        const auto& line = found->second;
        failures += line.failures;
        const double mine = median(line.module), batch = median(line.batch), terminal = median(line.terminal);
        const double compared = plan.difference ? terminal : batch;
        if (mine <= 0 || compared <= 0) {
            std::printf("%-40s no complete sample\n", plan.label);
            continue;
        }
        char ratio[32], target[32];
        bool met;
        if (plan.difference) {
            std::snprintf(ratio, sizeof ratio, "%+.1f ms", (mine - terminal) * 1000);
            std::snprintf(target, sizeof target, "+%.0f ms", plan.target);
            met = (mine - terminal) * 1000 <= plan.target;
        } else {
            std::snprintf(ratio, sizeof ratio, "%.2f", mine / batch);
            std::snprintf(target, sizeof target, "<= %.1f", plan.target);
            met = mine / batch <= plan.target;
        }
        std::printf("%-40s %10s %10s %12s %9s %9s %9s  %s\n", plan.label, seconds_text(mine).c_str(),
                    batch > 0 ? seconds_text(batch).c_str() : "-", seconds_text(terminal).c_str(), ratio,
                    plan.difference ? "" : ratio_text(mine, terminal).c_str(), target, met ? "met" : "MISSED");
    }
    return failures;
}

// Medians of where the module's side spent its time.
void print_time_spent(const std::map<std::string, line_samples>& samples) {
    std::printf(
        "\nwhere the module's time went (medians, seconds): CPU of our thread, to the first command, "
        "the replies, the module's own time between replies, after the last reply\n");
    for (const auto& plan : line_plans) {
        const auto found = samples.find(plan.name);
        if (found == samples.end() || found->second.module_outcomes.empty()) continue;
        std::vector<double> cpu, first, replies, between, after;
        for (const auto& o : found->second.module_outcomes) {
            cpu.push_back(o.cpu);
            first.push_back(o.exchanges.to_first_command);
            replies.push_back(o.exchanges.replies);
            between.push_back(o.exchanges.between);
            after.push_back(o.exchanges.after);
        }
        std::printf("%-40s %7.3f %7.3f %7.3f %7.3f %7.3f  (%d commands)\n", plan.label, median(cpu), median(first),
                    median(replies), median(between), median(after),
                    found->second.module_outcomes.front().exchanges.commands);
    }
}

struct settings {
    int rounds = 3;
    std::int64_t mib = 256;
    bool heap = false;
    bool trace = false;
    std::string events_file;  // every module phase's events go there
    std::string temp_root;    // where the host keeps its TEMP files ("": $TMPDIR or /tmp)
    std::set<std::string> only;
};

bool parse(int argc, char** argv, settings* s) {
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--heap") {
            s->heap = true;
        } else if (arg == "--trace") {
            s->trace = true;
        } else if (arg.rfind("--temp-root=", 0) == 0) {
            s->temp_root = arg.substr(12);
        } else if (arg.rfind("--events=", 0) == 0) {
            s->events_file = arg.substr(9);
        } else if (arg.rfind("--only=", 0) == 0) {
            std::istringstream names(arg.substr(7));
            for (std::string name; std::getline(names, name, ',');) {
                bool known = false;
                for (const auto& plan : line_plans) known = known || name == plan.name;
                if (!known) return false;
                s->only.insert(name);
            }
        } else if (positional == 0) {
            s->rounds = std::atoi(arg.c_str());
            ++positional;
        } else if (positional == 1) {
            s->mib = std::atoll(arg.c_str());
            ++positional;
        } else {
            return false;
        }
    }
    return s->rounds >= 1 && s->rounds <= 20 && s->mib >= 1 && s->mib <= 4096;
}

}  // namespace

int main(int argc, char** argv) {
    settings s;
    if (!parse(argc, argv, &s)) {
        std::fprintf(
            stderr,
            "usage: %s [rounds=3 (1..20)] [MiB=256 (1..4096)] [--heap] [--trace] [--events=FILE] [--temp-root=DIR]\n"
            "       [--only=LINE,...]\n"
            "lines: login reads exists ls3000 ls20000 members read write\n",
            argv[0]);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    loopback_server server;
    const std::string server_environment =
        s.heap ? "GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=268435456" : "";
    if (!server.start(server_environment)) {
        std::fprintf(stderr, "the loopback server did not start: %s\n", server.failure.c_str());
        return 1;
    }
    const big_pool pool;
    fixture files;
    files.scratch = make_scratch_directory("qor-against-psftp");
    files.gets_dir = files.scratch + "/gets";
    std::string failure;
    if (files.scratch.empty() || !make_fixture(server, s.mib * mebibyte, pool, &files, &failure)) {
        std::fprintf(stderr, "cannot make the files: %s\n", failure.c_str());
        return 1;
    }

    qor_host::host_settings host_settings;
    host_settings.temp_root = s.temp_root;
    qor_host::host host(host_settings);
    if (host.load(QOR_MODULE_PATH) != 0) {
        std::fprintf(stderr, "cannot load %s: %s\n", QOR_MODULE_PATH, host.load_error().c_str());
        return 1;
    }
    server.apply(host);
    exchange_trace::instance().install(host.kernel().vector());
    module_side module(host, server, files, pool);
    psftp_side psftp(server, files);

    double load[3] = {0, 0, 0};
    ::getloadavg(load, 3);
    std::printf("against_psftp: %d rounds, big file %" PRId64
                " MiB, server malloc %s, %ld CPUs, load average %.2f %.2f "
                "%.2f at the start\n",
                s.rounds, s.mib, s.heap ? "on the heap" : "default", ::sysconf(_SC_NPROCESSORS_ONLN), load[0], load[1],
                load[2]);

    std::FILE* events = s.events_file.empty() ? nullptr : std::fopen(s.events_file.c_str(), "w");
    std::map<std::string, line_samples> samples;
    line_runner runner(module, psftp, server.sshd_pid(), s.trace, events);
    const auto began = steady::now();
    int rounds_done = 0;
    for (int round = 1; round <= s.rounds; ++round) {
        if (seconds_since(began) > run_limit_seconds) {
            std::printf("rounds %d to %d skipped: the run's time limit has passed\n", round, s.rounds);
            break;
        }
        std::printf("round %d\n", round);
        for (const auto& plan : line_plans) {
            if (!s.only.empty() && s.only.count(plan.name) == 0) continue;
            // A login is short and varies much from one to the next: it is
            // taken three times a round.
            for (int repeat = 0; repeat < (plan.difference ? 3 : 1); ++repeat)
                runner.run(plan, round - 1 + repeat, &samples[plan.name]);
        }
        ++rounds_done;
    }

    ::getloadavg(load, 3);
    std::printf(
        "\nmedians over %d rounds (load average %.2f %.2f %.2f at the end); ratio = module / psftp -b, "
        "login: module - psftp at a terminal\n",
        rounds_done, load[0], load[1], load[2]);
    const int failures = print_medians(samples);
    if (s.trace) print_time_spent(samples);
    if (events != nullptr) std::fclose(events);
    std::error_code ignored;
    fs::remove_all(files.scratch, ignored);
    return failures == 0 ? 0 : 1;
}
