// Listing a directory of some thousands of files, over and over.
//
//   directory_listing [files=3000] [cycles=4] [WAIT_MILLISECONDS=3000]
//
// Makes a remote directory of that many files on a throwaway sshd on
// 127.0.0.1, then through our host and the real libqorxbams.so runs cycles
// of
//   LS   an LS fileref opened for input (one psftp ls), every name read,
//        closed;
//   DIR  a DIR fileref opened (slot 26), its members walked without member
//        information (slot 25 to 0x802: one ls), closed (slot 22);
//   DIR+ the same walk asking for member information, each member marked
//        file or directory (the listing's type letters tell it: still one
//        ls, no cd for these plain files);
// and prints the time of each, the names seen, and the host's memory
// accounting (host->outstanding()) and our resident size (after
// malloc_trim) after every cycle: memory must not grow from cycle to cycle. Each fileref keeps its
// psftp between cycles, so the first cycle also pays for the login.
#include <malloc.h>

#include <cinttypes>
#include <cstdio>

#include "bench/bench_support.h"
#include "dir/directory_handle.h"

namespace {

using namespace qor_bench;

constexpr double run_limit_seconds = 240;  // no new cycle starts after this

struct cycle_sample {
    bool ok = false;
    std::string failure;
    double seconds = 0;
    std::int64_t names = 0;
};

// One LS cycle: slot 11 (the ls), slot 18 per name, slot 21.
cycle_sample list_once(qor_host::host& host, const std::string& fileref, std::int64_t expected) {
    cycle_sample s;
    const auto began = steady::now();
    qor::file_context* context = nullptr;
    auto status = open_fileref(host, fileref, qor::open_input, &context);
    if (status == 0) {
        const auto read = host.slot<qor::read_record_slot>(qor::slot_read_record);
        for (std::int64_t i = 0; i <= expected + 10; ++i) {
            const void* record = nullptr;
            std::int32_t length = 0;
            status = read(context, &record, &length, nullptr);
            if (status != 0) break;
            ++s.names;
        }
        const auto closed = close_fileref(host, context);
        if (qor::status::is_end_of_file(status)) status = closed;
    }
    s.seconds = seconds_since(began);
    s.ok = status == 0;
    if (!s.ok) s.failure = explain(host, status);
    return s;
}

// One DIR cycle: slot 26, slot 25 with `request` until 0x802, slot 22.
cycle_sample walk_once(qor_host::host& host, const std::string& fileref, std::int64_t expected,
                       std::uint32_t request) {
    cycle_sample s;
    const auto began = steady::now();
    qor::directory_handle* handle = nullptr;
    fileref_name name(fileref);
    auto status = host.slot<qor::open_directory_slot>(qor::slot_open_directory)(&handle, name.bytes, host.allocator());
    if (status == 0) {
        const auto read = host.slot<qor::read_directory_member_slot>(qor::slot_read_directory_member);
        std::vector<char> buffer(4096);
        void* cursor = nullptr;
        for (std::int64_t i = 0; i <= expected + 10; ++i) {
            char extension[8];
            std::int32_t length = 0;
            qor::member_info info{};
            status = read(&cursor, handle, buffer.data(), &length, extension, request, &info);
            if (status != 0) break;
            ++s.names;
        }
        if (status == qor::status::no_more_members) status = 0;
        const auto closed = host.slot<qor::close_directory_slot>(qor::slot_close_directory)(handle);
        if (status == 0) status = closed;
    }
    s.seconds = seconds_since(began);
    s.ok = status == 0;
    if (!s.ok) s.failure = explain(host, status);
    return s;
}

void print_sample(const char* label, const cycle_sample& s, std::int64_t expected) {
    if (!s.ok) {
        std::printf("  %-4s FAILED after %.3f s: %s\n", label, s.seconds, s.failure.c_str());
        return;
    }
    const std::string missing = s.names == expected ? "" : " (EXPECTED " + std::to_string(expected) + ")";
    std::printf("  %-4s %8.3f s  %6" PRId64 " names%s  %7.0f names/s\n", label, s.seconds, s.names, missing.c_str(),
                static_cast<double>(s.names) / s.seconds);
}

}  // namespace

