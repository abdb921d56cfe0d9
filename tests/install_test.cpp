// `cmake --install` lays out qor and the library under a prefix, and the
// installed qor finds the library from where it stands, with no --library
// and no QOR_LIBRARY.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/frontend_runner.h"
#include "tests/support/text_checks.h"

namespace qor_test {
namespace {

namespace fs = std::filesystem;

TEST(install, an_installed_qor_finds_its_library_beside_itself) {
    // The process id keeps parallel runs apart, and remove_all clears what an earlier run with the
    // same id left.
    const fs::path prefix = fs::temp_directory_path() / ("qor-install-" + std::to_string(::getpid()));
    fs::remove_all(prefix);
    // The build directory is the one that holds the built frontend.
    const std::string build_dir = fs::path(frontend_path).parent_path().string();
    // Paths are single-quoted for the shell and cmake's output is discarded. Only its exit status
    // is checked.
    const std::string command =
        "cmake --install '" + build_dir + "' --prefix '" + prefix.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const fs::path installed = prefix / "bin" / "qor";
    ASSERT_TRUE(fs::exists(installed));
    std::string library;
    // The library's place under the prefix is not fixed, so the whole tree is searched for it.
    for (const auto& entry : fs::recursive_directory_iterator(prefix))
        if (entry.path().filename() == "libqorxbams.so") library = entry.path().string();
    ASSERT_FALSE(library.empty()) << "no library under " << prefix;

    qor_invocation invocation;
    invocation.arguments = {"--version"};
    // QOR_LIBRARY is set empty and no --library is given, so qor must find the library from its
    // own location.
    invocation.environment = {{"QOR_LIBRARY", ""}};
    invocation.time_limit_seconds = 60;
    invocation.program = installed.string();
    const auto version = run_qor(invocation);
    invocation.arguments = {"-e", "echo 'installed';"};
    const auto program = run_qor(invocation);

    EXPECT_EQ(version.exit_status, 0) << version.err;
    // --version names the loaded library on a line starting "library ", and that path must lie
    // under prefix/bin.
    EXPECT_TRUE(contains(version.out, "library " + (prefix / "bin").string() + "/")) << version.out;
    const auto named = version.out.find("library ");
    ASSERT_NE(named, std::string::npos) << version.out;
    // 8 is the length of "library ". The path runs from there to the end of that line.
    const std::string loaded = version.out.substr(named + 8, version.out.find('\n', named) - named - 8);
    // canonical resolves links and dots, so the reported path and the found path compare as the
    // same file.
    EXPECT_EQ(fs::canonical(loaded), fs::canonical(library));
    EXPECT_EQ(program.exit_status, 0) << program.err;
    EXPECT_EQ(program.out, "installed\n");
    fs::remove_all(prefix);
}

}  // namespace
}  // namespace qor_test
