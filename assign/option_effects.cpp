// The effects of the assignment options on the option_set.
#include "assign/option_effects.h"

#include <cstring>

#include "assign/text_helpers.h"
#include "assign/login_names.h"
#include "assign/message_text.h"
#include "frame/host_services.h"
#include "frame/catalog_numbers.h"

namespace qor::option_effects {
namespace {

// Texts the option_set keeps come from, and go back to, its allocator.
host_allocator* kept_allocator(option_call& call) {
    // The allocator is chosen once and stored in the option_set, so later options reuse it even
    // when their call carries a different one.
    option_set* options = call.options;
    if (options->allocator == nullptr) {
        // Without an allocator of the call's, the task's; a host without a
        // session leaves none, and the copy then fails as memory would.
        const host_session* current = session();
        options->allocator = call.allocator != nullptr ? call.allocator
                             : current != nullptr     ? current->task_allocator
                                                      : nullptr;
    }
    return options->allocator;
}

// A value as the option means it. A quoted string loses its quotes (in a
// copy of its own); any other token is taken exactly as the user typed it,
// since stripping its first and last bytes would corrupt it.
struct option_value {
    // Owned until keep_value takes it over or drop_value frees it.
    char* copy = nullptr;  // owned: the unquoted text of a quoted string
    // Points at the owned copy or at the token's text; never freed through this field.
    const char* text = nullptr;
    std::int32_t length = 0;
};

// Quoted values are copied whole and unquoted in place; the copy's buffer keeps the quoted size
// while the length shrinks to what unquote_text returns. Other values point at the typed text when
// the source has one, otherwise at the token's text.
effect_result read_value(option_call& call, option_value& value) {
    const option_token& token = *call.value;
    if (token.kind == token_quoted) {
        value.copy = text_copy(kept_allocator(call), token.text, token.length);
        if (value.copy == nullptr) return effect_result::no_memory;
        value.length = unquote_text(value.copy, token.length);
        value.text = value.copy;
        return effect_result::applied;
    }
    const bool typed = token.source != nullptr && token.source->typed_text != nullptr;
    value.text = typed ? token.source->typed_text : token.text;
    // The length stays token.length whichever text is chosen.
    value.length = token.length;
    return effect_result::applied;
}

// Only the value's own copy is freed, never the token's text.
void drop_value(option_call& call, option_value& value) {
    text_free(kept_allocator(call), value.copy);
    value.copy = nullptr;
}

// Replaces a kept text with the value: the option_set keeps the value's own
// copy when it has one, else a new copy; an empty value leaves no text.
effect_result keep_value(option_call& call, option_value& value, char** field) {
    host_allocator* allocator = kept_allocator(call);
    char* kept = nullptr;
    // A zero length leaves kept null, so the field ends with no text.
    if (value.length > 0) {
        kept = value.copy != nullptr ? value.copy : text_copy(allocator, value.text, value.length);
        // This fails only when the value had no copy of its own; the field then keeps its old text
        // and nothing has been allocated.
        if (kept == nullptr) return effect_result::no_memory;
        value.copy = nullptr;
    }
    // value.copy is cleared first, so drop_value cannot free the text just kept.
    drop_value(call, value);
    text_free(allocator, *field);
    *field = kept;
    return effect_result::applied;
}

// The field changes only on success; a text the host cannot parse, or a negative number, is
// rejected and leaves it as it was.
effect_result read_integer(option_call& call, std::int32_t* field) {
    std::int32_t number = 0;
    const option_token& token = *call.value;
    if (host().host_parse_integer(token.text, token.length, &number) != status::success) {
        return effect_result::rejected;
    }
    // A negative length breaks every record and a negative wait never ends.
    if (number < 0) return effect_result::rejected;
    *field = number;
    return effect_result::applied;
}

// USER and HOST end up unquoted on the client's command line, as
// "USER@HOST": a value that could mean more than an account or a host there
// is refused with a line naming the option and what is wrong, and so is one
// too long for its field rather than cut short.
bool acceptable_login_name(std::string_view keyword, std::string_view value, std::int32_t field_size,
                           std::string_view (*fault_of)(std::string_view)) {
    // The length test comes after the content test, and a value must be strictly shorter than its
    // field, so a field of N bytes takes at most N-1 and keeps a zero byte at its end.
    std::string_view fault = fault_of(value);
    if (fault.empty() && static_cast<std::int64_t>(value.size()) >= field_size) fault = "more bytes than its field";
    if (fault.empty()) return true;
    // add_name escapes control bytes and cuts the shown value at 200 bytes; the fixed buffer cuts
    // the whole line at its capacity.
    message_text text;
    text.add("ERROR: The ")
        .add(keyword)
        .add(" value \"")
        .add_name(value)
        .add("\" cannot name ")
        .add(keyword == "USER" ? "an account" : "a host")
        .add(" for the SFTP client: it holds ")
        .add(fault)
        .add(".");
    log_line("%s", {text_arg(text.view())});
    return false;
}

// A refused value leaves the field untouched; an accepted one zero-fills the whole field first, so
// no bytes of a longer earlier value remain.
effect_result set_login_name(option_call& call, std::string_view keyword, char* field, std::int32_t field_size,
                             std::string_view (*fault_of)(std::string_view)) {
    option_value value;
    if (read_value(call, value) == effect_result::no_memory) return effect_result::no_memory;
    effect_result result = effect_result::rejected;
    // A null text is viewed as empty, which host_name_fault and user_name_fault accept.
    const std::string_view text(value.text != nullptr ? value.text : "", static_cast<std::size_t>(value.length));
    if (acceptable_login_name(keyword, text, field_size, fault_of)) {
        std::memset(field, 0, static_cast<std::size_t>(field_size));
        if (value.length > 0) std::memcpy(field, value.text, static_cast<std::size_t>(value.length));
        result = effect_result::applied;
    }
    // The unquoted copy is freed on both outcomes, since the field holds its own bytes.
    drop_value(call, value);
    return result;
}

effect_result set_client_options(option_call& call, char** text_field, std::int32_t* length_field) {
    const option_token& token = *call.value;
    // The batch switch is looked for in the value as written, quotes included.
    if (find_text(token.text, token.length, "-b ", 3) >= 0) call.options->flags |= option_batch;
    option_value value;
    if (read_value(call, value) == effect_result::no_memory) return effect_result::no_memory;
    const std::int32_t length = value.length;
    // On no_memory keep_value returns before touching the field, so both the text and its length
    // keep their old values.
    if (keep_value(call, value, text_field) == effect_result::no_memory) return effect_result::no_memory;
    *length_field = length;
    return effect_result::applied;
}

// As for client options, but the flag is set as well, even for an empty value whose field ends
// null with length 0.
effect_result set_kept_path(option_call& call, char** text_field, std::int32_t* length_field, std::uint32_t flag) {
    option_value value;
    if (read_value(call, value) == effect_result::no_memory) return effect_result::no_memory;
    const std::int32_t length = value.length;
    if (keep_value(call, value, text_field) == effect_result::no_memory) return effect_result::no_memory;
    *length_field = length;
    call.options->flags |= flag;
    return effect_result::applied;
}

effect_result add_flag(option_call& call, std::uint32_t flag) {
    call.options->flags |= flag;
    return effect_result::applied;
}

}  // namespace

// LRECL and the wait take any non-negative integer read_integer accepts.
effect_result set_lrecl(option_call& call) { return read_integer(call, &call.options->lrecl); }

effect_result set_wait_milliseconds(option_call& call) { return read_integer(call, &call.options->wait_milliseconds); }

// sessions counts the extra sessions; PARALLEL=2 stores 3 and PARALLEL=0 stores 1. A count equal
// to most_parallel_sessions is allowed, one more is refused with a line in the log.
effect_result set_parallel(option_call& call) {
    std::int32_t sessions = 0;
    const effect_result read = read_integer(call, &sessions);
    if (read != effect_result::applied) return read;
    if (sessions > most_parallel_sessions) {
        message_text text;
        text.add("ERROR: PARALLEL=")
            .add(std::int64_t{sessions})
            .add(" asks for more extra SFTP sessions than the ")
            .add(std::int64_t{most_parallel_sessions})
            .add(" allowed.");
        log_line("%s", {text_arg(text.view())});
        return effect_result::rejected;
    }
    call.options->parallel_plus_one = sessions + 1;
    return effect_result::applied;
}

// Only the first letter counts, in either case, so "fb" and "Fixed" both set the fixed bit. Bits
// are ORed in, so two RECFM options can leave two format bits set.
effect_result add_record_format(option_call& call) {
    const option_token& token = *call.value;
    // An empty or null value is rejected before its first byte is read.
    if (token.text == nullptr || token.length == 0) return effect_result::rejected;
    char letter = token.text[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    switch (letter) {
        case 'F':
            call.options->record_format |= recfm_fixed;
            return effect_result::applied;
        case 'V':
            call.options->record_format |= recfm_variable;
            return effect_result::applied;
        case 'S':
            call.options->record_format |= recfm_stream;
            return effect_result::applied;
        default:
            return effect_result::rejected;
    }
}

effect_result set_user(option_call& call) {
    return set_login_name(call, "USER", call.options->user, user_field_size, user_name_fault);
}

effect_result set_host(option_call& call) {
    return set_login_name(call, "HOST", call.options->host, host_field_size, host_name_fault);
}

// HOSTNAME fills the same field as HOST; only its messages name HOSTNAME.
effect_result set_hostname(option_call& call) {
    return set_login_name(call, "HOSTNAME", call.options->host, host_field_size, host_name_fault);
}

effect_result set_debug(option_call& call) { return add_flag(call, option_debug); }

effect_result set_options_text(option_call& call) {
    return set_client_options(call, &call.options->options_text, &call.options->options_length);
}

effect_result set_optionsx_text(option_call& call) {
    // The hook runs before the value is read, so it runs even when reading later fails.
    host().host_optionsx_hook(call.allocator, call.value->source);
    return set_client_options(call, &call.options->optionsx_text, &call.options->optionsx_length);
}

effect_result set_fileext(option_call& call) { return add_flag(call, option_fileext); }

// At most 20 bytes are copied into a zero-filled buffer, so the name stays terminated; unquoting
// runs on those copied bytes. A failed lookup resets the encoding to 0.
effect_result set_encoding(option_call& call) {
    constexpr std::int32_t longest_encoding = 20;
    const option_token& token = *call.value;
    char name[longest_encoding + 1] = {};
    std::int32_t length = token.length < longest_encoding ? token.length : longest_encoding;
    if (length > 0) std::memcpy(name, token.text, static_cast<std::size_t>(length));
    if (token.kind == token_quoted) length = unquote_text(name, length);
    if (host().host_encoding_lookup(name, length, &call.options->encoding) != status::success) {
        call.options->encoding = 0;
        return effect_result::rejected;
    }
    return effect_result::applied;
}

effect_result set_dir(option_call& call) { return add_flag(call, option_dir); }

effect_result set_new(option_call& call) { return add_flag(call, option_new); }

effect_result accept_sftp(option_call&) { return effect_result::applied; }

effect_result set_lsa(option_call& call) {
    // LSA after LS clears LS and warns; LS after LSA only warns and leaves LSA set, so LSA wins in
    // either order.
    if ((call.options->flags & option_ls) != 0) {
        call.options->flags &= ~option_ls;
        catalog_message(catalog::ls_lsa_conflict, {text_arg("LSA", 3)});
    }
    return add_flag(call, option_lsa);
}

effect_result set_ls(option_call& call) {
    if ((call.options->flags & option_lsa) != 0) {
        catalog_message(catalog::ls_lsa_conflict, {text_arg("LS", 2)});
        return effect_result::applied;
    }
    return add_flag(call, option_ls);
}

// Unlike USER and HOST, a long LSFILE value is cut to one byte less than its field rather than
// refused, and the field is zero-filled first.
effect_result set_lsfile(option_call& call) {
    option_value value;
    if (read_value(call, value) == effect_result::no_memory) return effect_result::no_memory;
    const std::int32_t room = lsfile_field_size - 1;
    const std::int32_t length = value.length < room ? value.length : room;
    std::memset(call.options->lsfile, 0, sizeof call.options->lsfile);
    if (length > 0) std::memcpy(call.options->lsfile, value.text, static_cast<std::size_t>(length));
    drop_value(call, value);
    return effect_result::applied;
}

effect_result set_cd_path(option_call& call) {
    return set_kept_path(call, &call.options->cd_path, &call.options->cd_path_length, option_cd);
}

effect_result set_batch_file(option_call& call) {
    return set_kept_path(call, &call.options->batch_file, &call.options->batch_file_length, option_batch);
}

effect_result set_mget(option_call& call) { return add_flag(call, option_mget); }

effect_result set_client_path(option_call& call) {
    return set_kept_path(call, &call.options->client_path, &call.options->client_path_length, option_path);
}

// NONBYTE only clears byte_mode; it does not touch the nbyte block.
effect_result set_nonbyte(option_call& call) {
    call.options->byte_mode = 0;
    return effect_result::applied;
}

effect_result set_nbyte(option_call& call) {
    const option_token& token = *call.value;
    const std::int32_t length = token.length;
    // A name exactly nbyte_name_size long is taken with no padding; one byte more is rejected.
    if (length > nbyte_name_size) return effect_result::rejected;
    char name[nbyte_name_size];
    // The buffer is blank-padded to its full size before the name is copied, and the padded buffer
    // is what the lookup and the stored block see.
    std::memset(name, ' ', sizeof name);
    if (length > 0) std::memcpy(name, token.text, static_cast<std::size_t>(length));
    // The variable must be one the host can bind; a host without variables
    // can bind none.
    auto lookup = host().host_lookup_variable;
    double* bound = nullptr;
    if (lookup == nullptr) return effect_result::rejected;
    const std::int32_t answer = lookup(name, length, 1, -1, 1, &bound);
    // Answers 1 and 2 reject the name; any other answer binds it and the block is filled.
    if (answer == 1 || answer == 2) return effect_result::rejected;
    nbyte_block& nbyte = call.options->nbyte;
    std::memcpy(nbyte.name, name, sizeof name);
    // Matches the -1 passed to the lookup; name_length keeps the unpadded length.
    nbyte.lookup_arg = -1;
    nbyte.name_length = length;
    return effect_result::applied;
}

}  // namespace qor::option_effects
