// The access method across a long link, beside the clients on their own.
//
//   wide_link [rounds=3] [files=100] [MiB=64] [delay ms=25] [--only=LINE,...]
//             [--sftp-extra='-B 262144 -R 64'] [--limit=SECONDS] [--no-psftp-up]
//             [--sftp-only] [--parallel=N] [--no-batch]
//
// Starts a throwaway sshd on 127.0.0.1 and a latency relay in front of it
// (bench/latency_relay.h: every byte `delay` later, each way), and runs each
// line four ways through the relay, in an order that turns by one every
// round: the `qor` front end with psftp, `qor` with OpenSSH's sftp
// (PATH='sftp'), `psftp -batch -b` and `sftp -b`. A run is timed from its
// start to its exit, login and the clients' end included.
//
// Lines (LINE names for --only):
//   login  one fileref reading one 1 KiB file / a batch getting it
//   mget   an MGET by a pattern of `files` 1 KiB files / `mget` of the same
//   ten    ten filerefs of one program, each reading one 1 KiB file /
//          one batch session getting the ten files
//   down   READ of a file of MiB (RECFM=S) / `get`
//   up     WRITE of a file of MiB (RECFM=S) / `put`
//   sessions  (only when named in --only) ten `sftp -b` sessions, one file
//          each, each logging in / through one OpenSSH master connection
// Every download's bytes and every upload's remote bytes are checked.
// --sftp-extra adds words to sftp's options in both of its ways (for
// trying its -B and -R). No run lasts over --limit seconds (default 300;
// the child is ended, the run counts as failed); no new round starts after
// 30 minutes. --no-psftp-up leaves psftp's two ways out of the up line:
// psftp's put crawls across the relay (4 MiB took 21 s, see
// docs/client-facts.md for why it is slow even on loopback). --sftp-only
// leaves psftp out of every line. --parallel=N gives the MGET line's fileref
// PARALLEL=N (without it the module's default holds); --no-batch leaves the
// clients' own batch ways out (for comparing settings of `qor` alone).
#include <cinttypes>
#include <cstdio>
#include <random>
#include <set>

#include "bench/bench_support.h"
#include "bench/latency_relay.h"

