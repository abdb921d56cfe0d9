// Fuzzes the keeping and reading of the client's replies: any bytes appended
// to a fileref record's reply buffers (reply_append, in pieces the input
// chooses, perhaps several times over so that the buffers overflow), then
// every reading of a complete reply (reply_classification) and the line
// rules under them (reply_lines).
//
// The input: byte 0 how many times the reply is appended (1 + its low three
// bits), byte 1 the number of piece lengths (at most 16); then the piece
// lengths (used in turn, 0 an empty piece), then the reply. When bit 3 of
// byte 0 is set, the reply's first line is instead a remote name, and the
// client's answers that echo it are read.
//
// Checked besides crashes: the kept reply never exceeds the buffers, is NUL
// terminated and is the last bytes of what was appended; buffer_a is
// buffer_b upper-cased by the host; a denied "cd" is a refused one, a
// "mkdir" that found the name taken is a refused one, a missing-file line is
// a refusal line; the line helpers answer parts of the text they are given.
// Whatever a name (without line ends) holds, an answer that echoes it is
// read as what the client said: never a success as a refusal, nor the
// reverse.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "client/client_dialect.h"
#include "client/reply_buffer.h"
#include "client/reply_classification.h"
#include "client/reply_lines.h"
#include "frame/file_context.h"
#include "frame/fileref_record.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_pieces.h"
#include "tests/fuzz/module_code.h"

namespace {

using qor_fuzz::require;

constexpr std::size_t header_size = 2;
constexpr std::size_t most_pieces = 16;

// The smallest record and context the reply functions need: the two
// buffers of the record's size, each its own block so that ASan sees a
// byte past either.
struct reply_holder {
    std::unique_ptr<char[]> buffer_a = std::make_unique<char[]>(qor::reply_buffer_size);
    std::unique_ptr<char[]> buffer_b = std::make_unique<char[]>(qor::reply_buffer_size);
    qor::fileref_record record{};
    qor::file_context context{};

