// The names in a local directory, as tests that keep the remote side on
// this machine check what a command left there.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace qor_test {

// The names in a directory, sorted by bytes.
inline std::vector<std::string> names_in(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace qor_test
