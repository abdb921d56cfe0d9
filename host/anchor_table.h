// Named anchors, default fileref names and case translation.
//
// The anchor "QORXBAMS" is the module's instance record of the main scope
// (the one create_instance gave at load). The session-wide scope is a second
// instance record, made through the module's create_instance the first time
// host_create_anchor (or a find under its own name) needs it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "frame/host_contract.h"
#include "host/host.h"

namespace qor_host {

class anchor_table {
public:
    using instance_maker = std::function<status_code(qor::instance_record**)>;

    anchor_table(const host_settings& settings, instance_maker make_instance);

    // The main scope's instance; earlier main instances stay in all().
    void set_main(qor::instance_record* instance);
    qor::instance_record* main() const;
    // Makes `instance` answer for "QORXBAMS" until cleared with null (the
    // host's clean-up deassigns scope by scope through it).
    void override_main(qor::instance_record* instance) { override_ = instance; }
    qor::instance_record* other_scope() const;
    std::vector<qor::instance_record*> all() const;  // main, earlier mains, other scope

    // The anchor of a name as it stands now, without counting a call or
    // making the session scope; null when there is none.
    qor::instance_record* existing(const char name[8]) const;
    status_code find(const char name[8], qor::instance_record** anchor);
    status_code find_alt(const char name[8], qor::instance_record** anchor);
    status_code create(qor::instance_record** anchor);  // per settings.create_anchor
    status_code default_name(char name[8]);             // "#LN00001", "#LN00002", ...

    std::int32_t find_calls() const { return find_calls_; }
    std::int32_t find_alt_calls() const { return find_alt_calls_; }
    std::int32_t create_calls() const { return create_calls_; }

    // ASCII letters only.
    static void uppercase(char* text, std::int32_t length);
    // ASCII letters and the Latin-1 letters 0xE0-0xFE (not 0xF7), so that the
    // session's two modes of uppercasing differ observably.
    static const std::uint8_t* uppercase_table();

private:
    status_code lookup(const char name[8], qor::instance_record** anchor);
    status_code session_scope(qor::instance_record** anchor);

    const host_settings& settings_;
    instance_maker make_instance_;
    std::vector<qor::instance_record*> mains_;
    qor::instance_record* other_ = nullptr;
    qor::instance_record* override_ = nullptr;
    std::int32_t find_calls_ = 0;
    std::int32_t find_alt_calls_ = 0;
    std::int32_t create_calls_ = 0;
    std::int32_t names_made_ = 0;
};

}  // namespace qor_host
