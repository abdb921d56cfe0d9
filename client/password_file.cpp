// Moving a -pw password off the client's command line into a file.
#include "client/password_file.h"

#include <cstring>
#include <string_view>

#include "client/client_dialect.h"
#include "client/command_words.h"
#include "frame/fileref_record.h"
#include "frame/host_services.h"

namespace qor {

namespace {

constexpr char temp_engine[8] = {'T', 'E', 'M', 'P', ' ', ' ', ' ', ' '};
constexpr std::string_view password_option = "-pw";
constexpr std::int32_t longest_password = 1024;

// Where the -pw words of the command line stand, and the last password.
struct password_words {
    command_word_extent first;  // from "-pw" to the end of its value
    command_word_extent later[8];
    int later_count = 0;
    bool found = false;
    bool beyond_options = false;  // a value taken from past the user's options
    char value[longest_password];
    std::int32_t value_length = 0;
    bool too_long = false;
};

// `options_end`: where the user's OPTIONS and OPTIONSX end in the line; what
// follows is the module's own (the user and host above all).
void find_password_words(std::string_view line, std::size_t options_end, password_words& words) {
    std::size_t at = 0;
    command_word_extent extent;
    bool first_word = true;  // the program itself
    while (at < line.size()) {
        char word[4];
        std::size_t size = 0;
        if (!next_command_word(line, at, extent, [&](char c) {
                if (size < sizeof word) word[size] = c;
                ++size;
            })) {
            break;
        }
        const bool is_option = size == password_option.size() && std::string_view(word, size) == password_option;
        if (first_word || !is_option) {
            first_word = false;
            continue;
        }
        const std::size_t option_begin = extent.begin;
        std::int32_t length = 0;
        bool too_long = false;
        if (!next_command_word(line, at, extent, [&](char c) {
                if (length < longest_password) {
                    words.value[length++] = c;
                } else {
                    too_long = true;
                }
            })) {
            break;  // "-pw" with nothing after it: psftp says so itself
        }
        words.value_length = length;
        words.too_long = too_long;
        if (extent.end > options_end) words.beyond_options = true;
        const command_word_extent pair{option_begin, extent.end};
        if (!words.found) {
            words.first = pair;
            words.found = true;
        } else if (words.later_count < static_cast<int>(std::size(words.later))) {
            words.later[words.later_count++] = pair;
        }
    }
}

status_code refuse(std::string_view text) {
    set_message_args({text_arg(text)});
    return status::failed;
}

}  // namespace

status_code login_password_file::take_password() {
    file_context* context = context_;
    // A client with no password file option takes no -pw at all: the
    // command line refuses it before a launch.
    const std::string_view password_file_option = dialect_of(context).password_file_option;
    if (password_file_option.empty()) return status::success;
    const std::int32_t line_length = context->command_length > 0 ? context->command_length - 1 : 0;
    const std::string_view line(context->command_buffer, static_cast<std::size_t>(line_length));
    // The line is the program, a blank, OPTIONS, a blank, OPTIONSX, then the
    // module's own words.
    const auto size_of = [](std::int32_t length) { return static_cast<std::size_t>(length > 0 ? length : 0); };
    const fileref_record* record = context->record;
    const std::size_t options_end = size_of(record != nullptr ? record->client_program_length : 0) + 2 +
                                    size_of(context->options_length) + size_of(context->optionsx_length);
    password_words words;
    find_password_words(line, options_end, words);
    if (!words.found) return status::success;
    // A -pw with nothing after it in the options would take the user and host
    // for the password (and send the client to no server).
    if (words.beyond_options) {
        return refuse("The -pw option in OPTIONS or OPTIONSX has no password after it.");
    }
    if (words.too_long || words.later_count == static_cast<int>(std::size(words.later))) {
        return refuse("The -pw password in OPTIONS is too long or given too often to be handed to the SFTP client.");
    }

    // The file: a TEMP fileref of the host, written as a stream of bytes.
    status_code status = host().host_assign_temp(temp_fileref_, context->allocator, temp_engine, 0, 0, 0);
    if (status != status::success) {
        std::memset(temp_fileref_, ' ', sizeof temp_fileref_);
        return status;
    }
    assigned_ = true;
    uppercase_bytes(temp_fileref_, sizeof temp_fileref_);
    path_information information{};
    status = host().host_fileref_path(nullptr, temp_fileref_, context->allocator, 1, 0, &information);
    if (status != status::success) return status;
    if (information.path == nullptr || information.path_length <= 0) {
        return refuse("The host gave no physical path for the file that holds the -pw password.");
    }
    const std::string_view path(information.path, static_cast<std::size_t>(information.path_length));
    inner_open_request request{};
    request.open_flags = open_output;
    request.record_format = recfm_stream;
    request.record_length = longest_password + 1;
    inner_file* file = nullptr;
    status = host().host_open_inner(&file, temp_fileref_, context->allocator, &request);
    if (status != status::success) return status;
    char content[longest_password + 1];
    std::memcpy(content, words.value, static_cast<std::size_t>(words.value_length));
    content[words.value_length] = '\n';
    status = file->inner_write(file, content, words.value_length + 1, 0);
    std::memset(content, 0, sizeof content);
    const status_code closed = host().host_close_inner(file);
    if (status == status::success) status = closed;
    if (status != status::success) return status;

    // The new command line: -pwfile "PATH" where the first -pw stood, the
    // other -pw words gone, everything else as it was.
    char rewritten[command_buffer_size];
    std::size_t written = 0;
    bool overflow = false;
    auto put = [&](std::string_view bytes) {
        if (written + bytes.size() >= sizeof rewritten) {
            overflow = true;
            return;
        }
        std::memcpy(rewritten + written, bytes.data(), bytes.size());
        written += bytes.size();
    };
    put(line.substr(0, words.first.begin));
    put(password_file_option);
    put(" \"");
    for (char c : path) put(c == '"' ? std::string_view("\"\"") : std::string_view(&c, 1));
    put("\"");
    std::size_t rest = words.first.end;
    for (int i = 0; i < words.later_count; ++i) {
        put(line.substr(rest, words.later[i].begin - rest));
        rest = words.later[i].end;
    }
    put(line.substr(rest));
    if (overflow) return refuse("The SFTP client's command line does not fit once its -pw password is moved to a file.");
    std::memcpy(context->command_buffer, rewritten, written);
    context->command_buffer[written] = '\0';
    context->command_length = static_cast<std::int32_t>(written) + 1;
    return status::success;
}

void login_password_file::remove() {
    if (!assigned_) return;
    assigned_ = false;
    host().host_deassign(temp_fileref_, context_->allocator);
    std::memset(temp_fileref_, ' ', sizeof temp_fileref_);
}

}  // namespace qor
