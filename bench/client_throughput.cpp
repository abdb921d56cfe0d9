// A large file up and down through the access method with OpenSSH's sftp
// (PATH='sftp'), against sftp on its own and psftp on its own, in one run,
// interleaved.
//
//   client_throughput [MiB=256] [rounds=3] [phase limit s=90]
//
// Starts a throwaway sshd on 127.0.0.1. Each round, in an order that turns
// by one every round, runs:
//   module  WRITE: assign with PATH='sftp' RECFM=S, open output (sftp starts
//           and logs in), slot 19 per 64 KiB record into the TEMP file, close
//           (sftp's put); READ: open input (sftp's get), slot 18 per record;
//   sftp -b put, sftp -b get (a new session each);
//   psftp -batch -b put, psftp get (a new session each).
// Every upload's remote bytes and every download's bytes are checked against
// the source's digest. The table gives each row's median over the rounds,
// and the module's upload (its close) against sftp -b put. A client still
// running at the phase limit is ended (only our own child) and its row
// marked CUT SHORT.
#include <cinttypes>
#include <cstdio>
#include <random>

#include "bench/bench_support.h"

namespace {

using namespace qor_bench;

// Measures, in one interleaved run, how long the access method takes to send a file up and read it
// back through sftp, against OpenSSH sftp and psftp doing the same in fresh batch sessions. main
// parses the arguments into settings, starts the loopback server, writes a seeded random source
// and builds one client_bench, which keeps the source's digest and size. Each round calls
// module_round once and alone_round once per client, each appending one sample per phase to series
// owned by main. print_series then reduces each series to medians over its ok samples, and main
// compares the module's close with sftp -b put.
constexpr std::int32_t record_length = 65536;

// Defaults apply when an argument is absent; main raises or clamps each given value before use.
struct settings {
    std::int64_t mebibytes = 256;
    int rounds = 3;
    // Seconds a watched phase may run before its client is ended.
    double phase_limit = 90;
};

// One phase of one round; samples with ok false are printed but left out of every median.
struct sample {
    double seconds = 0;
    double client_cpu = 0;
    double server_cpu = 0;
    bool ok = false;
    std::string remark;
};

struct series {
    std::string label;
    // Zero for the login rows, which makes print_series show "-" instead of a rate.
    std::int64_t bytes = 0;
    std::vector<sample> samples;
};

// Reads the chosen field through a pointer to member and keeps only ok samples, so a failed or
// cut-short round cannot pull the median.
double median_of(const series& s, double sample::*field) {
    std::vector<double> values;
    for (const sample& x : s.samples) {
        if (x.ok) values.push_back(x.*field);
    }
    return median(values);
}

// The source file: random bytes, the same every run.
void make_source(const std::string& path, std::int64_t bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return;
    // A fixed seed gives the same bytes every run, so the digests can be compared across runs.
    std::mt19937_64 random(0x5f7e11u);
    std::vector<char> chunk(4 * mebibyte);
    for (std::int64_t done = 0; done < bytes;) {
        for (std::size_t i = 0; i < chunk.size(); i += 8) {
            const std::uint64_t word = random();
            std::memcpy(&chunk[i], &word, 8);
        }
        // The last chunk is cut to what remains: for 5 MiB, the writes are 4 MiB and then 1 MiB.
        const auto size = static_cast<std::size_t>(std::min<std::int64_t>(bytes - done, static_cast<std::int64_t>(chunk.size())));
        std::fwrite(chunk.data(), 1, size, file);
        done += static_cast<std::int64_t>(size);
    }
    std::fclose(file);
}

class client_bench {
public:
    client_bench(const loopback_server& server, const settings& s, std::string source, std::string scratch)
        : server_(server), settings_(s), source_(std::move(source)), scratch_(std::move(scratch)) {
        // Worked out once here; every upload and download in every round is checked against this
        // digest.
        expected_ = digest_of_file(source_).hex();
        bytes_ = file_size_or_zero(source_);
    }

    std::int64_t bytes() const { return bytes_; }

