// The host's messages: catalog set 566 in our own words, the log, the
// pending arguments of the status returned next, and the "ERROR: ..." lines
// the host prints for a failed call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/host_contract.h"
#include "host/host.h"

namespace qor_host {

class message_catalog {
public:
    explicit message_catalog(const host_settings& settings);

    // host_set_message_args: copies of the raw argument bytes.
    void set_args(std::int32_t count, const qor::message_arg* args);
    const std::vector<std::string>& args() const { return args_; }
    void clear_args() { args_.clear(); }

    // Text of catalog message `number` of set 566 with its arguments filled
    // in ("%1", "%2"; an integer argument is 4 raw bytes), without prefix.
    std::string text(std::int32_t set, std::int32_t number, const std::vector<std::string>& args) const;
    // "NOTE:", "WARNING:" or "ERROR:" for a catalog number.
    static const char* prefix(std::int32_t number);

    void catalog_message(std::int32_t set, std::int32_t number, std::int32_t count, const qor::message_arg* args);
    // Formats into the caller's buffer, cut at capacity - 1 bytes and
    // NUL-terminated; returns the length written (the NUL not counted).
    std::int32_t catalog_text(char* buffer, std::int32_t capacity, std::int32_t set, std::int32_t number,
                              std::int32_t count, const qor::message_arg* args) const;
    // Each "%s" of the format takes the next argument; "%s" beyond the last
    // argument stays empty. No other directive is interpreted.
    void log_text(const char* format, std::int32_t count, const qor::message_arg* args);

    // The line for a slot's status with the pending arguments; recorded and
    // printed. Empty for status 0.
    std::string report_status(status_code status, std::string_view fileref);

    const std::vector<reported_message>& messages() const { return messages_; }
    void clear_messages() { messages_.clear(); }
    // Every catalog number the module named so far, written at once or
    // formatted to go with a status, in order: what a failure was about,
    // whatever the words of the client.
    const std::vector<std::int32_t>& numbers_named() const { return numbers_named_; }
    void forget_numbers() { numbers_named_.clear(); }

    // A statement of the front end begins: the client's output held back is
    // printed, and no reason has been shown for it yet.
    void begin_statement();
    // Prints the client's output held back for its line to end (DEBUG).
    void end_client_output();
    // Once `interrupted` answers true, lines are kept but not printed, except
    // the one that names a partial upload left on the server: the user asked
    // to stop, and the failures that follow from it say nothing new.
    void set_interrupted(std::function<bool()> interrupted) { interrupted_ = std::move(interrupted); }

private:
    // Keeps and prints a line; `shown`: already masked and escaped.
    void record(reported_message message, bool shown = false);
    // What is printed of a line kept: the client's output in whole lines;
    // the generic login lines only when nothing more telling was said.
    void print(const reported_message& message);
    void print_client_output(const std::string& output);
    bool adds_nothing(const reported_message& message) const;
    void emit(const std::string& line) const;
    static std::vector<std::string> copy_args(std::int32_t count, const qor::message_arg* args);

    const host_settings& settings_;
    std::vector<std::string> args_;
    std::vector<reported_message> messages_;
    std::string client_line_;     // the client's output after its last line end, not yet printed
    bool reason_shown_ = false;  // an ERROR line was printed in this statement
    std::function<bool()> interrupted_;
    mutable std::vector<std::int32_t> numbers_named_;
};

}  // namespace qor_host