int main(int argc, char** argv) {
    std::int64_t files = argc > 1 ? std::atoll(argv[1]) : 3000;
    int cycles = argc > 2 ? std::atoi(argv[2]) : 4;
    int wait = argc > 3 ? std::atoi(argv[3]) : 3000;
    if (argc > 4 || files < 1 || files > 100000 || cycles < 1 || cycles > 1000 || wait < 1 || wait > 10000) {
        std::fprintf(stderr, "usage: %s [files=3000 (1..100000)] [cycles=4] [WAIT_MILLISECONDS=3000]\n", argv[0]);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    loopback_server server;
    if (!server.start()) {
        std::fprintf(stderr, "the loopback server did not start: %s\n", server.failure.c_str());
        return 1;
    }
    // Names of a common length and shape, each with an extension.
    const std::string directory = server.remote_dir + "/many";
    fs::create_directories(directory);
    for (std::int64_t i = 1; i <= files; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/report-%06" PRId64 ".csv", i);
        std::ofstream(directory + name) << i << "\n";
    }

    qor_host::host host;
    if (host.load(QOR_MODULE_PATH) != 0) {
        std::fprintf(stderr, "cannot load %s: %s\n", QOR_MODULE_PATH, host.load_error().c_str());
        return 1;
    }
    server.apply(host);
    const auto loaded = host.outstanding();
    std::printf("directory_listing: %" PRId64 " files, %d cycles, WAIT_MILLISECONDS=%d, %ld CPUs\n", files, cycles, wait,
                ::sysconf(_SC_NPROCESSORS_ONLN));

    auto status = host.assign("LSMANY", directory + "/x", server.assign_options(wait, "ls"));
    if (status == 0) status = host.assign("DIRMANY", directory, server.assign_options(wait, "dir"));
    if (status != 0) {
        std::printf("assign failed: %s\n", explain(host, status).c_str());
        return 1;
    }
    const auto assigned = host.outstanding();
    std::printf("host memory outstanding: after load %s; after both assigns %s\n", format_totals(loaded).c_str(),
                format_totals(assigned).c_str());

    const auto began = steady::now();
    qor_host::memory_totals after_first{};
    long rss_after_first = 0;
    int failures = 0;
    int done = 0;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        if (seconds_since(began) > run_limit_seconds) {
            std::printf("cycles %d to %d skipped: the run's time limit has passed\n", cycle, cycles);
            break;
        }
        std::printf("cycle %d%s\n", cycle, cycle == 1 ? " (each fileref starts its psftp and logs in)" : "");
        host.clear_messages();
        const auto ls = list_once(host, "LSMANY", files);
        print_sample("LS", ls, files);
        host.clear_messages();
        const auto dir = walk_once(host, "DIRMANY", files, qor::request_copy_extension);
        print_sample("DIR", dir, files);
        host.clear_messages();
        const auto typed = walk_once(host, "DIRMANY", files, qor::request_copy_extension | qor::request_member_info);
        print_sample("DIR+", typed, files);
        if (!ls.ok || !dir.ok || !typed.ok || ls.names != files || dir.names != files || typed.names != files)
            ++failures;
        const auto now = host.outstanding();
        // Freed heap at the top is given back on the next free() that
        // reaches it; trimming first makes the number comparable.
        ::malloc_trim(0);
        const long resident = current_rss_kib();
        std::printf("       outstanding %s; resident %.1f MiB; clients running %d\n", format_totals(now).c_str(),
                    resident / 1024.0, host.kernel().running_clients());
        if (cycle == 1) {
            after_first = now;
            rss_after_first = resident;
        }
        ++done;
    }
    const auto after_cycles = host.outstanding();
    ::malloc_trim(0);
    std::printf("\nafter cycle 1: %s, resident %.1f MiB\n", format_totals(after_first).c_str(), rss_after_first / 1024.0);
    std::printf("after cycle %d: %s, resident %.1f MiB%s\n", done, format_totals(after_cycles).c_str(),
                current_rss_kib() / 1024.0,
                after_cycles.blocks == after_first.blocks && after_cycles.bytes == after_first.bytes
                    ? "  (no growth)"
                    : "  <-- GREW");
    host.deassign("LSMANY");
    host.deassign("DIRMANY");
    const auto end = host.outstanding();
    std::printf("after deassign: %s (after load: %s)%s\n", format_totals(end).c_str(), format_totals(loaded).c_str(),
                end.blocks == loaded.blocks && end.bytes == loaded.bytes ? "" : "  <-- NOT GIVEN BACK");
    std::printf("peak resident size of this process (getrusage): %.1f MiB\n", lifetime_peak_rss_kib() / 1024.0);
    if (after_cycles.blocks != after_first.blocks || end.blocks != loaded.blocks) ++failures;
    return failures == 0 ? 0 : 1;
}