    // The access method with sftp: a WRITE of the source, record by record,
    // then a READ back. Fills the login, upload (close) and download (open)
    // samples and the whole write and read paths.
    void module_round(series& login, series& write_path, series& upload, series& download, series& read_path) {
        // A new host for each round, so every module round loads the module and starts its sftp
        // again.
        qor_host::host host;
        if (host.load(QOR_MODULE_PATH) != 0) {
            std::printf("  cannot load %s: %s\n", QOR_MODULE_PATH, host.load_error().c_str());
            return;
        }
        server_.apply(host);
        const std::string remote = server_.remote_dir + "/module.bin";
        const pid_t sshd = server_.sshd_pid();
        host.clear_messages();
        // The lrecl given here is the same 65536 as record_length, so each slot 19 call below
        // writes one full record.
        if (host.assign("BIG", remote, server_.sftp_assign_options(3000, "recfm=s nonbyte lrecl=65536")) != 0) {
            std::printf("  assign failed: %s\n", explain(host, 0).c_str());
            return;
        }
        // The whole source is read into memory before timing, so the record loop measures slot
        // calls and not disk reads.
        std::vector<char> data(static_cast<std::size_t>(bytes_));
        {
            std::FILE* file = std::fopen(source_.c_str(), "rb");
            if (file == nullptr || std::fread(data.data(), 1, data.size(), file) != data.size()) {
                if (file != nullptr) std::fclose(file);
                return;
            }
            std::fclose(file);
        }

        // Login: the open output starts sftp, logs in and enters the directory.
        qor::file_context* out = nullptr;
        // The client does not exist yet, so the meter gets pid 0; the login's client CPU is read
        // afterwards from the launched pid.
        phase_meter meter;
        meter.start(0, sshd);
        qor::status_code status = open_fileref(host, "BIG", qor::open_output, &out);
        meter.stop();
        // The pid of the sftp started by the open; the later meters and the watchdogs all watch
        // this same process.
        const pid_t client = host.kernel().last_pid();
        login.samples.push_back({meter.seconds, process_cpu_seconds(client), meter.server_cpu, status == 0, ""});
        if (status != 0) {
            std::printf("  open output failed: %s\n", explain(host, status).c_str());
            host.deassign("BIG");
            return;
        }
        const auto write = host.slot<qor::write_record_slot>(qor::slot_write_record);
        phase_meter records;
        records.start(client, sshd);
        // Stops at the first failing write; the last record is shorter, so 100000 bytes go as
        // 65536 and then 34464.
        for (std::int64_t at = 0; at < bytes_ && status == 0; at += record_length) {
            const auto length = static_cast<std::int32_t>(std::min<std::int64_t>(record_length, bytes_ - at));
            status = write(out, data.data() + at, length, 0);
        }
        records.stop();
        phase_meter put;
        put.start(client, sshd);
        {
            // If the close outlasts the phase limit, the watchdog acts on this client pid only.
            phase_watchdog watchdog(settings_.phase_limit, client, [&] { put.sample(); });
            const qor::status_code closed = close_fileref(host, out);
            put.stop();
            watchdog.finish();
            // A write error is kept in preference to the close's own status.
            if (status == 0) status = closed;
            // A fired watchdog marks the upload failed even when the close itself returned 0.
            if (watchdog.fired()) status = status == 0 ? 1 : status;
        }
        // The server directory is local, so the remote file's bytes are hashed directly; the
        // upload counts only when they match the source.
        const bool remote_ok = status == 0 && digest_of_file(remote).hex() == expected_;
        upload.samples.push_back({put.seconds, put.client_cpu, put.server_cpu, remote_ok,
                                  remote_ok ? "" : "FAILED or REMOTE DIFFERS: " + explain(host, status)});
        // The WRITE row adds the record loop and the close together.
        write_path.samples.push_back({records.seconds + put.seconds, records.client_cpu + put.client_cpu,
                                      records.server_cpu + put.server_cpu, remote_ok, ""});

        qor::file_context* in = nullptr;
        phase_meter get;
        // The download is timed around the open for input, since the get happens there.
        get.start(client, sshd);
        {
            phase_watchdog watchdog(settings_.phase_limit, client, [&] { get.sample(); });
            status = open_fileref(host, "BIG", qor::open_input, &in);
            get.stop();
            watchdog.finish();
        }
        bool back_ok = false;
        phase_meter reading;
        if (status == 0) {
            const auto read = host.slot<qor::read_record_slot>(qor::slot_read_record);
            stream_digest back;
            reading.start(client, sshd);
            // The bound allows every record plus a few spare reads: 256 MiB is 4096 records, and
            // the loop allows 4099 iterations. Any non-zero status, end of file included, ends it.
            for (std::int64_t i = 0; i <= bytes_ / record_length + 2; ++i) {
                const void* record = nullptr;
                std::int32_t length = record_length;
                if (read(in, &record, &length, nullptr) != 0) break;
                back.update(record, static_cast<std::size_t>(length));
            }
            reading.stop();
            close_fileref(host, in);
            // Both the digest and the byte count must match the source.
            back_ok = back.hex() == expected_ && back.bytes() == static_cast<std::uint64_t>(bytes_);
        }
        download.samples.push_back({get.seconds, get.client_cpu, get.server_cpu, back_ok,
                                    back_ok ? "" : "FAILED or READ BACK DIFFERS"});
        read_path.samples.push_back({get.seconds + reading.seconds, get.client_cpu + reading.client_cpu,
                                     get.server_cpu + reading.server_cpu, back_ok, ""});
        // Deassigning and deleting the remote file lets the next round start from nothing.
        host.deassign("BIG");
        std::error_code ignored;
        fs::remove(remote, ignored);
    }

