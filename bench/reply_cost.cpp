// What one psftp reply costs the access method at a given WAIT_MILLISECONDS.
//
//   reply_cost [WAIT_MILLISECONDS ...]      (default: 20 50 100 300 1000 3000)
//
// The access method sleeps WAIT_MILLISECONDS before it looks for output, and
// again after every piece of output until the prompt has come, so a command
// costs at least one wait however quickly psftp answers. For each wait this
// walks one DIR fileref through our host and the real libqorxbams.so against
// a throwaway sshd on 127.0.0.1 (one psftp session):
//   login   the first member read: psftp start, login, cd, ls
//   ls      a member walk without probes (one ls)
//   cd      a member walk with member information (one ls, then one cd per
//           symbolic link: the listing tells files and directories), less an
//           ls, per link
//   get     a member opened for input, read and closed (one get)
// and prints the time per command beside the time the module spent asleep
// in host_sleep, which is what a faster client could not win back.
#include <cinttypes>
#include <cstdio>

#include "bench/bench_support.h"
#include "dir/directory_handle.h"

namespace {

using namespace qor_bench;

constexpr int probe_members = 6;  // links to the file read, each probed with a cd

struct sample {
    bool ok = false;
    std::string failure;
    double seconds = 0;
    double slept = 0;  // seconds of host_sleep the module asked for
    int commands = 0;
};

struct wait_result {
    int wait = 0;
    int repeats = 0;
    sample login, ls, probe_walk, get;
    double ls_in_walk = 0;  // the ls the probing walk began with
};

// Runs `step` and measures its wall time and the module's sleeps.
template <class Step>
sample measure(qor_host::host& host, int commands, Step step) {
    sample s;
    s.commands = commands;
    const auto slept_before = host.sleeps_milliseconds();
    const auto began = steady::now();
    const auto status = step();
    s.seconds = seconds_since(began);
    s.slept = static_cast<double>(host.sleeps_milliseconds() - slept_before) / 1000.0;
    s.ok = status == 0;
    if (!s.ok) s.failure = explain(host, status);
    return s;
}

class directory_walker {
public:
    directory_walker(qor_host::host& host, qor::directory_handle* handle) : host_(host), handle_(handle) {}

    // Reads members until 0x802 (bounded); with `probe`, each is probed by a cd.
    qor::status_code walk(bool probe, int* members) {
        const auto read = host_.slot<qor::read_directory_member_slot>(qor::slot_read_directory_member);
        const std::uint32_t request = qor::request_copy_extension | (probe ? qor::request_member_info : 0u);
        char name[1024];
        void* cursor = nullptr;
        *members = 0;
        for (int i = 0; i < 100000; ++i) {
            char extension[8];
            std::int32_t length = 0;
            qor::member_info info{};
            const auto status = read(&cursor, handle_, name, &length, extension, request, &info);
            if (status == qor::status::no_more_members) return 0;
            if (status != 0) return status;
            ++*members;
        }
        return qor::status::failed;
    }

