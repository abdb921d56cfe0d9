// A reading of an option text for the front end's own messages and choices
// (which host and user a fileref talks to, whether its records are a
// stream). The access method remains the judge of every option: this never
// rejects anything.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qor_front {

struct option_summary {
    std::string host;  // HOST= or HOSTNAME=, the last one given
    std::string user;
    std::string cd;
    std::uint32_t record_format = 0;  // RECFM bits as the access method keeps them: 0x8 F, 0x2 S, 0x20 V
    std::int32_t lrecl = 0;           // LRECL=, 0 when not given
    bool names_nbyte = false;         // NBYTE= or NONBYTE given
    bool dir = false;
    bool listing = false;        // LS or LSA
    bool lsfile = false;         // LSFILE= given
    bool fileext = false;        // FILEEXT: a member's extension is part of its remote name
    bool mget = false;           // MGET: several remote files read as one input
    std::string client_program;  // PATH=, empty for psftp by default
    std::string client_options;  // OPTIONS= and OPTIONSX=, one after the other
};

option_summary summarize_options(std::string_view text);

// The record format in force for an open: the open's RECFM if it has one,
// else the assignment's, else V.
std::uint32_t record_format_in_force(const option_summary& open, const option_summary& assignment);

// How the host's file engine takes the bits: F wins, then S, else V.
bool is_fixed(std::uint32_t record_format);
bool is_stream(std::uint32_t record_format);

}  // namespace qor_front
