#include "tests/fake_psftp/connection_loss.h"

#include <unistd.h>

#include <csignal>
#include <cstring>

namespace fake_psftp {

namespace {

const connection_loss_words* loss_words = nullptr;
volatile std::sig_atomic_t lost = 0;

// Only write(2) and _exit(2) here: both are safe in a signal handler. The
// terminal makes each LF a CR LF, as for everything the stand-in prints.
void on_closed(int) {
    if (loss_words == nullptr) return;
    // Words of another kind leave the connection as it was.
    lost = loss_words->said_at_next_command.empty() ? 0 : 1;
    const std::string& words = loss_words->said_at_once;
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, words.data(), words.size());
    if (loss_words->exits_at_once) ::_exit(1);
}

void on_gone(int) { lost = 1; }

}  // namespace

void watch_for_connection_loss(const connection_loss_words& words) {
    loss_words = &words;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    action.sa_handler = on_closed;
    ::sigaction(SIGUSR1, &action, nullptr);
    action.sa_handler = on_gone;
    ::sigaction(SIGUSR2, &action, nullptr);
}

bool connection_lost() { return lost != 0 && loss_words != nullptr; }

int say_connection_lost() {
    const std::string& words = loss_words->said_at_next_command;
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, words.data(), words.size());
    return loss_words->exit_at_next_command;
}

}  // namespace fake_psftp
