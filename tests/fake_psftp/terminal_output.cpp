/*
 * Gathers printed text in a pending buffer and sends it to standard output only on flush, cut into
 * the chunk sizes from the settings, with the configured pause between chunks. write_raw flushes
 * first, so gathered text goes out before the raw bytes. It then clears OPOST on a terminal so
 * "\n" is not turned into CR LF, and restores the modes afterwards. write_all retries interrupted
 * writes and stops quietly on any other error.
 */
#include "tests/fake_psftp/terminal_output.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace fake_psftp {

namespace {

void write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
}

}  // namespace

terminal_output::terminal_output(const settings& options) : options_(options) {}

void terminal_output::print(std::string_view text) { pending_.append(text); }

void terminal_output::flush() {
    std::string bytes;
    bytes.swap(pending_);
    write_chunks(bytes);
}

void terminal_output::write_raw(std::string_view bytes) {
    flush();
    termios modes{};
    const bool terminal = isatty(STDOUT_FILENO) != 0 && tcgetattr(STDOUT_FILENO, &modes) == 0;
    if (terminal) {
        termios raw = modes;
        raw.c_oflag &= ~OPOST;
        tcsetattr(STDOUT_FILENO, TCSADRAIN, &raw);
    }
    write_chunks(bytes);
    if (terminal) tcsetattr(STDOUT_FILENO, TCSADRAIN, &modes);
}

void terminal_output::write_chunks(std::string_view bytes) {
    if (options_.chunk_sizes.empty()) {
        write_all(bytes);
        return;
    }
    // The sizes start again with every reply; the last one repeats.
    std::size_t index = 0;
    while (!bytes.empty()) {
        // With sizes {3, 5}, a 12-byte reply goes out as 3, 5 and 4 bytes; a size of zero or less
        // counts as 1, and the pause falls only between chunks, never after the last.
        const long size = options_.chunk_sizes[std::min(index, options_.chunk_sizes.size() - 1)];
        ++index;
        const std::size_t take = std::min(bytes.size(), static_cast<std::size_t>(size > 0 ? size : 1));
        write_all(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (!bytes.empty() && options_.chunk_delay_ms > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(options_.chunk_delay_ms));
        }
    }
}

}  // namespace fake_psftp