    // Slot 29 for input, every record read, slot 21.
    qor::status_code get_member(const std::string& member) {
        qor::open_request request{};
        request.open_flags = qor::open_input;
        qor::file_context* context = nullptr;
        auto status = host_.slot<qor::open_member_slot>(qor::slot_open_member)(
            &context, handle_, member.data(), static_cast<std::int32_t>(member.size()), nullptr, &request);
        if (status != 0) return status;
        const auto read = host_.slot<qor::read_record_slot>(qor::slot_read_record);
        for (int i = 0; i < 1000; ++i) {
            const void* record = nullptr;
            std::int32_t length = 0;
            status = read(context, &record, &length, nullptr);
            if (status != 0) break;
        }
        const auto closed = close_fileref(host_, context);
        if (!qor::status::is_end_of_file(status)) return status;
        return closed;
    }

private:
    qor_host::host& host_;
    qor::directory_handle* handle_;
};

wait_result run_wait(qor_host::host& host, const loopback_server& server, const std::string& directory, int wait) {
    wait_result result;
    result.wait = wait;
    // Long waits get one sample each: a command costs seconds there.
    result.repeats = std::clamp(2000 / wait, 1, 8);
    const std::string name = "RC" + std::to_string(wait % 1000000);
    host.clear_messages();
    auto status = host.assign(name, directory, server.assign_options(wait, "dir"));
    if (status != 0) {
        result.login.failure = "assign: " + explain(host, status);
        return result;
    }
    qor::directory_handle* handle = nullptr;
    fileref_name fileref(name);
    status = host.slot<qor::open_directory_slot>(qor::slot_open_directory)(&handle, fileref.bytes, host.allocator());
    if (status != 0) {
        result.login.failure = "open directory: " + explain(host, status);
        host.deassign(name);
        return result;
    }
    directory_walker walker(host, handle);
    int members = 0;

    // The first walk launches psftp: login, cd and the ls.
    result.login = measure(host, 1, [&] { return walker.walk(false, &members); });
    if (result.login.ok) {
        result.ls = measure(host, result.repeats, [&] {
            qor::status_code last = 0;
            for (int i = 0; i < result.repeats && last == 0; ++i) last = walker.walk(false, &members);
            return last;
        });
        result.probe_walk = measure(host, 0, [&] { return walker.walk(true, &members); });
        result.probe_walk.commands = probe_members;  // one cd per link, after the ls
        result.get = measure(host, result.repeats, [&] {
            qor::status_code last = 0;
            for (int i = 0; i < result.repeats && last == 0; ++i) last = walker.get_member("tiny.txt");
            return last;
        });
    }
    host.slot<qor::close_directory_slot>(qor::slot_close_directory)(handle);
    host.deassign(name);
    return result;
}

void print_cell(const sample& s, double minus_seconds = 0, double minus_slept = 0) {
    if (!s.ok || s.commands <= 0) {
        std::printf(" %17s", s.ok ? "-" : "FAILED");
        return;
    }
    const double per = (s.seconds - minus_seconds) / s.commands * 1000.0;
    const double slept = (s.slept - minus_slept) / s.commands * 1000.0;
    std::printf(" %8.0f (%6.0f)", per, slept);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> waits;
    for (int i = 1; i < argc; ++i) {
        const int wait = std::atoi(argv[i]);
        if (wait <= 0 || wait > 10000) {
            std::fprintf(stderr, "usage: %s [WAIT_MILLISECONDS (1..10000) ...]\n", argv[0]);
            return 2;
        }
        waits.push_back(wait);
    }
    if (waits.empty()) waits = {20, 50, 100, 300, 1000, 3000};
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    loopback_server server;
    if (!server.start()) {
        std::fprintf(stderr, "the loopback server did not start: %s\n", server.failure.c_str());
        return 1;
    }
    const std::string directory = server.remote_dir + "/reply";
    fs::create_directories(directory);
    {
        std::ofstream(directory + "/tiny.txt") << "one line\n";
    }
    for (int i = 1; i <= probe_members; ++i) fs::create_symlink("tiny.txt", directory + "/member" + std::to_string(i));

    qor_host::host host;
    if (host.load(QOR_MODULE_PATH) != 0) {
        std::fprintf(stderr, "cannot load %s: %s\n", QOR_MODULE_PATH, host.load_error().c_str());
        return 1;
    }
    server.apply(host);
    const auto loaded = host.outstanding();

    std::printf("reply_cost: milliseconds per command, in brackets the part spent in host_sleep; %ld CPUs\n",
                ::sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("directory of a file and %d links to it; login = psftp start + login + cd + ls; cd = per link "
                "probed\n",
                probe_members);
    std::printf("%6s %7s %17s %17s %17s %17s\n", "WAIT", "repeats", "login", "ls", "cd (probe)", "get");
    const auto began = steady::now();
    int failures = 0;
    for (const int wait : waits) {
        // The whole run stays within a few minutes.
        if (seconds_since(began) > 300) {
            std::printf("%6d skipped: the time limit of the run has passed\n", wait);
            continue;
        }
        const auto r = run_wait(host, server, directory, wait);
        std::printf("%6d %7d", r.wait, r.repeats);
        print_cell(r.login);
        print_cell(r.ls);
        // The probing walk began with an ls: take one ls off it.
        const double ls_seconds = r.ls.ok && r.ls.commands > 0 ? r.ls.seconds / r.ls.commands : 0;
        const double ls_slept = r.ls.ok && r.ls.commands > 0 ? r.ls.slept / r.ls.commands : 0;
        print_cell(r.probe_walk, ls_seconds, ls_slept);
        print_cell(r.get);
        std::printf("\n");
        for (const auto* s : {&r.login, &r.ls, &r.probe_walk, &r.get}) {
            if (!s->failure.empty()) {
                std::printf("       %s\n", s->failure.c_str());
                ++failures;
                break;
            }
        }
    }
    const auto left = host.outstanding();
    std::printf("host memory outstanding after load %s, at the end %s; clients running %d\n",
                format_totals(loaded).c_str(), format_totals(left).c_str(), host.kernel().running_clients());
    return failures == 0 ? 0 : 1;
}
