// Settings of one use of a fileref, merged from the open-time and the
// assignment options, and the command line that starts the client.
#include "client/client_command_line.h"

#include <cstring>

#include "assign/text_helpers.h"
#include "client/client_dialect.h"
#include "assign/message_text.h"
#include "client/command_words.h"
#include "frame/fileref_record.h"
#include "frame/host_services.h"

namespace qor {

namespace {

constexpr std::int32_t default_record_length_option = 4488;
constexpr std::int32_t default_record_length = 256;

// The first option set that gives a value wins; open-time options come first.
template <class Get>
auto first_given(const option_set* open, const option_set* assigned, Get get) -> decltype(get(*open)) {
    if (open != nullptr && get(*open) != 0) return get(*open);
    if (assigned != nullptr) return get(*assigned);
    return {};
}

// Gives the length up to the first NUL, or the whole `size` when the field holds none; for
// example, "ab" followed by NULs in a 128-byte field gives 2.
std::int32_t field_length(const char* field, std::int32_t size) {
    auto* end = static_cast<const char*>(std::memchr(field, '\0', size));
    return end == nullptr ? size : static_cast<std::int32_t>(end - field);
}

// Copies a 128-byte USER or HOST field, always NUL-terminated.
void take_field(char* target, const char* open_field, const char* assigned_field, std::int32_t size) {
    const char* source = nullptr;
    // Only the first byte decides whether a field is given, and the open-time field wins. When
    // neither is given, target keeps whatever it held before.
    if (open_field != nullptr && open_field[0] != '\0') {
        source = open_field;
    } else if (assigned_field != nullptr && assigned_field[0] != '\0') {
        source = assigned_field;
    }
    if (source == nullptr) return;
    // Copies all `size` bytes of the field, not just the text, so both sources must be at least
    // `size` bytes long.
    std::memcpy(target, source, size);
    // Forces termination even when the source field is full, so a 128-byte name keeps only 127
    // bytes.
    target[size - 1] = '\0';
}

// A private copy of OPTIONS or OPTIONSX; false when there is no memory.
bool take_copy(file_context* context, const char* open_text, std::int32_t open_length, const char* assigned_text,
               std::int32_t assigned_length, char** copy, std::int32_t* copy_length) {
    // The open-time text wins only when it is non-null and has a positive length; otherwise the
    // assignment's text and length are taken together.
    const char* source = open_length > 0 && open_text != nullptr ? open_text : assigned_text;
    std::int32_t length = open_length > 0 && open_text != nullptr ? open_length : assigned_length;
    // Having nothing to copy counts as success and leaves `*copy` and `*copy_length` as they were.
    if (source == nullptr || length <= 0) return true;
    char* block = text_alloc(context->allocator, length);
    if (block == nullptr) return false;
    std::memcpy(block, source, length);
    *copy = block;
    *copy_length = length;
    return true;
}

std::int32_t resolve_record_length(const file_context* context, const option_set* open, const option_set* assigned) {
    std::int32_t given = first_given(open, assigned, [](const option_set& o) { return o.lrecl; });
    if (given != 0) return given;
    std::int32_t value = default_record_length;
    std::uint32_t type_word = 0;
    // The host call's own status is not checked: `value` stays 256 when the call does not write
    // it.
    host().host_get_option_value(default_record_length_option, &value, &type_word, session());
    // With fixed format, a top byte of 1 in the type word returns 256 whatever value the host
    // gave.
    if ((context->record_format & recfm_fixed) != 0 && (type_word >> 24) == 1) return default_record_length;
    return value;
}

// The option set whose BATCHFILE is in force: the open's, else the assignment's.
const option_set* batch_file_of(const option_set* open, const option_set* assigned) {
    // The open-time set is tried first, so a BATCHFILE given at open hides the assignment's.
    for (const option_set* options : {open, assigned}) {
        if (options != nullptr && options->batch_file != nullptr && options->batch_file_length > 0) return options;
    }
    return nullptr;
}

// Whether the client this command line starts runs a batch file: the batch
// bit follows the command line, whichever option set gave which part.
bool runs_batch(const file_context* context, const option_set* open, const option_set* assigned) {
    // These searches read the copies already stored in `context`, so take_copy has to run before
    // this. Only "-b" followed by a blank is found.
    if (batch_file_of(open, assigned) != nullptr) return true;
    return find_text(context->options_text, context->options_length, "-b ", 3) >= 0 ||
           find_text(context->optionsx_text, context->optionsx_length, "-b ", 3) >= 0;
}

constexpr std::size_t longest_refused_option = 64;

// An option of the user's that the client must never be given: psftp's -pw
// put a password on the command line, where OpenSSH's sftp has no such
// option. Refused with a message naming it and what to use instead.
status_code refuse_foreign_options(const file_context* context, const client_dialect& dialect) {
    // Holds the first refused option found. OPTIONS is searched before OPTIONSX, and a later match
    // does not replace an earlier one.
    std::string_view refused;
    const auto look = [&](const char* text, std::int32_t length) {
        if (text == nullptr || length <= 0) return;
        const std::string_view line(text, static_cast<std::size_t>(length));
        for_each_command_word<longest_refused_option>(line, [&](std::string_view word) {
            for (std::string_view option : dialect.refused_options) {
                if (refused.empty() && word == option) refused = option;
            }
        });
    };
    look(context->options_text, context->options_length);
    look(context->optionsx_text, context->optionsx_length);
    if (refused.empty()) return status::success;
    message_text text;
    // The option ends the sentence's first part: a word after "-pw" would be
    // masked as its value wherever the message is shown.
    text.add("OPTIONS or OPTIONSX holds the option ").add_name(refused).add(dialect.refused_advice);
    set_message_args({text_arg(text.view())});
    return status::failed;
}

status_code compose(file_context* context) {
    const option_set* assigned = context->assign_options;
    const fileref_record* record = context->record;
    const client_dialect& dialect = dialect_of(record);
    // The refusal runs before anything is written, so a refused option leaves command_buffer
    // untouched.
    if (const status_code refused = refuse_foreign_options(context, dialect); refused != status::success) {
        return refused;
    }
    text_piece program{record != nullptr ? record->client_program : nullptr,
                       record != nullptr ? record->client_program_length : 0};
    text_piece options{context->options_text, context->options_length};
    text_piece optionsx{context->optionsx_text, context->optionsx_length};
    text_piece user{context->user_name, field_length(context->user_name, user_field_size)};
    text_piece host_name{context->host_name, field_length(context->host_name, host_field_size)};
    const option_set* batch_source = batch_file_of(context->open_options, assigned);
    bool batch = batch_source != nullptr;
    text_piece batch_file{batch ? batch_source->batch_file : nullptr, batch ? batch_source->batch_file_length : 0};
    bool with_user = user.length > 0;

    const text_piece blank{" ", 1};
    text_piece pieces[16];  // the longest form has 15
    int count = 0;
    // Both blanks are always written, so empty OPTIONS and OPTIONSX give three blanks in a row
    // before the host; for example, "psftp" then three blanks then "host".
    for (text_piece piece : {program, blank, options, blank, optionsx}) pieces[count++] = piece;
    // The module's own options go after the user's: for OpenSSH's -o the
    // first setting of a keyword wins, so a user's own choice stands.
    if (!dialect.fixed_options.empty()) {
        pieces[count++] = text_piece{dialect.fixed_options.data(), static_cast<std::int32_t>(dialect.fixed_options.size())};
    }
    if (batch) {
        // The batch file is wrapped in double quotes as given; its text is not quoted any further.
        for (text_piece piece : {text_piece{" -b ", 4}, text_piece{"\"", 1}, batch_file, text_piece{"\"", 1}}) {
            pieces[count++] = piece;
        }
    }
    if (!dialect.end_of_options.empty()) {
        pieces[count++] = text_piece{dialect.end_of_options.data(), static_cast<std::int32_t>(dialect.end_of_options.size())};
    }
    pieces[count++] = blank;
    if (with_user) {
        pieces[count++] = user;
        pieces[count++] = text_piece{"@", 1};
    }
    pieces[count++] = host_name;

    std::int64_t total = 0;
    for (int i = 0; i < count; ++i) {
        // A null text or negative length becomes an empty piece, so the sum and the copy below
        // skip it.
        if (pieces[i].text == nullptr || pieces[i].length < 0) pieces[i] = text_piece{"", 0};
        total += pieces[i].length;
    }
    // Cutting the line would start the client with other arguments than the
    // user gave; refuse it instead.
    if (total + 1 > command_buffer_size) {
        message_text text;
        text.add("The SFTP client's command line would be ")
            .add(total)
            .add(" bytes long; at most ")
            .add(std::int64_t{command_buffer_size - 1})
            .add(" fit. Shorten the OPTIONS, OPTIONSX, PATH or BATCHFILE value.");
        set_message_args({text_arg(text.view())});
        return status::failed;
    }
    std::int32_t written = 0;
    for (int i = 0; i < count; ++i) {
        // Fits because total was checked against command_buffer_size just above.
        std::memcpy(context->command_buffer + written, pieces[i].text, pieces[i].length);
        written += pieces[i].length;
    }
    context->command_buffer[written] = '\0';
    context->command_length = written + 1;
    return status::success;
}

}  // namespace

// Reads only what build_client_command_line stored in `context`, including open_options. The
// refusal check runs again on each call.
status_code compose_client_command_line(file_context* context) { return compose(context); }

status_code build_client_command_line(file_context* context, option_set* open) {
    const option_set* assigned = context->assign_options;

    // nbyte comes from the open-time set alone; without one, the context's earlier value stays.
    if (open != nullptr) context->nbyte = open->nbyte;

    std::int32_t wait = first_given(open, assigned, [](const option_set& o) { return o.wait_milliseconds; });
    // A zero wait keeps the wait already in the context.
    if (wait != 0) context->wait_milliseconds = wait;
    const std::int32_t parallel =
        first_given(open, assigned, [](const option_set& o) { return o.parallel_plus_one; });
    // The option set stores the count plus one, so 0 can mean not given: a stored 1 gives 0
    // parallel sessions, a stored 0 gives the default.
    context->parallel_sessions = parallel != 0 ? parallel - 1 : default_parallel_sessions;

    std::uint32_t format = first_given(open, assigned, [](const option_set& o) { return o.record_format; });
    // A format already in the context stays when neither set gives one. Variable format is chosen
    // only when the context has none.
    if (format != 0) {
        context->record_format = format;
    } else if (context->record_format == 0) {
        context->record_format = recfm_variable;
    }
    // Has to follow the format step: resolve_record_length tests context->record_format for fixed
    // format.
    std::int32_t length = resolve_record_length(context, open, assigned);
    context->lrecl = length;
    context->lrecl_result = length;
    context->lrecl_inner = length;

    take_field(context->user_name, open != nullptr ? open->user : nullptr,
               assigned != nullptr ? assigned->user : nullptr, user_field_size);
    take_field(context->host_name, open != nullptr ? open->host : nullptr,
               assigned != nullptr ? assigned->host : nullptr, host_field_size);

    // Both copies are tried in turn; a failure of the second leaves the first copy in the context.
    if (!take_copy(context, open != nullptr ? open->options_text : nullptr, open != nullptr ? open->options_length : 0,
                   assigned != nullptr ? assigned->options_text : nullptr,
                   assigned != nullptr ? assigned->options_length : 0, &context->options_text,
                   &context->options_length) ||
        !take_copy(context, open != nullptr ? open->optionsx_text : nullptr,
                   open != nullptr ? open->optionsx_length : 0, assigned != nullptr ? assigned->optionsx_text : nullptr,
                   assigned != nullptr ? assigned->optionsx_length : 0, &context->optionsx_text,
                   &context->optionsx_length)) {
        return status::no_memory;
    }

    // The first set with nonzero flags replaces the other's flags whole; the two sets' bits are
    // not merged.
    context->option_flags = first_given(open, assigned, [](const option_set& o) { return o.flags; });
    // The batch bit is recomputed from the command line on every build, so it overrides whatever
    // the chosen flags said.
    if (runs_batch(context, open, assigned)) {
        context->option_flags |= option_batch;
    } else {
        context->option_flags &= ~static_cast<std::uint32_t>(option_batch);
    }

    const char* lsfile = nullptr;
    if (open != nullptr && open->lsfile[0] != '\0') {
        lsfile = open->lsfile;
    } else if (assigned != nullptr && assigned->lsfile[0] != '\0') {
        lsfile = assigned->lsfile;
    }
    if (lsfile != nullptr) {
        // Stores a pointer into the option set's field, not a copy of the text.
        context->lsfile_text = lsfile;
        context->lsfile_length = field_length(lsfile, lsfile_field_size);
    }

    std::uint32_t encoding = first_given(open, assigned, [](const option_set& o) { return o.encoding; });
    if (encoding != 0) {
        context->encoding_id = static_cast<std::int32_t>(encoding);
        // The encoding flag is only set here, never cleared, so an earlier encoding flag survives
        // a build without one.
        context->open_flags |= open_encoding;
    }

    // Unlike the other settings, a byte_mode of 0 in either set wins; for example, open 1 with
    // assigned 0 gives byte_mode 0.
    bool nonbyte = (open != nullptr && open->byte_mode == 0) || (assigned != nullptr && assigned->byte_mode == 0);
    context->byte_mode = nonbyte ? 0 : 1;

    // Kept so that compose, now and in later calls to compose_client_command_line, finds the
    // open-time BATCHFILE through batch_file_of.
    context->open_options = open;
    context->open_option_flags2 = open != nullptr ? open->call_flags : 0;

    // Composed last, so that the user, host and options resolved above are in the context first.
    return compose(context);
}

}  // namespace qor
