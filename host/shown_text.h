// How text that may come from outside (remote and local names, the client's
// output, the program's own values) is shown in a NOTE, WARNING or ERROR
// line: passwords masked (host/password_mask.h), control bytes written as
// \t, \r, \n, \0 or \xhh, so that a name cannot move the terminal's cursor,
// hide text or fake a line of its own. The module shows its names the same
// way (assign/message_text.h).
#pragma once

#include <string>
#include <string_view>

namespace qor_host {

std::string escape_control_bytes(std::string_view text);

// The text masked and escaped, ready to be one line.
std::string shown_line(std::string_view text);

}  // namespace qor_host
