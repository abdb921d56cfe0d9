// Which of the two known clients a fileref's program is, and how that client
// ends a command line. The assignment decides it once from the program name;
// the client layer keeps one dialect table for each kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "frame/fileref_record.h"

namespace qor {

enum class client_kind : std::uint8_t {
    psftp,    // PuTTY's psftp: every program name but OpenSSH's
    openssh,  // OpenSSH's sftp: a program whose base name is "sftp" (or "sftp.exe")
};

// What ends every command line, as each client reads a line.
inline constexpr std::string_view psftp_line_end = "\r\n";
inline constexpr std::string_view openssh_line_end = "\n";

constexpr std::string_view line_end_of(client_kind kind) {
    return kind == client_kind::openssh ? openssh_line_end : psftp_line_end;
}

// The last name of a path, "/" and "\" both counted as separators.
constexpr std::string_view program_base_name(std::string_view program) {
    const std::size_t slash = program.find_last_of("/\\");
    return slash == std::string_view::npos ? program : program.substr(slash + 1);
}

constexpr client_kind kind_of_program(std::string_view program) {
    const std::string_view name = program_base_name(program);
    return name == "sftp" || name == "sftp.exe" ? client_kind::openssh : client_kind::psftp;
}

// The kind of the record's client program (psftp's without a record or program).
inline client_kind kind_of_record(const fileref_record* record) {
    if (record == nullptr || record->client_program == nullptr || record->client_program_length <= 0) {
        return client_kind::psftp;
    }
    return kind_of_program(
        std::string_view(record->client_program, static_cast<std::size_t>(record->client_program_length)));
}

}  // namespace qor
