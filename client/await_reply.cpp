// Awaiting, keeping and classifying one reply of the client.
#include "client/await_reply.h"

#include <algorithm>
#include <cstring>

#include "client/client_dialect.h"
#include "client/client_output.h"
#include "client/launch_client.h"
#include "client/listing_line.h"
#include "client/reply_buffer.h"
#include "client/reply_frame.h"
#include "client/reply_lines.h"
#include "client/secret_mask.h"
#include "client/sync_line.h"
#include "frame/fileref_record.h"
#include "frame/host_services.h"
#include "frame/catalog_numbers.h"

namespace qor {

namespace {

std::string_view host_of(const file_context* context) {
    return {context->host_name, strnlen(context->host_name, sizeof context->host_name)};
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The port given with -P in OPTIONS or OPTIONSX; empty for the usual 22.
std::string_view port_of(const file_context* context) {
    const std::string_view texts[] = {
        {context->options_text, static_cast<std::size_t>(context->options_text != nullptr ? context->options_length : 0)},
        {context->optionsx_text,
         static_cast<std::size_t>(context->optionsx_text != nullptr ? context->optionsx_length : 0)}};
    std::string_view port;
    for (std::string_view text : texts) {
        for (std::size_t at = text.find("-P "); at != std::string_view::npos; at = text.find("-P ", at + 3)) {
            if (at > 0 && text[at - 1] != ' ' && text[at - 1] != '\t') continue;
            std::size_t start = at + 3;
            while (start < text.size() && text[start] == ' ') ++start;
            std::size_t end = start;
            while (end < text.size() && is_digit(text[end])) ++end;
            if (end > start && (end == text.size() || text[end] == ' ' || text[end] == '\t'))
                port = text.substr(start, end - start);
        }
    }
    return port == "22" ? std::string_view() : port;
}

// The known_hosts file OPTIONS or OPTIONSX name with -o
// UserKnownHostsFile=PATH, where advice must send the user; ~/.ssh/known_hosts
// when none does. ssh keeps the first value it is given for a keyword. A
// quoted value (several files) is not taken apart: the usual file is named.
std::string_view known_hosts_file_of(const file_context* context) {
    constexpr std::string_view usual = "~/.ssh/known_hosts";
    constexpr std::string_view keyword = "USERKNOWNHOSTSFILE";
    const std::string_view texts[] = {
        {context->options_text, static_cast<std::size_t>(context->options_text != nullptr ? context->options_length : 0)},
        {context->optionsx_text,
         static_cast<std::size_t>(context->optionsx_text != nullptr ? context->optionsx_length : 0)}};
    for (std::string_view text : texts) {
        for (std::size_t at = 0; at + keyword.size() <= text.size(); ++at) {
            std::size_t i = 0;
            while (i < keyword.size() && upper_ascii(text[at + i]) == keyword[i]) ++i;
            if (i < keyword.size()) continue;
            // Only as the value of -o: "-o KEYWORD" or "-oKEYWORD".
            std::size_t before = at;
            while (before > 0 && text[before - 1] == ' ') --before;
            if (before < 2 || text[before - 2] != '-' || text[before - 1] != 'o') continue;
            std::size_t start = at + keyword.size();
            while (start < text.size() && text[start] == ' ') ++start;
            if (start < text.size() && text[start] == '=') ++start;
            while (start < text.size() && text[start] == ' ') ++start;
            std::size_t end = start;
            while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
            if (end == start || text[start] == '"' || text[start] == '\'') return usual;
            return text.substr(start, end - start);
        }
    }
    return usual;
}

// How known_hosts names the server: [HOST]:PORT for another port than 22.
std::string_view known_hosts_name(const file_context* context, char* buffer, std::size_t size) {
    const std::string_view host_name = host_of(context);
    const std::string_view port = port_of(context);
    if (port.empty() || host_name.size() + port.size() + 3 > size) return host_name;
    std::size_t length = 0;
    buffer[length++] = '[';
    std::memcpy(buffer + length, host_name.data(), host_name.size());
    length += host_name.size();
    buffer[length++] = ']';
    buffer[length++] = ':';
    std::memcpy(buffer + length, port.data(), port.size());
    length += port.size();
    return {buffer, length};
}

void report_host_key(const file_context* context, const client_dialect& dialect) {
    std::string_view host_name = host_of(context);
    log_line("ERROR: Host %s is not known and must be validated to be added to the cache.", {text_arg(host_name)});
    log_line("%s", {text_arg(dialect.login.host_key_advice)});
    if (!dialect.login.host_key_option_advice.empty()) {
        log_line("%s", {text_arg(dialect.login.host_key_option_advice)});
        return;
    }
    // ssh-keyscan takes the port apart from the host: -p PORT HOST.
    const std::string_view port = port_of(context);
    char target[host_field_size + 32];
    std::size_t length = 0;
    if (!port.empty() && port.size() + host_name.size() + 4 <= sizeof target) {
        std::memcpy(target, "-p ", 3);
        length = 3;
        std::memcpy(target + length, port.data(), port.size());
        length += port.size();
        target[length++] = ' ';
    }
    const std::size_t host_length = std::min(host_name.size(), sizeof target - length);
    std::memcpy(target + length, host_name.data(), host_length);
    length += host_length;
    log_line("ERROR: Or fetch it with ssh-keyscan %s >> %s on a network path you trust, and compare its fingerprint "
             "with the server's.",
             {text_arg(std::string_view(target, length)), text_arg(known_hosts_file_of(context))});
}

// The server's key is not the one trusted for it: someone may stand between
// the client and the server, or the server's key was replaced.
void report_changed_host_key(const file_context* context) {
    char name[host_field_size + 16];
    const std::string_view file = known_hosts_file_of(context);
    // ssh-keygen -R works on ~/.ssh/known_hosts unless -f names another.
    const bool usual = file == "~/.ssh/known_hosts";
    log_line("ERROR: The host key of %s is not the one known for it: the connection may be intercepted, or the "
             "server's key was replaced. Ask the server's administrator for its key's fingerprint; once it is "
             "confirmed, replace the old key in known_hosts outside QOR (ssh-keygen -R '%s'%s%s removes it).",
             {text_arg(host_of(context)), text_arg(known_hosts_name(context, name, sizeof name)),
              text_arg(usual ? std::string_view("") : std::string_view(" -f ")),
              text_arg(usual ? std::string_view("") : file)});
}

bool holds_any(std::string_view upper, text_list texts) {
    for (std::string_view text : texts) {
        if (contains(upper, text)) return true;
    }
    return false;
}

// A batch run stops at its first failing command; psftp prints the
// command's error line, or a "Fatal:" line of its own. Lines that echo names
// (a transfer's start, a listing of a file called "x: no such file or
// directory") are no error lines.
bool batch_failed_by_text(const client_dialect& dialect, std::string_view upper) {
    return for_each_line(upper, [&](std::string_view line) {
        if (starts_with(line, "FATAL:") || starts_with(line, "FATAL ERROR:")) return true;
        return !is_transfer_line(dialect, line) && !is_long_listing_line(line, dialect.unknown_links) &&
               is_missing_line(dialect, line);
    });
}

status_code report_batch_failure(const file_context* context) {
    const option_set* assigned = context->assign_options;
    if (assigned == nullptr || assigned->batch_file == nullptr || assigned->batch_file_length <= 0) {
        return reply_error_reported;
    }
    std::string_view batch_file(assigned->batch_file, assigned->batch_file_length);
    if (contains(reply_as_received(context), batch_file)) {
        catalog_message(catalog::batch_file_failed, {text_arg(batch_file)});
    } else {
        catalog_message(catalog::batch_failed);
    }
    return reply_error_reported;
}

// Looks at the reply so far. True when it decides the reply: *verdict then
// holds the result.
bool judge_progress(file_context* context, reply_stage stage, bool batch, status_code* verdict) {
    std::string_view upper = reply_upper(context);
    const client_dialect& dialect = dialect_of(context);
    if (stage == reply_stage::login) {
        // Before the first prompt nothing echoes a remote name, so these
        // texts can only be the client's own.
        if (holds_any(upper, dialect.login.host_key_unknown)) {
            if (context->extra_session == 0) report_host_key(context, dialect);
            *verdict = reply_error_reported;
            return true;
        }
        if (holds_any(upper, dialect.login.host_key_changed)) {
            if (context->extra_session == 0) report_changed_host_key(context);
            *verdict = reply_error_reported;
            return true;
        }
        if (holds_any(upper, dialect.login.unknown_host)) {
            if (context->extra_session == 0) catalog_message(catalog::unknown_host, {text_arg(host_of(context))});
            *verdict = reply_error_reported;
            return true;
        }
    }
    if (batch && batch_failed_by_text(dialect, upper)) {
        *verdict = report_batch_failure(context);
        return true;
    }
    return false;
}

// Where the reply ends: at the client's answer to the sync line sent after
// the command (or, for the login, after what looks like its first prompt).
// Everything is kept in the record's buffers as it arrives; the answer is
// taken off once it is complete.
class reply_end {
public:
    explicit reply_end(file_context* context) : context_(context) {
        if (context->sync_pending != 0) start(false);
    }
    bool framing() const { return framing_; }
    void take(std::string_view bytes) {
        appended_ += bytes.size();
        if (framing_) frame_.feed(bytes);
    }
    bool complete() const { return framing_ && frame_.complete(); }
    // The reply is over: the answer to the sync line leaves the kept reply.
    void finish() {
        reply_drop_end(context_, static_cast<std::int64_t>(appended_ - (before_frame_ + frame_.released_count())));
        end_framed_reply(context_);
    }
    // The output so far ends with what looks like the prompt, and no sync
    // line was sent with the command (the login): sends one now.
    status_code sync_after_prompt() {
        const status_code sent = send_sync_line(context_);
        if (sent == status::success) start(true);
        return sent;
    }

private:
    void start(bool after_prompt) {
        const client_dialect& dialect = dialect_of(context_);
        frame_.begin(dialect.upper_prompt, dialect.sync_lead,
                     std::string_view(context_->sync_word, static_cast<std::size_t>(context_->sync_word_length)),
                     after_prompt, dialect.echoes_typeahead);
        before_frame_ = appended_;
        framing_ = true;
    }

    file_context* context_;
    reply_frame frame_;
    bool framing_ = false;
    std::uint64_t appended_ = 0;
    std::uint64_t before_frame_ = 0;
};

// The client is silent and still runs. True when that decides the reply.
bool judge_silence(file_context* context, reply_stage stage, bool batch, status_code* verdict) {
    std::string_view upper = reply_upper(context);
    std::string_view unfinished = unfinished_line(upper);
    if (is_password_prompt(unfinished)) {
        if (context->extra_session == 0) catalog_message(catalog::password_requested);
        *verdict = reply_error_reported;
        return true;
    }
    if (batch && ends_with_prompt(upper, dialect_of(context).upper_prompt)) {
        // Not running a batch after all: the client waits at its prompt.
        context->reply_complete = 1;
        *verdict = status::success;
        return true;
    }
    if (stage == reply_stage::login && !ends_with_prompt(upper, dialect_of(context).upper_prompt) && is_question(unfinished)) {
        std::string_view asked = unfinished_line(reply_as_received(context));
        char shown[512];
        std::int32_t length = mask_secrets(context, asked.substr(0, 256), shown, sizeof shown);
        if (context->extra_session == 0) {
            log_line("ERROR: The SFTP client waits for an answer that QOR cannot give: %s", {text_arg(shown, length)});
        }
        *verdict = reply_error_reported;
        return true;
    }
    return false;
}

status_code judge_end(file_context* context, reply_stage stage, bool batch, bool* batch_ended) {
    if (!batch) {
        if (context->extra_session == 0) {
            if (stage == reply_stage::login) {
                report_login_ended(context, reply_as_received(context));
            } else {
                report_client_ended(context, reply_as_received(context));
            }
        }
        return status::output_ended;
    }
    std::int32_t exit_status = client_exit_status(context);
    if (exit_status != 0 && exit_status != -1) return report_batch_failure(context);
    context->reply_complete = 1;
    if (batch_ended != nullptr) *batch_ended = true;
    return status::success;
}

// Reads one reply (see await_reply) without judging what an unfinished one
// means for the session.
status_code read_reply(file_context* context, reply_stage stage, bool* batch_ended) {
    if (batch_ended != nullptr) *batch_ended = false;
    context->reply_complete = 0;
    reply_reset(context);
    const bool batch = (context->option_flags & option_batch) != 0;
    const bool debug = (context->option_flags & option_debug) != 0;
    bool started = false;
    reply_end end(context);
    bool working = false;              // the client showed life while it said nothing
    std::int64_t working_silence = 0;  // how long a login has said nothing while working
    char chunk[output_chunk_size];
    // Every pass either consumes output or waits; only a client that keeps
    // running silently in the middle of a reply keeps it going, which is how
    // a long transfer looks.
    for (;;) {
        std::int32_t count = 0;
        status_code failure = status::success;
        output_event event = listen_to_client(context, chunk, output_chunk_size, started || working, &count, &failure);
        status_code verdict = status::success;
        switch (event) {
            case output_event::data:
                started = true;
                if (debug) echo_output(context, std::string_view(chunk, count));
                reply_append(context, chunk, count);
                end.take(std::string_view(chunk, static_cast<std::size_t>(count)));
                if (judge_progress(context, stage, batch, &verdict)) return verdict;
                if (end.complete()) {
                    end.finish();
                    return status::success;
                }
                if (!batch && !end.framing() && ends_with_prompt(reply_upper(context), dialect_of(context).upper_prompt)) {
                    // A login without a sync line of its own (its client's
                    // terminal would echo one typed ahead) ends at what looks
                    // like its prompt; the first command's sync line then
                    // frames whatever of the login followed.
                    if (dialect_of(context).echoes_typeahead) {
                        context->reply_complete = 1;
                        return status::success;
                    }
                    const status_code sent = end.sync_after_prompt();
                    if (sent != status::success) return sent;
                }
                break;
            case output_event::working:
                // A client that works is not cut for silence (ssh logging in on a
                // busy machine); a login only up to its own limit.
                if (!started) {
                    working_silence += silent_cycle_milliseconds(context, working);
                    working = true;
                    if (stage == reply_stage::login && working_silence >= login_silence_limit(context)) {
                        return status::no_output;
                    }
                    break;
                }
                [[fallthrough]];
            case output_event::silence: {
                std::int32_t exit_status = -1;
                if (!started) return status::no_output;
                if (!client_runs(context, &exit_status)) return judge_end(context, stage, batch, batch_ended);
                if (judge_silence(context, stage, batch, &verdict)) return verdict;
                break;
            }
            case output_event::ended:
                return judge_end(context, stage, batch, batch_ended);
            case output_event::failed:
                return failure;
        }
    }
}

}  // namespace

status_code await_reply(file_context* context) { return await_reply(context, reply_stage::command, nullptr); }

status_code await_reply(file_context* context, reply_stage stage, bool* batch_ended) {
    if (stage == reply_stage::login) clear_sync_word(context);  // a new client has been sent nothing yet
    const status_code result = read_reply(context, stage, batch_ended);
    // Whatever became of it, no answer to this reply's sync line is awaited
    // any more: a session out of step is ended, and the next command brings
    // a word of its own.
    if (result != status::success) clear_sync_word(context);
    const bool batch = (context->option_flags & option_batch) != 0;
    // A batch run that failed ends on its own; any other reply that did not
    // finish leaves the client out of step with the module.
    if (result != status::success && context->reply_complete == 0 && !(batch && result == reply_error_reported)) {
        end_session_out_of_step(context);
    }
    return result;
}

status_code judge_reply(status_code awaited, const char* subject, std::int32_t subject_length) {
    if (awaited == status::success) return status::success;
    if (awaited == status::no_output) return attach_catalog_text(catalog::no_answer);
    return attach_catalog_text(catalog::request_failed, text_arg(subject, subject_length));
}

}  // namespace qor
