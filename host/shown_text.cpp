/*
 * Builds the one-line form of outside text: shown_line masks passwords first, then
 * escape_control_bytes rewrites control bytes through the module's own escaper.
 */
#include "host/shown_text.h"

#include "assign/message_text.h"
#include "host/password_mask.h"

namespace qor_host {

std::string escape_control_bytes(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    qor::escape_control_bytes(text, [&shown](std::string_view piece) { shown.append(piece); });
    return shown;
}

std::string shown_line(std::string_view text) { return escape_control_bytes(mask_passwords(text)); }

}  // namespace qor_host
