// Round-trip throughput of a large file through the access method, against
// psftp on its own.
//
//   roundtrip_throughput [MiB] [WAIT_MILLISECONDS] [phase limit in seconds]
//
// Starts a throwaway sshd on 127.0.0.1, then for each record format (S
// binary, F binary, V text) assigns a fileref through our host and the real
// libqorxbams.so, writes the file record by record (open output, slot 19 per
// record, close = upload), checks the remote bytes, and reads it back (open
// input = download, slot 18 per record) under a digest. Each phase reports
// its wall time, our CPU, psftp's CPU, the server's CPU and our peak resident
// size. Then psftp runs on its own in batch mode: a login alone, a get, a
// put, and a get followed by a put in one session (where psftp's put has been
// seen to collapse). Every phase is bounded: a psftp that overruns its limit
// is ended and the phase reported as cut short.
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <random>

#include "bench/bench_support.h"

namespace {

using namespace qor_bench;

enum class record_kind { stream, fixed, variable };

struct format_plan {
    const char* label;
    record_kind kind;
    std::int32_t lrecl;
    const char* options;
    std::int32_t read_ask;  // the length slot 18 is given (a stream read takes that many bytes)
};

const format_plan plans[] = {
    {"S", record_kind::stream, 65536, "recfm=s nonbyte lrecl=65536", 65536},
    {"F", record_kind::fixed, 1024, "recfm=f lrecl=1024", 0},
    {"V", record_kind::variable, 256, "recfm=v lrecl=256", 0},
};

// The records of a format, the same every time for the same seed: slices of
// a pool of random bytes (printable text without line ends for V) at random
// places, so a lost, doubled or swapped record changes the digest.
class record_source {
public:
    record_source(const format_plan& plan, std::int64_t target_bytes, std::uint64_t seed)
        : plan_(plan), target_(target_bytes), random_(seed) {
        std::mt19937_64 fill(seed ^ 0x5eed);
        pool_.resize(8 * mebibyte);
        for (std::size_t i = 0; i < pool_.size(); i += 8) {
            const std::uint64_t word = fill();
            std::memcpy(&pool_[i], &word, 8);
        }
        if (plan.kind == record_kind::variable) {
            for (auto& byte : pool_) byte = static_cast<char>(' ' + static_cast<unsigned char>(byte) % 95);
        }
    }
    // The next record, or false once the file is complete. V counts the line
    // end the file holds after each record.
    bool next(std::string_view* record) {
        if (produced_ >= target_) return false;
        std::int64_t length;
        if (plan_.kind == record_kind::variable) {
            length = static_cast<std::int64_t>(random_() % 200);
        } else {
            length = std::min<std::int64_t>(plan_.lrecl, target_ - produced_);
        }
        const std::uint64_t offset = random_() % (pool_.size() - static_cast<std::size_t>(length));
        *record = std::string_view(pool_.data() + offset, static_cast<std::size_t>(length));
        produced_ += length + (plan_.kind == record_kind::variable ? 1 : 0);
        return true;
    }

private:
    const format_plan& plan_;
    std::int64_t target_;
    std::int64_t produced_ = 0;
    std::mt19937_64 random_;
    std::vector<char> pool_;
};

// The file's bytes as the digest sees them: V records each with their LF.
void digest_record(stream_digest& digest, const format_plan& plan, std::string_view record) {
    digest.update(record);
    if (plan.kind == record_kind::variable) digest.update("\n", 1);
}

struct row {
    explicit row(std::string name = {}, std::int64_t moved = 0) : phase(std::move(name)), bytes(moved) {}
    std::string phase;
    std::int64_t bytes;  // 0: no rate
    phase_meter meter;
    std::string remark;
};

void print_rows(const std::vector<row>& rows) {
    std::printf("  %-30s %9s %9s %9s %10s %10s %10s  %s\n", "phase", "seconds", "MB/s", "host CPU", "psftp CPU",
                "server CPU", "host peak", "");
    for (const auto& r : rows) {
        char rate[32] = "";
        if (r.bytes > 0) std::snprintf(rate, sizeof rate, "%.1f", megabytes_per_second(r.bytes, r.meter.seconds));
        std::printf("  %-30s %9.3f %9s %9.2f %10.2f %10.2f %7.1f MiB  %s\n", r.phase.c_str(), r.meter.seconds, rate,
                    r.meter.self_cpu, r.meter.client_cpu, r.meter.server_cpu, r.meter.peak_kib / 1024.0,
                    r.remark.c_str());
    }
}

// A total over consecutive rows (wall, CPU summed; the larger peak).
row total_of(const std::string& phase, std::int64_t bytes, std::initializer_list<const row*> parts) {
    row total(phase, bytes);
    for (const row* part : parts) {
        total.meter.seconds += part->meter.seconds;
        total.meter.self_cpu += part->meter.self_cpu;
        total.meter.client_cpu += part->meter.client_cpu;
        total.meter.server_cpu += part->meter.server_cpu;
        total.meter.peak_kib = std::max(total.meter.peak_kib, part->meter.peak_kib);
    }
    return total;
}

struct settings {
    std::int64_t mebibytes = 256;
    int wait_milliseconds = 3000;  // the module's default
    double phase_limit = 60;
    double overall_limit = 300;  // no new phase starts after this
};

struct format_result {
    bool ok = false;
    std::string remote_path;
    std::int64_t bytes = 0;
    double write_path_mbs = 0, read_path_mbs = 0;
};

class roundtrip_bench {
public:
    roundtrip_bench(const loopback_server& server, settings s) : server_(server), settings_(s) {}

