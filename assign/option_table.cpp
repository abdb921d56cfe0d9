// The option keywords, in the order they are tried.
#include "assign/option_table.h"

#include <string_view>

#include "assign/option_effects.h"

namespace qor {
namespace {

using namespace option_effects;

constexpr option_row rows[] = {
    // keyword, its value, tried only with an open, the effect  // what it sets
    {"LRECL", value_kind::number, false, set_lrecl},                          // lrecl
    {"WAIT_MILLISECONDS", value_kind::number, false, set_wait_milliseconds},  // wait_milliseconds
    {"RECFM", value_kind::name, false, add_record_format},                    // record_format bit F, V or S
    {"USER", value_kind::any, false, set_user},                               // user
    {"HOST", value_kind::any, false, set_host},                               // host
    {"HOSTNAME", value_kind::any, false, set_hostname},                       // host
    {"DEBUG", value_kind::none, false, set_debug},                            // flags DEBUG
    {"OPTIONS", value_kind::quoted, false, set_options_text},                 // options_text, flags BATCHFILE on "-b "
    {"OPTIONSX", value_kind::quoted, false, set_optionsx_text},               // optionsx_text, flags BATCHFILE on "-b "
    {"FILEEXT", value_kind::none, false, set_fileext},                        // flags FILEEXT
    {"ENCODING", value_kind::name_or_quoted, false, set_encoding},            // encoding
    {"DIR", value_kind::none, false, set_dir},                                // flags DIR
    {"NEW", value_kind::none, false, set_new},                                // flags NEW
    {"SFTP", value_kind::none, false, accept_sftp},                           // nothing
    {"LSA", value_kind::none, false, set_lsa},                                // flags LSA (replaces LS)
    {"LS", value_kind::none, false, set_ls},                                  // flags LS (unless LSA)
    {"LSFILE", value_kind::any, false, set_lsfile},                           // lsfile
    {"CD", value_kind::any, false, set_cd_path},                              // cd_path, flags CD
    {"BATCHFILE", value_kind::any, false, set_batch_file},                    // batch_file, flags BATCHFILE
    {"MGET", value_kind::none, false, set_mget},                              // flags MGET
    {"PATH", value_kind::any, false, set_client_path},                        // client_path, flags PATH
    {"NONBYTE", value_kind::none, false, set_nonbyte},                        // byte_mode 0
    {"NBYTE", value_kind::name_only, true, set_nbyte},                        // nbyte block
    {"PARALLEL", value_kind::number, false, set_parallel},                    // parallel_plus_one
};

}  // namespace

std::span<const option_row> option_table() { return rows; }

const option_row* find_option(const char* text, std::int32_t length, std::uint32_t call_flags) {
    if (text == nullptr || length <= 0) return nullptr;
    std::string_view keyword(text, static_cast<std::size_t>(length));
    while (!keyword.empty() && keyword.back() == ' ') keyword.remove_suffix(1);
    for (const option_row& row : rows) {
        if (row.open_only && (call_flags & call_allows_nbyte) == 0) continue;
        if (keyword == row.keyword) return &row;
    }
    return nullptr;
}

bool value_kind_allows(value_kind value, std::uint32_t kind) {
    switch (value) {
        case value_kind::quoted:
            return kind == token_quoted;
        case value_kind::name_or_quoted:
            return kind == token_name || kind == token_quoted;
        case value_kind::name_only:
            return kind == token_name;
        default:
            return true;
    }
}

}  // namespace qor