namespace {

using namespace qor_bench;

struct settings {
    int rounds = 3;
    int files = 100;
    std::int64_t mebibytes = 64;
    int delay_ms = 25;
    double limit = 300;
    std::string sftp_extra;
    bool psftp_up = true;
    bool sftp_only = false;
    int parallel = -1;  // PARALLEL= of the MGET line; -1: not given
    bool batch_ways = true;
    std::set<std::string> only;
    bool wants(const std::string& line) const { return only.empty() || only.count(line) != 0; }
};

enum way { qor_psftp, qor_sftp, psftp_batch, sftp_batch, way_count };
const char* const way_names[way_count] = {"qor+psftp", "qor+sftp", "psftp -b", "sftp -b"};

struct outcome {
    double seconds = 0;
    bool ok = false;
    std::string remark;
};

// Replaces the port after "-P" in a client's options.
std::string with_port(const std::string& options, int port) {
    std::istringstream words(options);
    std::string result;
    bool port_next = false;
    for (std::string word; words >> word;) {
        if (port_next) word = std::to_string(port);
        port_next = word == "-P";
        result += (result.empty() ? "" : " ") + word;
    }
    return result;
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A 1 KiB text file: 16 lines of 63 characters and a line feed.
std::string small_text(int number) {
    std::string text;
    for (int line = 0; line < 16; ++line) {
        char one[80];
        std::snprintf(one, sizeof one, "file %04d line %02d ", number, line);
        std::string row = one;
        row.resize(63, static_cast<char>('a' + (number + line) % 26));
        text += row + "\n";
    }
    return text;
}

void make_big(const std::string& path, std::int64_t bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::mt19937_64 random(0x3a11c0u);
    std::vector<char> chunk(mebibyte);
    for (std::int64_t done = 0; done < bytes; done += mebibyte) {
        for (std::size_t i = 0; i < chunk.size(); i += 8) {
            const std::uint64_t word = random();
            std::memcpy(&chunk[i], &word, 8);
        }
        out.write(chunk.data(), static_cast<std::streamsize>(std::min<std::int64_t>(mebibyte, bytes - done)));
    }
}

class wide_bench {
public:
    wide_bench(const loopback_server& server, const settings& s, int relay_port, std::string scratch)
        : server_(server), settings_(s), scratch_(std::move(scratch)) {
        psftp_options_ = with_port(server.options, relay_port);
        // known_hosts names the server's own port; the alias keeps its key trusted.
        sftp_options_ = with_port(server.sftp_options, relay_port) + " -o HostKeyAlias=[127.0.0.1]:" +
                        std::to_string(server.port) + (s.sftp_extra.empty() ? "" : " " + s.sftp_extra);
        qor_ = (fs::path(QOR_MODULE_PATH).parent_path() / "qor").string();
    }

    bool prepare() {
        small_dir_ = server_.remote_dir + "/small";
        fs::create_directories(small_dir_);
        server_.give_to_user(small_dir_);
        for (int i = 0; i < std::max(settings_.files, 10); ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/f%04d.txt", i);
            write_file(small_dir_ + name, small_text(i));
            if (i < settings_.files) mget_expected_ += small_text(i);
        }
        big_remote_ = server_.remote_dir + "/big.bin";
        source_ = scratch_ + "/source.bin";
        make_big(source_, settings_.mebibytes * mebibyte);
        big_digest_ = digest_of_file(source_).hex();
        std::error_code ignored;
        fs::copy_file(source_, big_remote_, fs::copy_options::overwrite_existing, ignored);
        return !ignored && ::access(qor_.c_str(), X_OK) == 0;
    }

    outcome run(const std::string& line, way w) {
        const std::string out = scratch_ + "/out";
        std::error_code ignored;
        fs::remove_all(out, ignored);
        fs::create_directories(out);
        const std::string upload = server_.remote_dir + "/up.bin";
        fs::remove(upload, ignored);
        outcome result;
        if (w == qor_psftp || w == qor_sftp) {
            result = run_qor(program(line, w == qor_psftp ? "psftp" : "sftp", out, upload));
        } else {
            result = run_batch(w == psftp_batch, batch(line, out, upload));
        }
        if (result.ok) result = check(line, w, out, upload, result);
        fs::remove(upload, ignored);
        return result;
    }

    // Ten sftp -b sessions one after another, each getting one file: each
    // logging in, or all through one OpenSSH master connection that the
    // trial starts first (its start counted). What sharing one login among
    // the filerefs of a program could save.
    outcome ten_sessions(bool shared) {
        const std::string out = scratch_ + "/out";
        std::error_code ignored;
        fs::remove_all(out, ignored);
        fs::create_directories(out);
        const std::string socket = scratch_ + "/cm";
        fs::remove(socket, ignored);
        const auto began = steady::now();
        pid_t master = -1;
        std::string extra;
        if (shared) {
            // ssh takes sftp's -P as -p; the other words are the same.
            std::vector<std::string> words{"/usr/bin/ssh", "-M", "-N", "-S", socket};
            std::istringstream options(sftp_options_);
            for (std::string word; options >> word;) words.push_back(word == "-P" ? "-p" : word);
            words.push_back(server_.user + "@127.0.0.1");
            std::vector<std::string> environment = psftp_environment(server_);
            master = spawn_silently(words, environment);
            for (int i = 0; i < 1000 && !fs::exists(socket); ++i) ::usleep(5000);
            extra = " -o ControlPath=" + socket + " -o ControlMaster=no";
        }
        outcome result{0, true, ""};
        for (int i = 0; i < 10 && result.ok; ++i) {
            const std::string text = "get \"" + small_dir_ + "/" + member(i) + "\" \"" + out + "/" + member(i) + "\"\n";
            const std::string saved = sftp_options_;
            sftp_options_ += extra;
            const outcome one = run_batch(false, text);
            sftp_options_ = saved;
            result.ok = one.ok && read_text_file(out + "/" + member(i)) == small_text(i);
            if (!result.ok) result.remark = one.remark.empty() ? "WRONG BYTES" : one.remark;
        }
        result.seconds = seconds_since(began);
        if (master > 0) {
            ::kill(master, SIGTERM);
            int status = 0;
            ::waitpid(master, &status, 0);
        }
        return result;
    }

private:
    std::string connection(const char* client) const {
        return std::string("path='") + client + "' host='127.0.0.1' user='" + server_.user + "' options='" +
               (std::string(client) == "psftp" ? psftp_options_ : sftp_options_) + "'";
    }
    static std::string member(int i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%04d.txt", i);
        return name;
    }

    std::string program(const std::string& line, const char* client, const std::string& out,
                        const std::string& upload) const {
        const std::string conn = connection(client);
        if (line == "login") {
            return "filename f sftp '" + small_dir_ + "/" + member(0) + "' " + conn + "; read f to '" + out +
                   "/" + member(0) + "';";
        }
        if (line == "mget") {
            const std::string parallel =
                settings_.parallel >= 0 ? "parallel=" + std::to_string(settings_.parallel) + " " : "";
            return "filename m sftp '" + small_dir_ + "/f*.txt' mget " + parallel + conn + "; read m to '" + out +
                   "/mget.txt';";
        }
        if (line == "ten") {
            std::string text;
            for (int i = 0; i < 10; ++i) {
                const std::string ref = "f" + std::to_string(i);
                text += "filename " + ref + " sftp '" + small_dir_ + "/" + member(i) + "' " + conn + "; read " +
                        ref + " to '" + out + "/" + member(i) + "';\n";
            }
            return text;
        }
        if (line == "down") {
            return "filename b sftp '" + big_remote_ + "' recfm=s lrecl=65536 " + conn + "; read b to '" + out +
                   "/big.bin';";
        }
        return "filename u sftp '" + upload + "' recfm=s lrecl=65536 " + conn + "; write u from '" + source_ + "';";
    }

    std::string batch(const std::string& line, const std::string& out, const std::string& upload) const {
        if (line == "login") return "cd \"" + small_dir_ + "\"\nlcd \"" + out + "\"\nget " + member(0) + "\n";
        if (line == "mget") return "cd \"" + small_dir_ + "\"\nlcd \"" + out + "\"\nmget f*.txt\n";
        if (line == "ten") {
            std::string text = "cd \"" + small_dir_ + "\"\nlcd \"" + out + "\"\n";
            for (int i = 0; i < 10; ++i) text += "get " + member(i) + "\n";
            return text;
        }
        if (line == "down") return "get \"" + big_remote_ + "\" \"" + out + "/big.bin\"\n";
        return "put \"" + source_ + "\" \"" + upload + "\"\n";
    }

    outcome run_qor(const std::string& text) const {
        std::vector<std::string> words{qor_, "--client-env", "HOME=" + server_.client_home, "--client-env",
                                       "LANG=C.UTF-8", "-e", text};
        return spawn_and_wait(words, false);
    }

    outcome run_batch(bool psftp, const std::string& text) const {
        const std::string batch_file = scratch_ + "/batch.txt";
        write_file(batch_file, text);
        std::vector<std::string> words{psftp ? "/usr/bin/psftp" : "/usr/bin/sftp"};
        if (psftp) words.push_back("-batch");
        words.push_back("-b");
        words.push_back(batch_file);
        std::istringstream options(psftp ? psftp_options_ : sftp_options_);
        for (std::string word; options >> word;) words.push_back(word);
        words.push_back(server_.user + "@127.0.0.1");
        return spawn_and_wait(words, true);
    }

    outcome spawn_and_wait(std::vector<std::string> words, bool client_environment) const {
        const std::string log = scratch_ + "/run.log";
        std::vector<char*> argv = exec_pointers(words);
        std::vector<std::string> environment = psftp_environment(server_);
        std::vector<char*> envp = exec_pointers(environment);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t child = 0;
        const auto began = steady::now();
        const int spawned = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(),
                                          client_environment ? envp.data() : environ);
        posix_spawn_file_actions_destroy(&actions);
        outcome result;
        if (spawned != 0) {
            result.remark = "cannot start " + words[0];
            return result;
        }
        const child_end end = wait_for_child(child, began, settings_.limit);
        result.seconds = end.seconds;
        result.ok = end.finished && end.exit_status == 0;
        if (!end.finished) result.remark = "CUT SHORT at the limit";
        if (end.finished && end.exit_status != 0) {
            std::string text = read_text_file(log);
            if (text.size() > 300) text = text.substr(0, 300) + "...";
            result.remark = "exit " + std::to_string(end.exit_status) + ": " + text;
        }
        return result;
    }

    outcome check(const std::string& line, way w, const std::string& out, const std::string& upload,
                  outcome result) const {
        bool good = true;
        if (line == "login") {
            good = read_text_file(out + "/" + member(0)) == small_text(0);
        } else if (line == "mget") {
            if (w == qor_psftp || w == qor_sftp) {
                good = read_text_file(out + "/mget.txt") == mget_expected_;
            } else {
                std::string all;
                for (int i = 0; i < settings_.files; ++i) all += read_text_file(out + "/" + member(i));
                good = all == mget_expected_;
            }
        } else if (line == "ten") {
            for (int i = 0; i < 10 && good; ++i) good = read_text_file(out + "/" + member(i)) == small_text(i);
        } else if (line == "down") {
            good = digest_of_file(out + "/big.bin").hex() == big_digest_;
        } else {
            good = digest_of_file(upload).hex() == big_digest_;
        }
        if (!good) {
            result.ok = false;
            result.remark = "WRONG BYTES";
        }
        return result;
    }

    const loopback_server& server_;
    settings settings_;
    std::string scratch_;
    std::string psftp_options_, sftp_options_, qor_;  // sftp's grows for a moment in ten_sessions
    std::string small_dir_, big_remote_, source_, big_digest_, mget_expected_;
};

}  // namespace