    bool out_of_time() const { return seconds_since(began_) > settings_.overall_limit; }

    // Writes and reads back one format through one fileref (one psftp).
    format_result run_format(qor_host::host& host, const format_plan& plan, bool upload_again) {
        format_result result;
        const std::int64_t target = settings_.mebibytes * mebibyte;
        const std::string name = std::string("RT") + plan.label;
        result.remote_path = server_.remote_dir + "/" + plan.label + ".dat";

        // What the file must hold, computed before any clock runs.
        stream_digest expected;
        std::int64_t record_count = 0;
        {
            record_source source(plan, target, seed_of(plan));
            std::string_view record;
            while (source.next(&record)) {
                digest_record(expected, plan, record);
                ++record_count;
            }
        }
        result.bytes = static_cast<std::int64_t>(expected.bytes());
        std::printf("\nformat %s: %s, %" PRId64 " records, %" PRId64 " bytes (%.1f MiB), WAIT_MILLISECONDS=%d\n",
                    plan.label, plan.options, record_count, result.bytes,
                    static_cast<double>(result.bytes) / mebibyte, settings_.wait_milliseconds);

        const auto before = host.outstanding();
        std::vector<row> rows;
        const pid_t sshd = server_.sshd_pid();
        const std::string options = server_.assign_options(settings_.wait_milliseconds, plan.options);
        auto fail = [&](const std::string& what, qor::status_code status) {
            print_rows(rows);
            std::printf("  FAILED %s: %s\n", what.c_str(), explain(host, status).c_str());
            host.deassign(name);
            return result;
        };

        host.clear_messages();
        auto status = host.assign(name, result.remote_path, options);
        if (status != 0) return fail("to assign", status);

        // Login: the first open starts psftp and enters the directory.
        qor::file_context* out = nullptr;
        row login("login + cd (open output)");
        login.meter.start(0, sshd);
        status = open_fileref(host, name, qor::open_output, &out);
        pid_t client = host.kernel().last_pid();
        login.meter.stop();
        login.meter.client_cpu = process_cpu_seconds(client);
        rows.push_back(login);
        if (status != 0) return fail("to open for output", status);

        row writing("write records (to TEMP)", result.bytes);
        if (!write_records(host, plan, out, target, record_count, &writing, client, sshd)) {
            close_fileref(host, out);
            return fail("writing records", 0);
        }
        rows.push_back(writing);

        bool cut = false;
        rows.push_back(upload(host, out, "upload (close: psftp put)", result.bytes, result.remote_path, client, sshd,
                              &status, &cut));
        if (status != 0 && !cut) return fail("to close (upload)", status);
        rows.push_back(total_of("= write path", cut ? 0 : result.bytes, {&rows[rows.size() - 2], &rows.back()}));
        bool remote_ok = false;
        if (cut) {
            rows.back().remark = "write path not complete (upload cut short)";
            // psftp was ended: a new session, and the file put in place on
            // the server's disk, so that the read path is still measured.
            host.deassign(name);
            write_expected_file(plan, target, result.remote_path);
            status = host.assign(name, result.remote_path, options);
            if (status != 0) return fail("to assign again", status);
            rows.push_back(row("(reassigned: next row includes a login)"));
        } else {
            const auto remote = digest_of_file(result.remote_path);
            remote_ok = remote.bytes() == expected.bytes() && remote.value() == expected.value();
            rows.back().remark = remote_ok ? "remote digest " + remote.hex() + " matches"
                                           : "REMOTE FILE DIFFERS: " + std::to_string(remote.bytes()) +
                                                 " bytes, digest " + remote.hex() + ", expected " + expected.hex();
            result.write_path_mbs = megabytes_per_second(result.bytes, rows.back().meter.seconds);
        }

        qor::file_context* in = nullptr;
        row download("download (open input: get)", result.bytes);
        {
            download.meter.start(cut ? 0 : client, sshd);
            phase_watchdog watchdog(settings_.phase_limit, client, [&] { download.meter.sample(); });
            status = open_fileref(host, name, qor::open_input, &in);
            download.meter.stop();
            if (cut) {
                client = host.kernel().last_pid();
                download.meter.client_cpu = process_cpu_seconds(client);
            }
            if (watchdog.fired()) download.remark = "CUT SHORT: psftp ended after the phase limit";
        }
        rows.push_back(download);
        if (status != 0) return fail("to open for input (download)", status);

        row reading("read records (from TEMP)", result.bytes);
        stream_digest back;
        std::int64_t records_read = 0;
        const auto read_status = read_records(host, plan, in, record_count, &back, &records_read, &reading, client, sshd);
        rows.push_back(reading);
        status = close_fileref(host, in);
        if (!qor::status::is_end_of_file(read_status)) return fail("reading records", read_status);
        if (status != 0) return fail("to close the input", status);
        rows.push_back(total_of("= read path", result.bytes, {&rows[rows.size() - 2], &rows.back()}));
        const bool back_ok = back.bytes() == expected.bytes() && back.value() == expected.value();
        rows.back().remark = back_ok ? "read-back digest matches (" + std::to_string(records_read) + " records)"
                                     : "READ BACK DIFFERS: " + std::to_string(back.bytes()) + " bytes in " +
                                           std::to_string(records_read) + " records, digest " + back.hex();
        result.read_path_mbs = megabytes_per_second(result.bytes, rows.back().meter.seconds);

        // A put after a large get in the same psftp session.
        if (upload_again && !out_of_time()) {
            qor::file_context* again = nullptr;
            status = open_fileref(host, name, qor::open_output, &again);
            if (status != 0) return fail("to open for output again", status);
            row rewrite("write records again", result.bytes);
            if (!write_records(host, plan, again, target, record_count, &rewrite, client, sshd)) {
                close_fileref(host, again);
                return fail("writing records again", 0);
            }
            rows.push_back(rewrite);
            bool cut_again = false;
            row reupload = upload(host, again, "upload again, same session", result.bytes, result.remote_path, client,
                                  sshd, &status, &cut_again);
            if (status == 0) {
                const auto second = digest_of_file(result.remote_path);
                reupload.remark = second.value() == expected.value() && second.bytes() == expected.bytes()
                                      ? "remote digest matches"
                                      : "REMOTE FILE DIFFERS";
            } else if (!cut_again) {
                reupload.remark = "close failed: " + explain(host, status);
            }
            // What psftp alone reads next must be the whole file.
            if (status != 0) write_expected_file(plan, target, result.remote_path);
            rows.push_back(reupload);
        }

        const double psftp_total_cpu = process_cpu_seconds(client);
        const long psftp_peak = status_kib(std::to_string(client), "VmHWM");
        status = host.deassign(name);
        print_rows(rows);
        if (psftp_peak > 0)
            std::printf("  psftp (pid %d) over its session: %.2f s CPU, peak resident %.1f MiB\n",
                        static_cast<int>(client), psftp_total_cpu, psftp_peak / 1024.0);
        const auto after = host.outstanding();
        std::printf("  host memory outstanding: before assign %s; after deassign %s%s\n", format_totals(before).c_str(),
                    format_totals(after).c_str(),
                    after.blocks == before.blocks && after.bytes == before.bytes ? "" : "  <-- NOT GIVEN BACK");
        if (status != 0) std::printf("  deassign: %s\n", explain(host, status).c_str());
        result.ok = (remote_ok || cut) && back_ok && status == 0;
        return result;
    }

private:
    static std::uint64_t seed_of(const format_plan& plan) { return 0xC0FFEE00u + static_cast<unsigned char>(plan.label[0]); }

