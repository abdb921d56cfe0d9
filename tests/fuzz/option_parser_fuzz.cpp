// Fuzzes the option text of FILENAME, READ and WRITE on its way through the
// host and the module: the host's tokenizer cuts it, the module's slot 30
// (the library of this build, loaded by our host as the real host does)
// takes one option per call, and what was parsed is given back with slot 36,
// or assigned with slot 0 and deassigned with slot 1.
//
// The first input byte chooses the road (its low two bits); the rest is the
// option text. Checked besides crashes: the token a rejection points at is
// found in the text where the report says, and the host's memory is back
// where it was after every input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/host.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using qor_fuzz::require;

constexpr std::uint32_t options_with_open = 0x2;  // READ and WRITE options
constexpr std::uint32_t host_keeps_options = 0x10;
constexpr char assigned[] = "FUZZ";    // assigned once: slot 36 takes back options for it
constexpr char reassigned[] = "FUZZB";  // assigned and deassigned by each input of the last road

qor_host::host* host = nullptr;
qor_host::memory_totals baseline;

bool same(const qor_host::memory_totals& a, const qor_host::memory_totals& b) {
    return a.blocks == b.blocks && a.bytes == b.bytes && a.pools == b.pools;
}

void check_report(std::string_view text, const qor_host::parse_report& report) {
    if (report.status == 0 || report.error_offset < 0) return;
    const auto offset = static_cast<std::size_t>(report.error_offset);
    require(offset <= text.size(), "a rejected token stands inside the option text");
    require(text.substr(offset, report.error_token.size()) == report.error_token,
            "the rejected token is the text at its offset");
}

// Slot 30 over the text, then slot 36 as the front end gives back open options.
void parse_and_release(std::string_view text, std::uint32_t call_flags) {
    qor::option_set* options = nullptr;
    qor_host::parse_report report;
    host->parse_options(text, call_flags, &options, &report);
    check_report(text, report);
    if (options == nullptr) return;
    std::string name = qor_host::fileref_name(assigned);
    const auto status =
        host->slot<qor::release_options_slot>(qor::slot_release_options)(name.data(), host->allocator(), options);
    require(status == 0, "slot 36 takes back an option set of an assigned fileref");
}

void assign_and_clear(std::string_view text) {
    qor_host::parse_report report;
    if (host->assign(reassigned, "'/fuzz/dir/file.txt'", text, &report) == 0)
        require(host->deassign(reassigned) == 0, "a fileref just assigned can be deassigned");
    check_report(text, report);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    host = new qor_host::host();
    if (host->load(QOR_MODULE_PATH) != 0) {
        std::fprintf(stderr, "fuzz: the library %s could not be loaded: %s\n", QOR_MODULE_PATH,
                     host->load_error().c_str());
        std::abort();
    }
    // The numeric variables an NBYTE= option may name.
    host->set_variable("QORNBYTE", 0);
    host->set_variable("NB", 16);
    require(host->assign(assigned, "'/fuzz/file.txt'", "host='h' user='u'") == 0, "the fuzz fileref is assigned");
    host->clear_messages();
    baseline = host->outstanding();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] & 0x3) {
        case 0:
            parse_and_release(text, 0);
            break;
        case 1:
            parse_and_release(text, options_with_open | host_keeps_options);
            break;
        case 2:
            parse_and_release(text, options_with_open);
            break;
        default:
            assign_and_clear(text);
            break;
    }
    host->clear_messages();
    host->clear_message_args();
    require(same(host->outstanding(), baseline), "the host's memory is back where it was");
    return 0;
}
