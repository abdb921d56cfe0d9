// A local file's bytes, read or written whole, for tests that look at files.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qor_test {

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace qor_test
