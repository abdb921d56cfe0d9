// Fuzzes the front end's reading of a program: cutting it into statements,
// %LET definitions and their expansion, the statement grammar, the
// description --parse-only prints and the marker under a syntax error.
// The input is the program text.
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "host/frontend/program.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using qor_fuzz::require;

bool valid_fileref(const std::string& name) {
    if (name.empty() || name.size() > 8) return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

void check_error(const qor_front::program& p, const qor_front::syntax_error& error) {
    require(!error.message.empty(), "a syntax error says what is wrong");
    require(error.length >= 1, "a syntax error marks at least one byte");
    const std::string& text = error.substituted_text.empty() ? p.source : error.substituted_text;
    require(error.offset <= text.size(), "a syntax error stands inside the text it is shown in");
    qor_front::show_syntax_error(p, error);
}

void check_statement(const qor_front::program& p, const qor_front::statement& s) {
    require(s.offset + s.source_length <= p.source.size(), "a statement lies inside the program");
    if (!s.substituted) require(s.text.size() == s.source_length, "comments are blanked byte for byte");
    require(s.options_offset <= s.text.size() && s.text.compare(s.options_offset, s.options.size(), s.options) == 0,
            "the option text is the statement's own, where it says");
    if (s.kind != qor_front::verb::echo) require(valid_fileref(s.fileref), "a fileref name is 1 to 8 upper-case bytes");
    require(s.member.extension.size() <= 8, "a member extension has at most 8 bytes");
    require(!qor_front::describe(s).empty(), "every statement has a description");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Syntax errors are shown on std::cerr: not in the fuzzer's log.
    static std::ofstream nowhere("/dev/null");
    std::cerr.rdbuf(nowhere.rdbuf());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<qor_front::syntax_error> errors;
    const qor_front::program p =
        qor_front::parse_program("fuzz.qor", std::string(reinterpret_cast<const char*>(data), size), errors);
    require(errors.empty() || p.statements.empty(), "a program with a syntax error runs nothing");
    for (const auto& error : errors) check_error(p, error);
    for (const auto& s : p.statements) check_statement(p, s);
    return 0;
}
