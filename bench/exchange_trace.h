// When the module talked to its client: the host's extension kernel is the
// module's only way to the client, so wrapping the kernel's launch, write
// and read entries shows when each command went out and each piece of
// output came in. A summary splits a phase's time into the client's replies
// (from a command to the last output before the next command) and the
// module's own time between them.
//
// Header only, for the benchmark programs. One trace per process (the
// wrapped entries are plain functions).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "frame/host_contract.h"

namespace qor_bench {

class exchange_trace {
public:
    using clock = std::chrono::steady_clock;
    enum class kind { launch_begin, launched, command, output };
    struct event {
        clock::time_point at;
        kind what;
        std::int64_t bytes;
        std::string text;  // the start of a command, or of a piece of output
    };

    // What a phase spent where, in seconds.
    struct summary {
        int commands = 0;
        int launches = 0;
        int reads = 0;  // pieces of output read
        std::int64_t output_bytes = 0;
        double launch = 0;            // inside the host's launcher (fork and exec)
        double to_first_command = 0;  // phase start to the first command: launch, login, to the first prompt
        double replies = 0;           // each command to the last output before the next command
        double between = 0;           // the last output of a reply to the next command: the module's own
        double after = 0;             // the last output to the end of the phase (records, close, psftp's exit)
    };

    static exchange_trace& instance() {
        static exchange_trace trace;
        return trace;
    }

    // Wraps the kernel's entries once; the module holds the vector by
    // pointer, so it calls the wrappers from then on.
    void install(qor::extension_kernel* kernel) {
        if (installed_ || kernel == nullptr) return;
        original_ = *kernel;
        kernel->launcher_call = &traced_launch;
        kernel->process_write = &traced_write;
        kernel->process_read = &traced_read;
        installed_ = true;
        events_.reserve(longest);
    }

    void start() {
        events_.clear();
        began_ = clock::now();
    }

    const std::vector<event>& events() const { return events_; }
    clock::time_point began() const { return began_; }

    // Every event of the phase, one line each, milliseconds from its start.
    void write_events(std::FILE* out) const {
        static const char* const names[] = {"launch", "launched", "command", "output"};
        for (const event& e : events_) {
            std::string shown;
            for (const char c : e.text) {
                if (c == '\r')
                    shown += "\\r";
                else if (c == '\n')
                    shown += "\\n";
                else if (static_cast<unsigned char>(c) < 0x20)
                    shown += '.';
                else
                    shown += c;
            }
            std::fprintf(out, "%10.3f ms  %-8s %7lld  %s\n",
                         std::chrono::duration<double, std::milli>(e.at - began_).count(),
                         names[static_cast<int>(e.what)], static_cast<long long>(e.bytes), shown.c_str());
        }
    }

    summary summarize(clock::time_point ended) const {
        summary s;
        bool reply_open = false;
        clock::time_point command_at{}, last_output{}, launch_at{};
        auto seconds = [](clock::time_point from, clock::time_point to) {
            return std::chrono::duration<double>(to - from).count();
        };
        // Where the current reply ended: its last output, or the command
        // itself when nothing came.
        auto reply_end = [&] { return last_output > command_at ? last_output : command_at; };
        for (const event& e : events_) {
            switch (e.what) {
                case kind::launch_begin:
                    launch_at = e.at;
                    break;
                case kind::launched:
                    ++s.launches;
                    s.launch += seconds(launch_at, e.at);
                    break;
                case kind::output:
                    ++s.reads;
                    s.output_bytes += e.bytes;
                    last_output = e.at;
                    break;
                case kind::command:
                    if (s.commands == 0) {
                        s.to_first_command = seconds(began_, e.at);
                    } else if (reply_open) {
                        s.replies += seconds(command_at, reply_end());
                        s.between += seconds(reply_end(), e.at);
                    }
                    ++s.commands;
                    command_at = e.at;
                    reply_open = true;
                    break;
            }
        }
        if (reply_open) {
            s.replies += seconds(command_at, reply_end());
            s.after = seconds(reply_end(), ended);
        } else {
            s.after = seconds(began_, ended);
        }
        return s;
    }

private:
    static constexpr std::size_t longest = 1000000;  // events kept per phase; later ones are dropped

    // Of a longer text, its first 40 and last 20 bytes are kept.
    void note(kind what, std::int64_t bytes, const void* text = nullptr) {
        if (events_.size() >= longest) return;
        const auto at = clock::now();
        std::string kept;
        if (text != nullptr && bytes > 0) {
            const std::string_view all(static_cast<const char*>(text), static_cast<std::size_t>(bytes));
            kept = all.size() <= 60
                       ? std::string(all)
                       : std::string(all.substr(0, 40)) + " ... " + std::string(all.substr(all.size() - 20));
        }
        events_.push_back({at, what, bytes, std::move(kept)});
    }

    static qor::status_code traced_launch(qor::launcher* launcher, qor::launch_request* request, const char* method,
                                          qor::journal* journal, qor::client_process** process_out) {
        exchange_trace& t = instance();
        t.note(kind::launch_begin, 0);
        const auto status = t.original_.launcher_call(launcher, request, method, journal, process_out);
        t.note(kind::launched, 0);
        return status;
    }
    static qor::status_code traced_write(qor::client_process* process, const void* text, std::int64_t length,
                                         qor::journal* journal) {
        exchange_trace& t = instance();
        t.note(kind::command, length, text);
        return t.original_.process_write(process, text, length, journal);
    }
    static qor::status_code traced_read(qor::client_process* process, std::int32_t zero, void* buffer,
                                        std::int64_t size, std::int64_t* count, qor::journal* journal) {
        exchange_trace& t = instance();
        const auto status = t.original_.process_read(process, zero, buffer, size, count, journal);
        if (status == 0 && count != nullptr && *count > 0) t.note(kind::output, *count, buffer);
        return status;
    }

    qor::extension_kernel original_{};
    bool installed_ = false;
    std::vector<event> events_;
    clock::time_point began_ = clock::now();
};

}  // namespace qor_bench