    // The close of an output open: psftp's put. The remote file's size is
    // sampled, so a put that overruns the limit still tells how far it got.
    row upload(qor_host::host& host, qor::file_context* context, const char* label, std::int64_t bytes,
               const std::string& remote_path, pid_t client, pid_t sshd, qor::status_code* status, bool* cut) {
        row r(label, bytes);
        std::atomic<std::int64_t> reached{0};
        r.meter.start(client, sshd);
        {
            phase_watchdog watchdog(settings_.phase_limit, client, [&] {
                reached = upload_size_so_far(remote_path);
                r.meter.sample();
            });
            *status = close_fileref(host, context);
            r.meter.stop();
            watchdog.finish();
            *cut = watchdog.fired();
        }
        if (*cut) {
            r.bytes = 0;  // no rate: the remark tells how far it got
            const double idle = wait_for_server_idle(sshd, settings_.phase_limit);
            char note[224];
            std::snprintf(note, sizeof note,
                          "CUT SHORT after %.0f s: remote file had %" PRId64 " bytes (%.2f MB/s); "
                          "the server's session went on for %.1f s after psftp was ended",
                          settings_.phase_limit, reached.load(), megabytes_per_second(reached.load(), r.meter.seconds),
                          idle);
            r.remark = note;
        }
        return r;
    }

