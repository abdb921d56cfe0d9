// The interactive loop both dialects of the stand-in share: show the prompt,
// read a line, answer it from the canned replies or run it, and end in the
// middle of a reply where a test asked for that.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "tests/fake_psftp/canned_replies.h"
#include "tests/fake_psftp/connection_loss.h"
#include "tests/fake_psftp/fake_settings.h"
#include "tests/fake_psftp/input_lines.h"
#include "tests/fake_psftp/terminal_output.h"

namespace fake_psftp {

struct prompt_loop_style {
    const char* prompt;
    const char* end_of_input;  // what the client prints when its input ends
    bool echo_lines;           // each line read is echoed, as a line editor does
    int die_status;            // the exit status after a reply cut short
};

template <class Session>
int answer_at_prompt(const settings& options, terminal_output& out, line_reader& input, canned_replies& canned,
                     Session& session, const prompt_loop_style& style) {
    const bool die_pending = !options.die_prefix.empty() && options.die_bytes >= 0;
    // A canned reply carries its own prompt (or none), so none is added after it.
    bool prompt_due = true;
    bool stalled = false;
    bool exit_after_next = false;
    for (;;) {
        if (prompt_due) out.print(style.prompt);
        out.flush();
        std::string line;
        if (!input.next(&line)) {
            out.print(style.end_of_input);
            out.flush();
            // Waits for the signal that ends it (bounded all the same).
            for (int second = 0; options.stays_at_end_of_input && second < 600; ++second) pause_ms(1000);
            return 0;
        }
        if (stalled) continue;
        if (style.echo_lines) out.print(line + "\n");
        if (connection_lost()) {
            out.flush();
            return say_connection_lost();
        }
        if (!options.silent_prefix.empty() && line.compare(0, options.silent_prefix.size(), options.silent_prefix) == 0) {
            out.flush();
            if (options.silent_busy) {
                busy_ms(options.silent_ms);
            } else {
                pause_ms(options.silent_ms);
            }
        }
        if (auto reply = canned.answer(line)) {
            out.write_raw(*reply);
            const std::string_view prompt = style.prompt;
            const bool at_prompt = reply->size() >= prompt.size() &&
                                   reply->compare(reply->size() - prompt.size(), prompt.size(), prompt) == 0;
            if (canned.last_answer_exits()) {
                // At its prompt the client still answers a line typed ahead
                // (the sync line after a command) before it goes.
                if (at_prompt) exit_after_next = true;
                else {
                    out.flush();
                    return 1;
                }
            }
            prompt_due = false;
            // A reply that does not end with the prompt is one the client is
            // still busy with: like the real client, it reads no further
            // command, so lines sent after it stay unanswered.
            stalled = !at_prompt;
            continue;
        }
        prompt_due = true;
        session.run(line);
        if (exit_after_next) {
            out.print(style.prompt);
            out.flush();
            return 1;
        }
        if (session.quit_requested()) {
            out.flush();
            return 0;
        }
        if (die_pending && line.compare(0, options.die_prefix.size(), options.die_prefix) == 0 &&
            first_to_die(options)) {
            std::string reply = out.pending() + style.prompt;
            out.drop_pending();
            reply.resize(std::min<std::size_t>(reply.size(), static_cast<std::size_t>(options.die_bytes)));
            out.print(reply);
            out.flush();
            return style.die_status;
        }
    }
}

}  // namespace fake_psftp
