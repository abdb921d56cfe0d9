// The library exports its two C entry points and nothing else of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "tests/support/module_fixture.h"

namespace {

TEST(exports, only_the_two_entry_points_are_exported) {
    const std::string command = std::string("nm -D --defined-only ") + qor_test::module_path;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[1024];
    for (int lines = 0; lines < 10000 && std::fgets(line, sizeof line, pipe) != nullptr; ++lines) {
        // "<address> <type> <name>", or "<type> <name>" for absolute symbols
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        const auto last_blank = text.rfind(' ');
        if (last_blank == std::string::npos) continue;
        names.insert(text.substr(last_blank + 1));
    }
    ASSERT_EQ(pclose(pipe), 0) << command;
    EXPECT_EQ(names, (std::set<std::string>{"mcn_main", "zuvercn1"}));
}

}  // namespace