    // The file the upload should have made, written straight into the
    // server's directory (same machine) and handed to the login account.
    void write_expected_file(const format_plan& plan, std::int64_t target, const std::string& path) const {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) return;
        record_source source(plan, target, seed_of(plan));
        std::string_view record;
        while (source.next(&record)) {
            std::fwrite(record.data(), 1, record.size(), file);
            if (plan.kind == record_kind::variable) std::fputc('\n', file);
        }
        std::fclose(file);
        server_.give_to_user(path);
    }

    bool write_records(qor_host::host& host, const format_plan& plan, qor::file_context* context, std::int64_t target,
                       std::int64_t record_count, row* r, pid_t client, pid_t sshd) {
        const auto write = host.slot<qor::write_record_slot>(qor::slot_write_record);
        record_source source(plan, target, seed_of(plan));
        const auto deadline = steady::now() + std::chrono::milliseconds(static_cast<long>(settings_.phase_limit * 1000));
        r->meter.start(client, sshd);
        std::string_view record;
        std::int64_t written = 0;
        while (written <= record_count && source.next(&record)) {
            const auto status = write(context, record.data(), static_cast<std::int32_t>(record.size()), 0);
            if (status != 0) {
                r->meter.stop();
                std::printf("  record %" PRId64 " refused: %s\n", written + 1, explain(host, status).c_str());
                return false;
            }
            // The clock is read only now and then.
            if ((++written & 0xFFF) == 0 && steady::now() > deadline) {
                r->meter.stop();
                std::printf("  writing passed the phase limit after %" PRId64 " records\n", written);
                return false;
            }
        }
        r->meter.stop();
        return true;
    }

    qor::status_code read_records(qor_host::host& host, const format_plan& plan, qor::file_context* context,
                                  std::int64_t record_count, stream_digest* digest, std::int64_t* count, row* r,
                                  pid_t client, pid_t sshd) {
        const auto read = host.slot<qor::read_record_slot>(qor::slot_read_record);
        const auto deadline = steady::now() + std::chrono::milliseconds(static_cast<long>(settings_.phase_limit * 1000));
        qor::status_code status = 0;
        r->meter.start(client, sshd);
        // A V line longer than LRECL would come back as several records; none
        // is written here, so twice the count bounds the loop with room.
        for (std::int64_t i = 0; i <= 2 * record_count + 2; ++i) {
            const void* record = nullptr;
            std::int32_t length = plan.read_ask;
            status = read(context, &record, &length, nullptr);
            if (status != 0) break;
            digest_record(*digest, plan, std::string_view(static_cast<const char*>(record), static_cast<std::size_t>(length)));
            ++*count;
            if ((i & 0xFFF) == 0 && steady::now() > deadline) {
                std::printf("  reading passed the phase limit after %" PRId64 " records\n", *count);
                break;
            }
        }
        r->meter.stop();
        return status;
    }

