// What one very long record costs in memory.
//
//   long_record_memory [MiB=1024]
//
// Writes a file of that many MiB without a line end into a scratch directory
// and reads it through the host's file engine (temp_files::open_path, as the
// module reads a TEMP file) with LRECL=2147483647, once per record format:
// V (the whole file is one line), F and S (one record each), and then a file
// of the same size in lines of 100 bytes as V: many short records under
// the same huge LRECL. Each phase
// shows the records and bytes read, the time, and the peak resident size of
// this process (VmHWM, reset before each phase) next to the file's size: a
// record held once costs about its own size.
//
// When the stand-in client tests/fake_psftp was built beside the library,
// the same file is then read end to end by `qor` (READ ... TO '/dev/null',
// RECFM=V, LRECL=2147483647): the stand-in's "get" copies it into a TEMP file,
// the engine reads it, the front end writes it out. That run's peak resident
// size is `qor`'s own VmHWM, read while it runs (getrusage of the child
// would count the stand-in too, which holds the whole file).
#include <climits>
#include <cstdio>

#include "bench/bench_support.h"
#include "host/temp_files.h"

namespace {

using namespace qor_bench;

constexpr double phase_limit_seconds = 300;

// `bytes` of 'r', with an LF ending every `line`-th byte when `line` > 0.
bool write_file_of(const std::string& path, std::int64_t bytes, std::size_t line = 0) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string block(static_cast<std::size_t>(mebibyte), 'r');
    if (line > 0)
        for (std::size_t at = line - 1; at < block.size(); at += line) block[at] = '\n';
    for (std::int64_t written = 0; written < bytes && out; written += mebibyte)
        out.write(block.data(), static_cast<std::streamsize>(std::min<std::int64_t>(mebibyte, bytes - written)));
    return static_cast<bool>(out);
}

struct phase_result {
    bool ok = false;
    std::int64_t records = 0;
    std::int64_t bytes = 0;
    double seconds = 0;
    long peak_kib = 0;
};

phase_result read_through_engine(const std::string& path, std::uint32_t format, const std::string& scratch) {
    phase_result result;
    qor_host::temp_files engine(scratch);
    qor::inner_open_request request{};
    request.open_flags = qor::open_input;
    request.record_format = format;
    request.record_length = INT32_MAX;
    qor::inner_file* file = nullptr;
    reset_peak_rss();
    const auto began = steady::now();
    if (engine.open_path(&file, path, &request) != 0) {
        std::fprintf(stderr, "open failed: %s\n", engine.last_error().c_str());
        return result;
    }
    for (std::int64_t reads = 0; reads < 100000000 && seconds_since(began) < phase_limit_seconds; ++reads) {
        const void* record = nullptr;
        std::int32_t length = 0;
        const qor::status_code status = file->inner_read(file, &record, &length, nullptr);
        if (status == qor_host::engine_status::end_of_file) {
            result.ok = true;
            break;
        }
        if (status != 0) {
            std::fprintf(stderr, "read failed: %s\n", engine.last_error().c_str());
            break;
        }
        ++result.records;
        result.bytes += length;
    }
    result.ok = engine.close_inner(file) == 0 && result.ok;
    result.seconds = seconds_since(began);
    result.peak_kib = peak_rss_kib();
    return result;
}

// qor READs the file through the stand-in client; qor's own peak.
phase_result read_through_qor(const std::string& build, const std::string& remote_root, const std::string& scratch) {
    phase_result result;
    const std::string program = "filename f sftp '/long.dat' path='" + build + "/fake_psftp' host=h user=u " +
                                "recfm=v lrecl=2147483647;\nread f to '/dev/null';\n";
    const auto began = steady::now();
    const pid_t child = spawn_silently(
        {build + "/qor", "-e", program},
        {"FAKE_PSFTP_ROOT=" + remote_root, "TMPDIR=" + scratch, "PATH=/usr/bin:/bin"});
    if (child < 0) return result;
    const child_end end = wait_for_child(child, began, phase_limit_seconds);
    result.ok = end.finished && end.exit_status == 0;
    result.seconds = end.seconds;
    result.peak_kib = end.peak_kib;
    return result;
}

void show(const char* phase, const phase_result& r, std::int64_t file_bytes) {
    std::printf("%-36s %s  %8lld records %11lld bytes %7.2f s  peak %7.1f MiB (file %.1f MiB)\n", phase,
                r.ok ? "ok    " : "FAILED", static_cast<long long>(r.records), static_cast<long long>(r.bytes),
                r.seconds, static_cast<double>(r.peak_kib) / 1024.0,
                static_cast<double>(file_bytes) / static_cast<double>(mebibyte));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const std::int64_t mib = argc > 1 ? std::atoll(argv[1]) : 1024;
    if (mib <= 0 || mib > 2047) {
        std::fprintf(stderr, "usage: long_record_memory [MiB=1024, at most 2047]\n");
        return 2;
    }
    const std::string scratch = make_scratch_directory("long-record");
    const std::string remote_root = scratch + "/remote";
    fs::create_directories(remote_root);
    const std::string path = remote_root + "/long.dat";
    const std::int64_t bytes = mib * mebibyte;
    if (!write_file_of(path, bytes)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    std::printf("before any phase: peak %.1f MiB\n", static_cast<double>(peak_rss_kib()) / 1024.0);
    bool all_ok = true;
    const struct {
        const char* name;
        std::uint32_t format;
    } formats[] = {{"engine, RECFM=V, one line", qor::recfm_variable},
                   {"engine, RECFM=F", qor::recfm_fixed},
                   {"engine, RECFM=S", qor::recfm_stream}};
    for (const auto& format : formats) {
        const phase_result r = read_through_engine(path, format.format, scratch);
        show(format.name, r, bytes);
        all_ok = all_ok && r.ok && r.bytes == bytes;
    }
    const std::string lines_path = scratch + "/lines.dat";
    if (write_file_of(lines_path, bytes, 100)) {
        const phase_result r = read_through_engine(lines_path, qor::recfm_variable, scratch);
        show("engine, RECFM=V, lines of 100 bytes", r, bytes);
        all_ok = all_ok && r.ok;
        fs::remove(lines_path);
    }
    const std::string build = fs::path(QOR_MODULE_PATH).parent_path().string();
    if (::access((build + "/fake_psftp").c_str(), X_OK) == 0 && ::access((build + "/qor").c_str(), X_OK) == 0) {
        const phase_result r = read_through_qor(build, remote_root, scratch);
        show("qor READ via the stand-in, RECFM=V", r, bytes);
        all_ok = all_ok && r.ok;
    } else {
        std::printf("qor READ via the stand-in: skipped (no fake_psftp or qor in %s)\n", build.c_str());
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return all_ok ? 0 : 1;
}
