/*
 * Resolves the two fixed 8-byte anchor names to instance records: the main-scope name gives the
 * override if set, else the latest main, and the session-scope name gives a second instance made
 * once through the instance maker and then kept. find, find_alt and create each bump their own
 * counter and then share the same lookup or session-scope path, while existing answers without
 * counting or creating anything. The table also hands out numbered default fileref names and
 * uppercases text.
 */
#include "host/anchor_table.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace qor_host {

anchor_table::anchor_table(const host_settings& settings, instance_maker make_instance)
    : settings_(settings), make_instance_(std::move(make_instance)) {}

void anchor_table::set_main(qor::instance_record* instance) {
    if (instance != nullptr) mains_.push_back(instance);
}

qor::instance_record* anchor_table::main() const {
    if (override_ != nullptr) return override_;
    return mains_.empty() ? nullptr : mains_.back();
}
qor::instance_record* anchor_table::other_scope() const { return other_; }

std::vector<qor::instance_record*> anchor_table::all() const {
    // Reversed so the newest main comes first, matching what main() returns when no override is
    // set.
    std::vector<qor::instance_record*> result(mains_.rbegin(), mains_.rend());
    if (other_ != nullptr) result.push_back(other_);
    return result;
}

status_code anchor_table::session_scope(qor::instance_record** anchor) {
    if (other_ == nullptr) {
        qor::instance_record* made = nullptr;
        const status_code status = make_instance_(&made);
        // On failure or a null result other_ stays null, so the next call tries to make the
        // session scope again.
        if (status != 0) return status;
        if (made == nullptr) return host_status::not_loaded;
        other_ = made;
    }
    *anchor = other_;
    return 0;
}

status_code anchor_table::lookup(const char name[8], qor::instance_record** anchor) {
    if (name == nullptr || anchor == nullptr) return host_status::anchor_unknown;
    if (std::memcmp(name, main_scope_anchor, 8) == 0) {
        if (main() == nullptr) return host_status::not_loaded;
        *anchor = main();
        return 0;
    }
    if (std::memcmp(name, session_scope_anchor, 8) == 0) return session_scope(anchor);
    return host_status::anchor_unknown;
}

qor::instance_record* anchor_table::existing(const char name[8]) const {
    if (name == nullptr) return nullptr;
    if (std::memcmp(name, main_scope_anchor, 8) == 0) return main();
    if (std::memcmp(name, session_scope_anchor, 8) == 0) return other_;
    return nullptr;
}

status_code anchor_table::find(const char name[8], qor::instance_record** anchor) {
    ++find_calls_;
    return lookup(name, anchor);
}

status_code anchor_table::find_alt(const char name[8], qor::instance_record** anchor) {
    ++find_alt_calls_;
    return lookup(name, anchor);
}

status_code anchor_table::create(qor::instance_record** anchor) {
    ++create_calls_;
    if (anchor == nullptr) return host_status::anchor_refused;
    // In refuse mode no session scope is made, even when one already exists.
    if (settings_.create_anchor == create_anchor_mode::refuse) return host_status::anchor_refused;
    return session_scope(anchor);
}

status_code anchor_table::default_name(char name[8]) {
    char text[16];
    // The counter wraps through the modulo: call 1 gives "#LN00001", call 100000 gives "#LN00000".
    // Only the first 8 characters are copied, with no terminator.
    std::snprintf(text, sizeof text, "#LN%05d", ++names_made_ % 100000);
    std::memcpy(name, text, 8);
    return 0;
}

void anchor_table::uppercase(char* text, std::int32_t length) {
    if (text == nullptr) return;
    for (std::int32_t i = 0; i < length; ++i)
        if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
}

const std::uint8_t* anchor_table::uppercase_table() {
    // Built once, on the first call, and shared by every later caller.
    static const std::array<std::uint8_t, 256> table = [] {
        std::array<std::uint8_t, 256> t{};
        for (int i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>(i);
        for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<std::uint8_t>(c - 'a' + 'A');
        // Latin-1 small letters 0xE0-0xFE map down by 0x20, while 0xF7 and 0xFF keep their own
        // values.
        for (int c = 0xE0; c <= 0xFE; ++c)
            if (c != 0xF7) t[c] = static_cast<std::uint8_t>(c - 0x20);
        return t;
    }();
    return table.data();
}

}  // namespace qor_host
