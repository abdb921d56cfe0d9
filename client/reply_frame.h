// Where one reply of the client ends, beyond what any remote text can forge.
//
// The client prints remote names as they are, so a name can hold a line
// that looks exactly like its prompt, and the terminal may hand the output
// over cut right after it. The prompt alone therefore never ends a reply.
// After each command the module sends a sync line: a word no client knows,
// holding a fresh random token. The client answers it only once it has
// finished the command and printed its prompt, with a line of its own that
// repeats the word; nothing remote is printed after it. The reply proper is
// everything before that answer; it ends with the prompt that preceded it.
//
// The answer is found by what the client prints before the word and the
// word: psftp's own `psftp: unknown command "qorsync-..."`, or sftp's line
// editor's echo `qorsync-...` right after the prompt (`sftp> qorsync-...`).
// A terminal that echoes a line typed while sftp still runs shows the word
// without the prompt right before it, so such an echo never counts.
//
// A pure unit: bytes in, in pieces cut anywhere; the bytes that certainly
// belong to the reply proper out, in order. It holds back only the few bytes
// that could still begin the answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qor {

class reply_frame {
public:
    static constexpr std::size_t longest_marker = 128;

    // Starts framing a reply. `prompt`: the client's prompt as it begins a
    // line; `lead`: what the client prints between that prompt and the sync
    // word when it answers (psftp: `psftp: unknown command "`, sftp's echo:
    // nothing); `word`: the sync word sent. Letter case is ignored in every
    // comparison. `after_prompt`: the bytes fed before this call (not given
    // to the frame) ended with the prompt, which may begin the answer's line.
    // `prompt_begins_answer`: the answer counts only right after the
    // prompt, the way the client's line editor echoes the sync line (a
    // client whose own words name the word needs no prompt before them).
    void begin(std::string_view prompt, std::string_view lead, std::string_view word, bool after_prompt = false,
               bool prompt_begins_answer = true);

    // The bytes of one feed that belong to the reply proper: a few held back
    // from earlier feeds, then a leading part of this one.
    struct released {
        std::string_view held;
        std::string_view fresh;
        std::size_t size() const { return held.size() + fresh.size(); }
    };
    // The next bytes the client printed. The views stay valid until the next
    // call.
    released feed(std::string_view bytes);

    // The bytes held back that were not given out yet (a client that ends
    // before its answer leaves them as the last of its output).
    std::string_view unreleased() const {
        return {held_ + already_given_, held_length_ - already_given_};
    }
    // The answer to the sync line has begun: the reply proper is over.
    bool answered() const { return answered_; }
    // The answer and the prompt after it have arrived: the client waits for
    // the next command, and nothing of this exchange is left unread.
    bool complete() const { return complete_; }
    // The reply proper did not end with the prompt at the start of its last
    // line (only meaningful once answered): the client printed something no
    // reply ends with.
    bool ended_off_prompt() const { return answered_ && !proper_ended_with_prompt(); }
    // How many bytes of the reply proper have been released, and how many
    // bytes were fed in all.
    std::uint64_t released_count() const { return released_; }
    std::uint64_t fed_count() const { return fed_; }

private:
    bool proper_ended_with_prompt() const;
    void note_released(std::string_view bytes);
    void note_after_answer(std::string_view bytes);

    std::string_view prompt_;
    char marker_[longest_marker] = {};  // [prompt +] lead + word, upper-cased
    std::size_t marker_length_ = 0;
    std::size_t kept_of_marker_ = 0;  // how much of the marker is the reply's own (its prompt)

    // The last bytes fed while the answer had not begun, at most the marker's
    // length less one: they may still be its beginning. The first
    // `already_given_` of them were given out before the frame began.
    char held_[longest_marker] = {};
    std::size_t held_length_ = 0;
    std::size_t already_given_ = 0;
    char handed_[longest_marker] = {};  // what feed() returns as `held`

    // The last bytes of the reply proper (prompt check) and of what came
    // after the answer began (completion check), with a line feed before the
    // reply's first byte.
    static constexpr std::size_t tail_room = 32;
    char proper_tail_[tail_room] = {};
    std::size_t proper_tail_length_ = 0;
    char answer_tail_[tail_room] = {};
    std::size_t answer_tail_length_ = 0;

    bool answered_ = false;
    bool complete_ = false;
    std::uint64_t released_ = 0;
    std::uint64_t fed_ = 0;
};

}  // namespace qor
