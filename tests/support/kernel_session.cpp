/*
 * Drives one client process through the kernel's function vector. launch() makes the journal and
 * loads the launcher extension on first use and keeps both for later launches. It then converts
 * the command line into a pool buffer and calls "exec", which stores the process handle.
 * read_reply, send, close, running and exit_status all work on that handle, so launch comes first;
 * of them, only read_reply checks for a missing process. The destructor releases the process, then
 * the launcher, then the journal. open_descriptors and process_gone are free helpers for leak
 * checks.
 */
#include "tests/support/kernel_session.h"

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <vector>

#include "host/process_kernel.h"

namespace qor_test {

namespace {
using steady = std::chrono::steady_clock;
}

// The vector is taken once here, and the kernel is held by reference, so the kernel must outlive
// the session.
kernel_session::kernel_session(qor_host::process_kernel& kernel) : kernel_(kernel), vector_(kernel.vector()) {}

// The process goes first because its release takes the journal, which is released last; after
// forget() all three handles are null and nothing is released.
kernel_session::~kernel_session() {
    release();
    if (launcher_ != nullptr) vector_->launcher_release(launcher_);
    if (journal_ != nullptr) vector_->journal_release(journal_);
}

qor::status_code kernel_session::launch(const std::string& command_line) {
    // Static, so the block the request points at outlives the launcher call.
    static const std::uint8_t zero_block[64] = {};
    // Journal and launcher are made only on the first launch and reused after that; if either
    // cannot be made, the result is bad_request and process_ is left untouched.
    if (journal_ == nullptr) journal_ = vector_->create_journal(vector_, nullptr, 0, "journal");
    if (launcher_ == nullptr) launcher_ = vector_->load_extension(vector_, u"zuprx", 5, journal_);
    if (journal_ == nullptr || launcher_ == nullptr) return qor_host::kernel_status::bad_request;
    qor::kernel_pool* pool = vector_->create_pool(vector_, nullptr, 0, "poolName");
    qor::converter* converter = vector_->get_converter(vector_->conversion, 62, 0, journal_);
    // Length counts the terminating NUL, and the buffer holds two bytes per char16_t unit: "psftp
    // u@h" is 9 bytes, so length is 10 and the buffer is 20 bytes.
    const std::int64_t length = static_cast<std::int64_t>(command_line.size()) + 1;
    void* wide = pool != nullptr ? vector_->pool_alloc(pool, 2 * length, 0x80000000u) : nullptr;
    qor::status_code status = qor_host::kernel_status::bad_request;
    if (converter != nullptr && wide != nullptr) {
        std::int64_t produced = 0;
        status = vector_->converter_convert(converter, command_line.c_str(), length, wide, 2 * length, &produced, 0);
        if (status == 0) {
            qor::launch_request request{};
            request.command_line = static_cast<const char16_t*>(wide);
            request.zero_block = zero_block;
            request.word_72 = 2;
            request.word_88 = 398;
            status = vector_->launcher_call(launcher_, &request, "exec", journal_, &process_);
        }
    }
    // Converter and pool are released on every path, whether conversion or exec failed or not.
    if (converter != nullptr) vector_->converter_release(converter);
    if (pool != nullptr) vector_->pool_release(pool);
    // Reset so that output_ended() speaks of the process just launched.
    ended_ = false;
    return status;
}

// Bounded by the deadline and by 100000 rounds. "No output" and "working" only retry, and any
// other nonzero wait ends the read. With until "psftp> ", the text "...\npsftp> " stops the loop;
// an empty until reads on to the end of output or the limit.
std::string kernel_session::read_reply(const std::string& until, int limit_ms) {
    std::string text;
    if (process_ == nullptr) return text;
    const auto deadline = steady::now() + std::chrono::milliseconds(limit_ms);
    for (int round = 0; round < 100000 && steady::now() < deadline; ++round) {
        const qor::status_code waited = vector_->process_wait(process_, 100, journal_);
        if (waited == qor::process_no_output || waited == qor::process_working) continue;
        if (waited != 0) break;
        char buffer[8192];
        std::int64_t count = 0;
        const qor::status_code read = vector_->process_read(process_, 0, buffer, sizeof buffer, &count, journal_);
        // Appended before the status is checked, so bytes that arrive together with process_ended
        // are kept.
        text.append(buffer, static_cast<std::size_t>(count));
        if (read == qor::process_ended) {
            ended_ = true;
            break;
        }
        if (read != 0) break;
        if (!until.empty() && text.size() >= until.size() &&
            text.compare(text.size() - until.size(), until.size(), until) == 0) {
            break;
        }
    }
    return text;
}

std::string kernel_session::read_to_end(int limit_ms) { return read_reply("", limit_ms); }

qor::status_code kernel_session::send(const std::string& bytes) {
    return vector_->process_write(process_, bytes.data(), static_cast<std::int64_t>(bytes.size()), journal_);
}

qor::status_code kernel_session::close() { return vector_->process_close(process_, journal_); }

void kernel_session::release() {
    if (process_ == nullptr) return;
    vector_->process_release(process_, journal_);
    process_ = nullptr;
}

// Both this and exit_status call process_state; its return value is not looked at, so a failed
// call reads as not running, with status -1.
bool kernel_session::running() {
    std::int32_t is_running = 0;
    std::int32_t status = -1;
    vector_->process_state(process_, &is_running, &status, journal_);
    return is_running != 0;
}

int kernel_session::exit_status() {
    std::int32_t is_running = 0;
    std::int32_t status = -1;
    vector_->process_state(process_, &is_running, &status, journal_);
    return status;
}

// The directory iterator holds a descriptor of its own while it counts, so only compare counts
// taken by this same function. A read error gives 0 or a partial count.
int open_descriptors() {
    int count = 0;
    std::error_code ignored;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ignored);
         it != std::filesystem::directory_iterator(); it.increment(ignored)) {
        ++count;
    }
    return count;
}

// A pid of 0 or less counts as gone.
bool process_gone(int pid) {
    if (pid <= 0) return true;
    // Still our child and unreaped: a zombie we leaked.
    siginfo_t info{};
    // WNOWAIT leaves the child reapable. With WNOHANG, waitid also returns 0 for a child of ours
    // that is still running, so both cases count as not gone.
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return false;
    // EPERM means the process exists but belongs to someone else, which counts as not gone; only
    // ESRCH counts as gone.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace qor_test
