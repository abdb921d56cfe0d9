// What each assignment option does to the option_set; named in the option table.
#pragma once

#include "assign/option_table.h"

namespace qor::option_effects {

// Each effect reads call.value, which is null for keywords whose row takes value_kind::none, and
// sets its field of *call.options. parse_option answers rejected with bad_option_value at the
// current token, and no_memory with no_memory.
effect_result set_lrecl(option_call& call);
effect_result set_wait_milliseconds(option_call& call);
effect_result add_record_format(option_call& call);
effect_result set_user(option_call& call);
effect_result set_host(option_call& call);
effect_result set_hostname(option_call& call);
effect_result set_debug(option_call& call);
effect_result set_options_text(option_call& call);
effect_result set_optionsx_text(option_call& call);
effect_result set_fileext(option_call& call);
effect_result set_encoding(option_call& call);
effect_result set_dir(option_call& call);
effect_result set_new(option_call& call);
effect_result accept_sftp(option_call& call);
effect_result set_lsa(option_call& call);
effect_result set_ls(option_call& call);
effect_result set_lsfile(option_call& call);
effect_result set_cd_path(option_call& call);
effect_result set_batch_file(option_call& call);
effect_result set_mget(option_call& call);
effect_result set_client_path(option_call& call);
effect_result set_nonbyte(option_call& call);
// Its row is tried only when call_flags has call_allows_nbyte, and it takes a name token only, so
// this effect never sees a token of another kind.
effect_result set_nbyte(option_call& call);
effect_result set_parallel(option_call& call);

}  // namespace qor::option_effects
