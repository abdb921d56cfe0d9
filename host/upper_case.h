// Names as the host compares them: ASCII letters upper-cased, every other
// byte as it is.
#pragma once

#include <string>
#include <string_view>

namespace qor_host {

inline std::string upper_case(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return result;
}

}  // namespace qor_host
