// How the cost of a qor program grows with its size.
//
//   program_size [statements=100000] [qor=the qor built beside the library]
//
// Writes programs of a quarter, half and all of `statements` statements in a
// few shapes, and times `qor --parse-only PROGRAM` and `qor PROGRAM` on each
// (output to /dev/null; no server is needed: the statements fail or succeed
// without a client). Linear cost shows as a constant time per statement
// across the three sizes. Each run is killed after 120 s and shown as CUT.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace {

using namespace qor_bench;

constexpr double run_limit_seconds = 120;

struct shape {
    const char* name;
    std::string text;        // one repetition
    int statements;          // statements in one repetition
    bool runs = true;        // a run is measured too (not for syntax errors)
};

// Runs qor with these arguments, output to /dev/null, bounded in time.
child_end time_qor(const std::string& qor, const std::vector<std::string>& arguments) {
    std::vector<std::string> words{qor};
    words.insert(words.end(), arguments.begin(), arguments.end());
    const auto began = steady::now();
    const pid_t child = spawn_silently(words);
    if (child < 0) return {};
    return wait_for_child(child, began, run_limit_seconds);
}

std::string describe(const child_end& t, int statements) {
    char text[128];
    if (!t.finished)
        std::snprintf(text, sizeof text, "CUT at %.0f s", t.seconds);
    else
        std::snprintf(text, sizeof text, "%7.2f s %6.1f us/st %6.1f MiB (exit %d)", t.seconds,
                      t.seconds * 1e6 / statements, static_cast<double>(t.peak_kib) / 1024.0, t.exit_status);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const int statements = argc > 1 ? std::atoi(argv[1]) : 100000;
    std::string qor = argc > 2 ? argv[2] : (fs::path(QOR_MODULE_PATH).parent_path() / "qor").string();
    if (statements < 4 || ::access(qor.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "usage: program_size [statements>=4] [qor]\n(no qor at %s)\n", qor.c_str());
        return 2;
    }
    const std::string scratch = make_scratch_directory("program-size");
    const std::vector<shape> shapes = {
        {"clear, one a line", "filename notes clear;\n", 1},
        {"clear, all on one line", "filename notes clear; ", 1},
        {"assign and clear", "filename notes sftp '/x' host=h user=u lrecl=80;\nfilename notes clear;\n", 2},
        {"substitution", "%let c = host='h' user='u';\nfilename notes sftp \"/d/&c\" &c lrecl=80;\n", 1},
        {"syntax errors, one line", "read 9x; ", 1, false},
    };
    std::printf("%-24s %9s %10s  %-44s %-44s\n", "shape", "statements", "bytes", "--parse-only", "run");
    bool all_finished = true;
    for (const shape& s : shapes) {
        for (const int wanted : {statements / 4, statements / 2, statements}) {
            const int repetitions = wanted / s.statements;
            const int count = repetitions * s.statements;
            std::string text;
            text.reserve(s.text.size() * static_cast<std::size_t>(repetitions));
            for (int i = 0; i < repetitions; ++i) text += s.text;
            const std::string path = scratch + "/program.qor";
            std::ofstream(path, std::ios::binary) << text;
            const child_end parsed = time_qor(qor, {"--parse-only", path});
            const child_end ran = s.runs ? time_qor(qor, {path}) : child_end{true, 0, 0, 0};
            all_finished = all_finished && parsed.finished && ran.finished;
            std::printf("%-24s %9d %10zu  %-44s %-44s\n", s.name, count, text.size(),
                        describe(parsed, count).c_str(), s.runs ? describe(ran, count).c_str() : "-");
            std::fflush(stdout);
        }
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return all_finished ? 0 : 1;
}
