// Starting a client program under a pseudo-terminal of its own.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qor_host {

struct started_client {
    pid_t pid = 0;
    int terminal = -1;  // the master side: the client's input and output (non-blocking, close-on-exec)
};

// Finds a program as execvp would (a name with a "/" is taken as is, else
// each directory of `search_path`). A name ending in ".exe" that is not found
// is also looked up without the ending. The path to execute, or none.
std::optional<std::string> find_program(const std::string& name, const std::string& search_path);
// Whether something of that name is there, where find_program looks, that
// it could not take (a directory, a file without execute permission).
bool program_exists_unrunnable(const std::string& name, const std::string& search_path);

// The environment of a client: the host's own, with `overrides` on top and a
// UTF-8 locale (LANG=C.UTF-8 and no LC_ALL or LC_CTYPE, unless overridden).
std::vector<std::string> client_environment(const std::map<std::string, std::string>& overrides);

// Starts `executable` with `arguments` (arguments[0] is the name the program
// sees) and `environment`, directly, never through a shell. Its standard
// input, output and error are a new pseudo-terminal that is its controlling
// terminal: canonical input without echo, CR kept as CR, no input byte with
// a special meaning (so no byte of a name can erase, interrupt or end a
// line), and output translation of LF to CR LF. 0 on success, else the errno
// of what failed (the exec's own when the program could not be run).
int start_under_terminal(const std::string& executable, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment, started_client* client);

// The character that, at the start of a line, ends the client's input. The
// terminal gives it no meaning until enable_end_of_input() is called.
inline constexpr char end_of_input_character = 0x04;
// Gives end_of_input_character its meaning on the client's terminal.
bool enable_end_of_input(int terminal);

}  // namespace qor_host
