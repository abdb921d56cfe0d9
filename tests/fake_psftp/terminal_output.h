// Everything the stand-in prints goes through here: replies are gathered and
// written when complete (at the prompt), cut into the chunks the test asked
// for, with the delay between chunks.
#pragma once

#include <string>
#include <string_view>

#include "tests/fake_psftp/fake_settings.h"

namespace fake_psftp {

class terminal_output {
public:
    explicit terminal_output(const settings& options);

    // Adds text to the reply being gathered ("\n" ends lines; the terminal
    // makes it CR LF).
    void print(std::string_view text);
    // Writes what was gathered, in chunks.
    void flush();
    // Writes bytes exactly as given: the terminal's output translation is
    // suspended while they go out.
    void write_raw(std::string_view bytes);
    // Gathered so far and not yet written.
    const std::string& pending() const { return pending_; }
    void drop_pending() { pending_.clear(); }

private:
    void write_chunks(std::string_view bytes);

    const settings& options_;
    std::string pending_;
};

}  // namespace fake_psftp