    reply_holder() {
        record.buffer_a = buffer_a.get();
        record.buffer_b = buffer_b.get();
        record.buffer_size = qor::reply_buffer_size;
        context.record = &record;
    }
};

void append(qor::file_context* context, std::string_view bytes) {
    qor::reply_append(context, bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

bool inside(std::string_view part, std::string_view text) {
    return part.empty() || (part.data() >= text.data() && part.data() + part.size() <= text.data() + text.size());
}

void check_kept(const reply_holder& held, std::string_view appended) {
    const std::int32_t length = held.context.reply_length;
    require(length >= 0 && length <= qor::longest_kept_reply && length < held.record.buffer_size,
            "the kept reply fits its buffers");
    const auto kept = static_cast<std::size_t>(length);
    require(held.buffer_a[kept] == '\0' && held.buffer_b[kept] == '\0', "the kept reply is NUL terminated");
    const std::string_view received = qor::reply_as_received(&held.context);
    const std::string_view upper = qor::reply_upper(&held.context);
    require(received.size() == kept && upper.size() == kept, "both views show the kept reply");
    require(received == appended.substr(appended.size() - std::min(appended.size(), kept)) &&
                (kept == appended.size() || kept == static_cast<std::size_t>(qor::longest_kept_reply)),
            "the kept reply is the last bytes appended, as many as the buffers hold");
    const std::uint8_t* table = qor_fuzz::bound_host().context()->session->uppercase_table;
    for (std::size_t i = 0; i < kept; ++i)
        require(upper[i] == static_cast<char>(table[static_cast<std::uint8_t>(received[i])]),
                "buffer_a is buffer_b upper-cased");
}

void check_line_rules(const qor::file_context* context) {
    const qor::client_dialect& dialect = qor::dialect_of(context);
    const std::string_view upper = qor::reply_upper(context);
    const std::string_view received = qor::reply_as_received(context);
    qor::for_each_line(upper, [&dialect](std::string_view line) {
        require(line.find('\n') == std::string_view::npos, "a line holds no line feed");
        require(!qor::is_missing_line(dialect, line) || qor::is_refusal_line(dialect, line),
                "a missing-file line is a refusal line");
        qor::is_prompt_line(line, dialect.upper_prompt);
        qor::is_transfer_line(dialect, line);
        return false;
    });
    const std::string_view unfinished = qor::unfinished_line(upper);
    require(inside(unfinished, upper) && unfinished.find('\n') == std::string_view::npos,
            "the unfinished line is the text's last line");
    const std::string_view spoken = qor::last_spoken_line(upper);
    require(inside(spoken, upper) && spoken.find('\n') == std::string_view::npos,
            "the last spoken line is a line of the text");
    const std::string_view prompt = dialect.upper_prompt;
    require(!qor::ends_with_prompt(upper, prompt) || unfinished.find(prompt) != std::string_view::npos,
            "a reply that ends with the prompt shows it");
    qor::is_password_prompt(unfinished);
    qor::is_question(qor::unfinished_line(received));
}

void check_classification(const qor::file_context* context) {
    qor::download_refused(context);
    qor::upload_refused(context);
    qor::listing_refused(context);
    const bool cd_refused = qor::directory_change_refused(context);
    require(!qor::directory_change_denied(context) || cd_refused, "a cd the account may not make is refused");
    const bool mkdir_refused = qor::mkdir_refused(context);
    require(!qor::mkdir_found_existing(context) || mkdir_refused, "a mkdir that found the name taken is refused");
}

// The client's answers around one remote name: what precedes and follows
// the name on the answer's line, the reading, and what it must say.
struct echo_case {
    std::string_view before;
    std::string_view after;
    bool (*reading)(const qor::file_context*);
    bool refused;
};

constexpr echo_case echo_cases[] = {
    {"remote:/home/u/", " => local:/tmp/qortemp-1/temp000001", qor::download_refused, false},
    {"local:/tmp/qortemp-1/temp000001 => remote:/home/u/", "", qor::upload_refused, false},
    {"Remote directory is now /home/u/", "", qor::directory_change_refused, false},
    {"mkdir /home/u/", ": OK", qor::mkdir_refused, false},
    {"mkdir /home/u/", ": OK", qor::mkdir_found_existing, false},
    {"-rw-r--r--    1 u        g               5 Dec 16 01:12 ", "", qor::listing_refused, false},
    {"/home/u/", ": open for read: no such file or directory", qor::download_refused, true},
    {"/home/u/", ": open for write: permission denied", qor::upload_refused, true},
    {"Directory /home/u/", ": no such file or directory", qor::directory_change_refused, true},
    {"Directory /home/u/", ": permission denied", qor::directory_change_denied, true},
    {"mkdir /home/u/", ": failure", qor::mkdir_found_existing, true},
    {"Unable to open ", ": no such file or directory", qor::listing_refused, true},
};

void check_echoed_name(qor::file_context* context, std::string_view name) {
    for (const echo_case& c : echo_cases) {
        qor::reply_reset(context);
        for (std::string_view part : {c.before, name, c.after, std::string_view("\r\npsftp> ")}) append(context, part);
        require(qor::ends_with_prompt(qor::reply_upper(context), qor::dialect_of(context).upper_prompt),
                "an answer ends with the prompt");
        require(c.reading(context) == c.refused, "an answer that echoes a name is read as the client meant it");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static reply_holder* held = [] {
        qor_fuzz::bound_host();
        return new reply_holder();
    }();
    if (size < header_size) return 0;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t times = 1 + (data[0] & 0x7);
    const std::size_t piece_count = data[1] % (most_pieces + 1);
    input.remove_prefix(header_size);
    const std::string_view pieces = input.substr(0, piece_count);
    input.remove_prefix(pieces.size());

    if ((data[0] & 0x8) != 0) {
        check_echoed_name(&held->context, input.substr(0, input.find_first_of("\r\n")));
        qor_fuzz::bound_host().clear_messages();
        return 0;
    }
    qor::reply_reset(&held->context);
    std::string appended;
    for (std::size_t round = 0; round < times; ++round) {
        qor_fuzz::in_pieces(input, pieces, [](std::string_view piece) { append(&held->context, piece); });
        appended += input;
    }
    check_kept(*held, appended);
    check_line_rules(&held->context);
    check_classification(&held->context);
    // The refusals shown to the user went into the host's log.
    qor_fuzz::bound_host().clear_messages();
    return 0;
}