    const loopback_server& server_;
    settings settings_;
    steady::time_point began_ = steady::now();
};

// psftp alone: a login, a get, a put, and a get then a put in one session.
void run_psftp_alone(const loopback_server& server, const std::string& source_remote, const std::string& scratch,
                     const settings& s, const std::function<bool()>& out_of_time) {
    const std::int64_t bytes = file_size_or_zero(source_remote);
    std::printf("\npsftp alone (psftp -batch -b FILE, a new session per run), the S file of %" PRId64 " bytes\n",
                bytes);
    std::printf("  %-34s %9s %9s %9s %10s %10s %11s  %s\n", "run", "seconds", "net s", "net MB/s", "psftp CPU",
                "server CPU", "psftp peak", "");
    auto show = [&](const char* label, const psftp_run& run, double login, std::int64_t moved, const std::string& note) {
        const double net = run.seconds - login;
        char rate[32] = "";
        if (moved > 0) std::snprintf(rate, sizeof rate, "%.1f", megabytes_per_second(moved, net));
        std::string remark = note;
        if (run.killed) remark = "CUT SHORT after the phase limit; " + remark;
        else if (run.exit_status != 0) remark = "exit " + std::to_string(run.exit_status) + "; " + remark;
        char peak[32] = "-";
        if (run.peak_kib > 0) std::snprintf(peak, sizeof peak, "%.1f MiB", run.peak_kib / 1024.0);
        std::printf("  %-34s %9.3f %9.3f %9s %10.2f %10.2f %11s  %s\n", label, run.seconds, net, rate,
                    run.cpu_seconds, run.server_cpu, peak, remark.c_str());
    };

    // The login alone: its median is taken off the transfers below.
    std::vector<double> logins;
    psftp_run login_run;
    for (int i = 0; i < 3; ++i) {
        login_run = run_psftp_batch(server, "pwd\n", scratch, s.phase_limit);
        if (login_run.exit_status == 0) logins.push_back(login_run.seconds);
    }
    const double login = median(logins);
    psftp_run login_shown = login_run;
    login_shown.seconds = login;
    show("login only (median of 3)", login_shown, 0, 0, "taken off the runs below as 'net'");
    if (logins.empty()) {
        std::printf("  psftp could not log in: %s\n", login_run.output.c_str());
        return;
    }

    const std::string local = scratch + "/got.bin";
    const std::string expected_digest = digest_of_file(source_remote).hex();
    if (out_of_time()) return;
    auto get = run_psftp_batch(server, "get \"" + source_remote + "\" \"" + local + "\"\n", scratch, s.phase_limit);
    show("get", get, login, bytes, digest_of_file(local).hex() == expected_digest ? "digest matches" : "DIGEST DIFFERS");

    const std::string put_target = server.remote_dir + "/psftp-put.bin";
    if (out_of_time()) return;
    std::atomic<std::int64_t> put_reached{0};
    auto put = run_psftp_batch(server, "put \"" + local + "\" \"" + put_target + "\"\n", scratch, s.phase_limit,
                               {[&] { put_reached = file_size_or_zero(put_target); }});
    if (put.killed) {
        const double idle = wait_for_server_idle(server.sshd_pid(), s.phase_limit);
        char note[200];
        std::snprintf(note, sizeof note, "remote file had %" PRId64 " bytes (%.2f MB/s); server session went on %.1f s",
                      put_reached.load(), megabytes_per_second(put_reached.load(), put.seconds - login), idle);
        show("put", put, login, 0, note);
    } else {
        show("put", put, login, bytes,
             digest_of_file(put_target).hex() == expected_digest ? "digest matches" : "DIGEST DIFFERS");
    }
    fs::remove(put_target);

    // One session: get, then put. The sampler notes when the get's file is
    // complete, so the put's own time and rate can be told.
    if (out_of_time()) return;
    const std::string local_again = scratch + "/got-again.bin";
    const std::string put_again = server.remote_dir + "/psftp-put-again.bin";
    const auto began = steady::now();
    std::atomic<double> get_done{-1.0};
    std::atomic<std::int64_t> put_seen{0};
    auto sample = [&] {
        if (get_done.load() < 0 && file_size_or_zero(local_again) >= bytes) get_done = seconds_since(began);
        put_seen = file_size_or_zero(put_again);
    };
    auto both = run_psftp_batch(server,
                                "get \"" + source_remote + "\" \"" + local_again + "\"\nput \"" + local_again + "\" \"" +
                                    put_again + "\"\n",
                                scratch, s.phase_limit, {sample});
    const std::int64_t put_bytes = file_size_or_zero(put_again);
    if (both.killed) wait_for_server_idle(server.sshd_pid(), s.phase_limit);
    const double got_at = get_done.load();
    char note[256];
    if (got_at >= 0) {
        const double put_seconds = both.seconds - got_at;
        std::snprintf(note, sizeof note, "get done at ~%.2f s; put: %" PRId64 " bytes in ~%.2f s = %.1f MB/s%s", got_at,
                      put_bytes, put_seconds, megabytes_per_second(put_bytes, put_seconds),
                      put_bytes == bytes ? "" : " (incomplete)");
    } else {
        std::snprintf(note, sizeof note, "the get did not complete");
    }
    show("get then put, one session", both, login, 2 * bytes, note);
    fs::remove(put_again);
    fs::remove(local);
    fs::remove(local_again);
}

}  // namespace

