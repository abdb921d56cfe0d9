// Which HOST and USER values may go on the client's command line. Both are
// written there unquoted, as "USER@HOST", and both clients read more than a
// host and an account out of that word: OpenSSH's sftp takes "HOST:PATH"
// (and "sftp://...") as a file to fetch into the working directory, a "@"
// moves the border between account and host, a leading "-" is an option.
// So a value is taken only when it can mean nothing but a host (a name, an
// IPv4 address, an IPv6 address in brackets) or an account.
#pragma once

#include <string_view>

namespace qor {

// Why the value cannot stand for a host, as the end of a sentence that
// begins "it holds ..."; empty when it can. An empty value is taken (the
// client then says what it lacks).
std::string_view host_name_fault(std::string_view host);

// The same for an account name.
std::string_view user_name_fault(std::string_view user);

}  // namespace qor
