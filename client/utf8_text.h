// Whether bytes are text OpenSSH sftp's line editor reads as typed. It
// decodes its input as UTF-8 (the locale the client runs in): bytes that are
// no UTF-8 are dropped from the line, and a C1 control character (U+0080 to
// U+009F) is looked up as an editing key, so "c1<U+0088>name" became "name".
#pragma once

#include <string_view>

namespace qor {

// Well-formed UTF-8 (no stray continuation byte, no overlong form, no
// surrogate, nothing above U+10FFFF) without a C1 control character. C0
// controls and DEL are the dialect's unsendable bytes.
bool is_line_editor_text(std::string_view text);

}  // namespace qor