int main(int argc, char** argv) {
    settings s;
    if (argc > 1) s.mebibytes = std::max<std::int64_t>(1, std::atoll(argv[1]));
    if (argc > 2) s.wait_milliseconds = std::max(1, std::atoi(argv[2]));
    if (argc > 3) s.phase_limit = std::max(5.0, std::atof(argv[3]));
    if (argc > 4 || (argc > 1 && std::string(argv[1]) == "--help")) {
        std::fprintf(stderr, "usage: %s [MiB=256] [WAIT_MILLISECONDS=3000] [phase limit s=60]\n", argv[0]);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("roundtrip_throughput: %" PRId64 " MiB per format, WAIT_MILLISECONDS=%d, phase limit %.0f s, %ld CPUs\n",
                s.mebibytes, s.wait_milliseconds, s.phase_limit, ::sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("MB = 10^6 bytes. 'host' is this process (our host and the module), 'server' is sshd and its "
                "sessions.\n");

    loopback_server server;
    if (!server.start()) {
        std::fprintf(stderr, "the loopback server did not start: %s\n", server.failure.c_str());
        return 1;
    }
    const std::string scratch = make_scratch_directory("qor-bench-local");

    int failures = 0;
    format_result stream_result;
    {
        qor_host::host host;
        if (const auto status = host.load(QOR_MODULE_PATH); status != 0) {
            std::fprintf(stderr, "cannot load %s: %s\n", QOR_MODULE_PATH, host.load_error().c_str());
            return 1;
        }
        server.apply(host);
        const auto loaded = host.outstanding();
        roundtrip_bench bench(server, s);
        for (const auto& plan : plans) {
            if (bench.out_of_time()) {
                std::printf("\nformat %s skipped: the overall limit has passed\n", plan.label);
                continue;
            }
            const bool first = &plan == &plans[0];
            auto result = bench.run_format(host, plan, first);
            if (!result.ok) ++failures;
            if (first) stream_result = result;
            // Keep the disk free: the S file stays for psftp alone.
            if (!first) fs::remove(result.remote_path);
        }
        const auto left = host.outstanding();
        std::printf("\nhost memory outstanding after load %s, at the end %s\n", format_totals(loaded).c_str(),
                    format_totals(left).c_str());
        std::printf("clients still running: %d\n", host.kernel().running_clients());
    }

    if (stream_result.bytes > 0 && fs::exists(stream_result.remote_path)) {
        const auto began = steady::now();
        run_psftp_alone(server, stream_result.remote_path, scratch, s,
                        [&] { return seconds_since(began) > s.overall_limit; });
    }

    std::printf("\nhost process peak resident size over the whole run (getrusage): %.1f MiB\n",
                lifetime_peak_rss_kib() / 1024.0);
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    server.stop();
    return failures == 0 ? 0 : 1;
}
