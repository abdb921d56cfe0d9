// The encodings our host knows: the names a user writes, the identifiers the
// module stores, and the names the C library's iconv uses.
#pragma once

#include <cstdint>
#include <string_view>

namespace qor_host {

struct encoding {
    std::uint32_t id;
    const char* name;        // as written in ENCODING= (compared without case)
    const char* iconv_name;
};

// Null when the name or identifier is unknown.
const encoding* find_encoding(std::string_view name);
const encoding* find_encoding(std::uint32_t id);

// The host's own encoding: records reach the program as UTF-8.
inline constexpr const char* host_iconv_name = "UTF-8";

}  // namespace qor_host
