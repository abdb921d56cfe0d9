// Finding the client's answer to the sync line in its output.
#include "client/reply_frame.h"

#include <algorithm>
#include <cstring>

namespace qor {

namespace {

char upper(char byte) { return byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 'a' + 'A') : byte; }

bool same_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != upper(b[i])) return false;
    }
    return true;
}

// Keeps the last `room` bytes of what `tail` held followed by `bytes`.
void keep_last(char* tail, std::size_t* length, std::size_t room, std::string_view bytes) {
    if (bytes.empty()) return;
    if (bytes.size() >= room) {
        std::memcpy(tail, bytes.data() + bytes.size() - room, room);
        *length = room;
        return;
    }
    const std::size_t keep = std::min(*length, room - bytes.size());
    std::memmove(tail, tail + *length - keep, keep);
    std::memcpy(tail + keep, bytes.data(), bytes.size());
    *length = keep + bytes.size();
}

// The text ends with a line that is exactly the prompt (a line feed before it).
bool ends_with_prompt_line(std::string_view text, std::string_view prompt) {
    if (text.size() < prompt.size() + 1) return false;
    return text[text.size() - prompt.size() - 1] == '\n' && same_letters(text.substr(text.size() - prompt.size()), prompt);
}

// Whether the marker stands at `start` of the bytes `first` followed by `second`.
bool marker_at(std::string_view marker, std::string_view first, std::string_view second, std::size_t start) {
    for (std::size_t i = 0; i < marker.size(); ++i) {
        const std::size_t at = start + i;
        char byte = 0;
        if (at < first.size()) {
            byte = first[at];
        } else if (at - first.size() < second.size()) {
            byte = second[at - first.size()];
        } else {
            return false;
        }
        if (upper(byte) != marker[i]) return false;
    }
    return true;
}

// Where the marker first stands in `first` followed by `second`; npos when
// nowhere.
std::size_t find_marker(std::string_view marker, std::string_view first, std::string_view second) {
    const std::size_t total = first.size() + second.size();
    if (marker.empty() || total < marker.size()) return std::string_view::npos;
    for (std::size_t start = 0; start + marker.size() <= total; ++start) {
        const char byte = start < first.size() ? first[start] : second[start - first.size()];
        if (upper(byte) == marker[0] && marker_at(marker, first, second, start)) return start;
    }
    return std::string_view::npos;
}

}  // namespace

void reply_frame::begin(std::string_view prompt, std::string_view lead, std::string_view word, bool after_prompt,
                        bool prompt_begins_answer) {
    prompt_ = prompt.substr(0, tail_room - 1);
    marker_length_ = 0;
    kept_of_marker_ = prompt_begins_answer ? prompt_.size() : 0;
    for (std::string_view part : {prompt_begins_answer ? prompt_ : std::string_view(), lead, word}) {
        for (char byte : part) {
            if (marker_length_ < longest_marker) marker_[marker_length_++] = upper(byte);
        }
    }
    held_length_ = 0;
    already_given_ = 0;
    proper_tail_[0] = '\n';
    proper_tail_length_ = 1;
    if (after_prompt) {
        // The prompt already read may begin the answer's line: it is held as
        // if just fed, but never given out again.
        std::memcpy(held_, prompt_.data(), prompt_.size());
        held_length_ = already_given_ = prompt_.size();
        keep_last(proper_tail_, &proper_tail_length_, tail_room, prompt_);
    }
    answer_tail_length_ = 0;
    answered_ = false;
    complete_ = false;
    released_ = 0;
    fed_ = 0;
}

reply_frame::released reply_frame::feed(std::string_view bytes) {
    fed_ += bytes.size();
    if (answered_) {
        note_after_answer(bytes);
        return {};
    }
    const std::string_view marker(marker_, marker_length_);
    const std::string_view held(held_, held_length_);
    if (held_length_ > 0) std::memcpy(handed_, held_, held_length_);
    const std::string_view handed(handed_, held_length_);
    const std::size_t given = already_given_;

    // Gives out the first `count` bytes of handed + bytes, less those given
    // out before the frame began.
    auto release = [&](std::size_t count) {
        released out;
        const std::size_t from_handed = std::min(count, handed.size());
        out.held = from_handed > given ? handed.substr(given, from_handed - given) : std::string_view();
        out.fresh = count > handed.size() ? bytes.substr(0, count - handed.size()) : std::string_view();
        note_released(out.held);
        note_released(out.fresh);
        return out;
    };

    const std::size_t found = find_marker(marker, held, bytes);
    if (found != std::string_view::npos) {
        answered_ = true;
        held_length_ = 0;
        already_given_ = 0;
        // The reply proper keeps the prompt that begins the answer's line.
        const released out = release(std::max(found + kept_of_marker_, given));
        const std::size_t after = found + marker.size();
        if (after > handed.size()) {
            note_after_answer(bytes.substr(after - handed.size()));
        } else {
            note_after_answer(handed.substr(after));
            note_after_answer(bytes);
        }
        return out;
    }

    // Not found: all but the last marker-less-one bytes are the reply's.
    const std::size_t total = held.size() + bytes.size();
    const std::size_t keep = std::min(total, marker.empty() ? 0 : marker.size() - 1);
    const std::size_t count = total - keep;
    const released out = release(count);
    held_length_ = 0;
    if (keep > bytes.size()) {
        const std::size_t from_handed = keep - bytes.size();
        std::memmove(held_, handed_ + handed.size() - from_handed, from_handed);
        if (!bytes.empty()) std::memcpy(held_ + from_handed, bytes.data(), bytes.size());
    } else if (keep > 0) {
        std::memcpy(held_, bytes.data() + bytes.size() - keep, keep);
    }
    held_length_ = keep;
    // Bytes given out before the frame began that are still held.
    already_given_ = given > count ? std::min(given - count, keep) : 0;
    return out;
}

bool reply_frame::proper_ended_with_prompt() const {
    return ends_with_prompt_line(std::string_view(proper_tail_, proper_tail_length_), prompt_);
}

void reply_frame::note_released(std::string_view bytes) {
    released_ += bytes.size();
    keep_last(proper_tail_, &proper_tail_length_, tail_room, bytes);
}

void reply_frame::note_after_answer(std::string_view bytes) {
    if (bytes.empty()) return;
    keep_last(answer_tail_, &answer_tail_length_, tail_room, bytes);
    complete_ = ends_with_prompt_line(std::string_view(answer_tail_, answer_tail_length_), prompt_);
}

}  // namespace qor