    // A client on its own: a login alone, a put of the source, then a get of
    // what it put.
    void alone_round(batch_client client, series& login, series& put, series& get) {
        // A batch of only pwd times a login with no transfer; its median is later subtracted from
        // the put.
        auto alone = run_client_batch(server_, client, "pwd\n", scratch_, settings_.phase_limit);
        login.samples.push_back({alone.seconds, alone.cpu_seconds, alone.server_cpu, alone.exit_status == 0,
                                 alone.exit_status == 0 ? "" : "FAILED: " + alone.output});
        const std::string remote = server_.remote_dir + "/alone.bin";
        const std::string local = scratch_ + "/alone-got.bin";
        auto up = run_client_batch(server_, client, "put \"" + source_ + "\" \"" + remote + "\"\n", scratch_,
                                   settings_.phase_limit);
        // The remote digest is computed only when the client was not killed and exited with 0.
        const bool put_ok = !up.killed && up.exit_status == 0 && digest_of_file(remote).hex() == expected_;
        // After a kill, waits for the server to go idle so that leftover work does not count
        // against the next phase.
        if (up.killed) wait_for_server_idle(server_.sshd_pid(), settings_.phase_limit);
        put.samples.push_back({up.seconds, up.cpu_seconds, up.server_cpu, put_ok,
                               up.killed ? "CUT SHORT at the phase limit" : (put_ok ? "" : "FAILED: " + up.output)});
        // A failed put adds no get sample, so that row shows fewer samples than rounds.
        if (!put_ok) return;
        auto down = run_client_batch(server_, client, "get \"" + remote + "\" \"" + local + "\"\n", scratch_,
                                     settings_.phase_limit);
        const bool get_ok = !down.killed && down.exit_status == 0 && digest_of_file(local).hex() == expected_;
        get.samples.push_back({down.seconds, down.cpu_seconds, down.server_cpu, get_ok,
                               down.killed ? "CUT SHORT at the phase limit" : (get_ok ? "" : "FAILED: " + down.output)});
        std::error_code ignored;
        fs::remove(remote, ignored);
        fs::remove(local, ignored);
    }

private:
    const loopback_server& server_;
    settings settings_;
    std::string source_;
    std::string scratch_;
    std::string expected_;
    std::int64_t bytes_ = 0;
};

void print_series(const series& s) {
    const double seconds = median_of(s, &sample::seconds);
    int good = 0;
    std::string remarks;
    for (const sample& x : s.samples) {
        if (x.ok) ++good;
        if (!x.remark.empty() && remarks.find(x.remark) == std::string::npos) remarks += (remarks.empty() ? "" : "; ") + x.remark;
    }
    char rate[32] = "-";
    // The rate needs a byte count, at least one good sample and a positive median.
    if (s.bytes > 0 && good > 0 && seconds > 0) std::snprintf(rate, sizeof rate, "%.1f", megabytes_per_second(s.bytes, seconds));
    std::string each;
    for (const sample& x : s.samples) {
        char one[32];
        // Every sample is listed, failed ones marked with '!'.
        std::snprintf(one, sizeof one, "%s%.2f%s", each.empty() ? "" : " ", x.seconds, x.ok ? "" : "!");
        each += one;
    }
    std::printf("  %-36s %8.2f %8s %9.2f %10.2f  %d/%zu  [%s] %s\n", s.label.c_str(), seconds, rate,
                median_of(s, &sample::client_cpu), median_of(s, &sample::server_cpu), good, s.samples.size(),
                each.c_str(), remarks.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    settings s;
    if (argc > 1 && std::string(argv[1]) == "--help") {
        std::fprintf(stderr, "usage: %s [MiB=256] [rounds=3] [phase limit s=90]\n", argv[0]);
        return 2;
    }
    // Text that does not parse reads as 0, which becomes 1 MiB; rounds are clamped to 1..20 and
    // the limit to at least 5 s.
    if (argc > 1) s.mebibytes = std::max<std::int64_t>(1, std::atoll(argv[1]));
    if (argc > 2) s.rounds = std::clamp(std::atoi(argv[2]), 1, 20);
    if (argc > 3) s.phase_limit = std::max(5.0, std::atof(argv[3]));
    // Line buffering makes progress lines appear at once even when output is piped.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("client_throughput: %" PRId64 " MiB, %d rounds interleaved, phase limit %.0f s, %ld CPUs\n",
                s.mebibytes, s.rounds, s.phase_limit, ::sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("MB = 10^6 bytes. Seconds and CPU are medians over the rounds; a row's own samples in brackets "
                "('!' failed or cut short).\n");

    loopback_server server;
    if (!server.start()) {
        std::fprintf(stderr, "the loopback server did not start: %s\n", server.failure.c_str());
        return 1;
    }
    const std::string scratch = make_scratch_directory("qor-bench-clients");
    const std::string source = scratch + "/source.bin";
    make_source(source, s.mebibytes * mebibyte);
    client_bench bench(server, s, source, scratch);
    const std::int64_t bytes = bench.bytes();

    series login{"module: open output (sftp login, cd)", 0, {}};
    series write_path{"module WRITE (records + close)", bytes, {}};
    series upload{"module upload (close: sftp put)", bytes, {}};
    series download{"module download (open input: sftp get)", bytes, {}};
    series read_path{"module READ (open + records)", bytes, {}};
    series sftp_login{"sftp -b login alone (pwd)", 0, {}};
    series sftp_put{"sftp -b put (login included)", bytes, {}};
    series sftp_get{"sftp -b get (login included)", bytes, {}};
    series psftp_login{"psftp -b login alone (pwd)", 0, {}};
    series psftp_put{"psftp -b put (login included)", bytes, {}};
    series psftp_get{"psftp -b get (login included)", bytes, {}};

    const auto began = steady::now();
    for (int round = 0; round < s.rounds; ++round) {
        std::printf("round %d of %d (%.0f s so far)\n", round + 1, s.rounds, seconds_since(began));
        // The order turns by one each round: round 0 runs module, sftp, psftp; round 1 runs sftp,
        // psftp, module; round 2 runs psftp, module, sftp.
        for (int step = 0; step < 3; ++step) {
            switch ((round + step) % 3) {
                case 0:
                    bench.module_round(login, write_path, upload, download, read_path);
                    break;
                case 1:
                    bench.alone_round(batch_client::openssh_sftp, sftp_login, sftp_put, sftp_get);
                    break;
                default:
                    bench.alone_round(batch_client::psftp, psftp_login, psftp_put, psftp_get);
                    break;
            }
        }
    }

    std::printf("\n  %-36s %8s %8s %9s %10s  %s\n", "", "seconds", "MB/s", "client CPU", "server CPU", "ok");
    for (const series* row : {&login, &write_path, &upload, &download, &read_path, &sftp_login, &sftp_put, &sftp_get,
                              &psftp_login, &psftp_put, &psftp_get}) {
        print_series(*row);
    }
    const double module_put = median_of(upload, &sample::seconds);
    const double alone_put = median_of(sftp_put, &sample::seconds);
    // The sftp put minus a lone login estimates the put's transfer time alone.
    const double alone_net = alone_put - median_of(sftp_login, &sample::seconds);
    // Above 1 means the module is faster: sftp put at 4 s against a module close of 2 s prints
    // 2.00 x.
    if (module_put > 0 && alone_put > 0) {
        std::printf("\nthe module's upload (its close) runs at %.2f x the speed of sftp -b put, %.2f x of that put "
                    "without its login\n",
                    alone_put / module_put, alone_net > 0 ? alone_net / module_put : 0.0);
    }
    std::error_code ignored;
    // Removes the source and every local download along with the scratch directory.
    fs::remove_all(scratch, ignored);
    return 0;
}
