// Who writes an upload's temporary name: this run's stamp, asked of the
// host (only it may look at processes), and whether the writer an earlier
// leftover's stamp names has certainly ended.
#pragma once

#include <cstdint>
#include <string_view>

#include "frame/host_contract.h"

namespace qor {

struct upload_writer_stamp {
    char text[writer_stamp_length];
    std::int32_t length = 0;  // 0: the host gives none

    std::string_view view() const { return {text, static_cast<std::size_t>(length)}; }
};

// This run's stamp; empty when the host cannot give one of the agreed form.
upload_writer_stamp this_upload_writer();

// Whether the host says the writer of `stamp` has certainly ended; false
// when it cannot tell.
bool upload_writer_gone(std::string_view stamp);

// A byte a stamp may hold (and the random part of a temporary name).
inline bool is_stamp_letter(char byte) { return (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9'); }

}  // namespace qor