int main(int argc, char** argv) {
    settings s;
    int position = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help") {
            std::fprintf(stderr,
                         "usage: %s [rounds=3] [files=100] [MiB=64] [delay ms=25] [--only=LINE,...] "
                         "[--sftp-extra=WORDS] [--limit=SECONDS] [--no-psftp-up] [--sftp-only] [--parallel=N] [--no-batch]\n",
                         argv[0]);
            return 2;
        }
        if (argument.rfind("--only=", 0) == 0) {
            std::istringstream names(argument.substr(7));
            for (std::string name; std::getline(names, name, ',');) s.only.insert(name);
        } else if (argument.rfind("--sftp-extra=", 0) == 0) {
            s.sftp_extra = argument.substr(13);
        } else if (argument == "--sftp-only") {
            s.sftp_only = true;
        } else if (argument.rfind("--parallel=", 0) == 0) {
            s.parallel = std::clamp(std::atoi(argument.c_str() + 11), 0, 8);
        } else if (argument == "--no-batch") {
            s.batch_ways = false;
        } else if (argument == "--no-psftp-up") {
            s.psftp_up = false;
        } else if (argument.rfind("--limit=", 0) == 0) {
            s.limit = std::clamp(std::atof(argument.c_str() + 8), 5.0, 1800.0);
        } else {
            switch (position++) {
                case 0: s.rounds = std::clamp(std::atoi(argument.c_str()), 1, 20); break;
                case 1: s.files = std::clamp(std::atoi(argument.c_str()), 1, 10000); break;
                case 2: s.mebibytes = std::clamp<std::int64_t>(std::atoll(argument.c_str()), 1, 4096); break;
                default: s.delay_ms = std::clamp(std::atoi(argument.c_str()), 0, 1000); break;
            }
        }
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("wide_link: %d ms each way, %d rounds interleaved, MGET of %d files, %" PRId64 " MiB, %ld CPUs%s%s\n",
                s.delay_ms, s.rounds, s.files, s.mebibytes, ::sysconf(_SC_NPROCESSORS_ONLN),
                s.sftp_extra.empty() ? "" : ", sftp also given: ", s.sftp_extra.c_str());

    loopback_server server;
    if (!server.start()) {
        std::fprintf(stderr, "the loopback server did not start: %s\n", server.failure.c_str());
        return 1;
    }
    latency_relay relay(server.port, std::chrono::milliseconds(s.delay_ms));
    if (relay.port() == 0) {
        std::fprintf(stderr, "the relay did not start\n");
        return 1;
    }
    const std::string scratch = make_scratch_directory("qor-bench-wide");
    wide_bench bench(server, s, relay.port(), scratch);
    if (!bench.prepare()) {
        std::fprintf(stderr, "could not prepare the files (or find qor)\n");
        return 1;
    }

    const std::vector<std::string> lines{"login", "mget", "ten", "down", "up"};
    std::map<std::string, std::array<std::vector<outcome>, way_count>> results;
    const auto began = steady::now();
    bool all_ok = true;
    for (int round = 0; round < s.rounds; ++round) {
        if (round > 0 && seconds_since(began) > 1800) break;
        std::printf("round %d of %d (%.0f s so far)\n", round + 1, s.rounds, seconds_since(began));
        for (const std::string& line : lines) {
            if (!s.wants(line)) continue;
            for (int step = 0; step < way_count; ++step) {
                const auto w = static_cast<way>((round + step) % way_count);
                const bool psftp = w == qor_psftp || w == psftp_batch;
                if (psftp && (s.sftp_only || (line == "up" && !s.psftp_up))) continue;
                if (!s.batch_ways && (w == psftp_batch || w == sftp_batch)) continue;
                const outcome o = bench.run(line, w);
                all_ok = all_ok && o.ok;
                std::printf("  %-6s %-10s %7.2f s %s%s\n", line.c_str(), way_names[w], o.seconds, o.ok ? "" : "FAILED ",
                            o.remark.c_str());
                results[line][w].push_back(o);
            }
        }
    }

    if (s.only.count("sessions") != 0) {
        std::vector<double> alone, shared;
        for (int round = 0; round < s.rounds; ++round) {
            for (const bool with_master : {round % 2 == 1, round % 2 == 0}) {
                const outcome o = bench.ten_sessions(with_master);
                all_ok = all_ok && o.ok;
                std::printf("  sessions %-22s %7.2f s %s%s\n", with_master ? "sftp -b, one master" : "sftp -b, each logs in",
                            o.seconds, o.ok ? "" : "FAILED ", o.remark.c_str());
                if (o.ok) (with_master ? shared : alone).push_back(o.seconds);
            }
        }
        std::printf("ten sftp -b sessions, one file each: each logging in %.2f s, through one master %.2f s (medians)\n",
                    median(alone), median(shared));
    }
    std::printf("\nmedians (seconds; a line's own samples in brackets, '!' failed)\n");
    std::printf("  %-6s", "line");
    for (const char* name : way_names) std::printf(" %12s", name);
    std::printf("  %s\n", "qor / the faster -b");
    for (const std::string& line : lines) {
        if (results.count(line) == 0) continue;
        std::printf("  %-6s", line.c_str());
        double medians[way_count];
        std::string samples;
        for (int w = 0; w < way_count; ++w) {
            std::vector<double> good;
            samples += std::string(w == 0 ? "" : " | ") + way_names[w] + ":";
            for (const outcome& o : results[line][w]) {
                if (o.ok) good.push_back(o.seconds);
                char one[32];
                std::snprintf(one, sizeof one, " %.2f%s", o.seconds, o.ok ? "" : "!");
                samples += one;
            }
            medians[w] = median(good);
            if (medians[w] > 0) {
                std::printf(" %12.2f", medians[w]);
            } else {
                std::printf(" %12s", "-");
            }
        }
        // The faster of the two clients on their own that ran.
        double faster = 0;
        for (const double m : {medians[psftp_batch], medians[sftp_batch]}) {
            if (m > 0 && (faster == 0 || m < faster)) faster = m;
        }
        if (faster > 0) {
            for (const int w : {qor_psftp, qor_sftp}) {
                if (medians[w] > 0) {
                    std::printf("  %s %.2f", way_names[w], medians[w] / faster);
                }
            }
        }
        std::printf("\n         [%s]\n", samples.c_str());
    }
    std::printf("relay passed %.1f MB\n", static_cast<double>(relay.bytes_passed()) / 1e6);
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return all_ok ? 0 : 1;
}
