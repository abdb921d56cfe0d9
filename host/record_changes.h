// What the file engine handed out or wrote that is not a line of the file as
// it was: the front end warns about it, so that no data changes silently.
#pragma once

#include <cstdint>

namespace qor_host {

struct record_changes {
    std::int64_t lines_split = 0;         // V lines longer than LRECL, handed out as several records
    std::int64_t longest_split_line = 0;  // bytes of the longest of them
    std::int64_t records_padded = 0;      // F records shorter than LRECL, written with blanks added
    std::int64_t crlf_line_ends = 0;      // V lines read whose CR LF end was taken off with the LF
    std::int64_t unended_last_lines = 0;  // V files read whose last line had no line end

    bool any_change() const { return lines_split != 0 || records_padded != 0; }
};

}  // namespace qor_host
