// Starting a program through the host's extension kernel.
#include "client/launch_program.h"

#include <cstring>

#include "frame/catalog_numbers.h"
#include "frame/status_codes.h"

namespace qor {

namespace {

// The two numbers feed the converter lookup and the pool allocation below.
constexpr std::int32_t wide_text_code = 62;
constexpr std::uint32_t pool_block_flags = 0x80000000;

constexpr std::uint8_t exec_zero_block[64] = {};

// The pool and the converter serve one launch only.
struct launch_scratch {
    extension_kernel* kernel;
    kernel_pool* pool = nullptr;
    converter* text_converter = nullptr;
    ~launch_scratch() {
        if (text_converter != nullptr) kernel->converter_release(text_converter);
        if (pool != nullptr) kernel->pool_release(pool);
    }
};

// The caller attaches the catalog text only after the scratch objects are gone; launcher_status
// stays 0 here.
launch_outcome failed_with(std::int32_t catalog_number) { return {status::failed, catalog_number, 0}; }

}  // namespace

launch_outcome launch_program(extension_kernel* kernel, const char* command_line, std::int32_t length,
                              launched_program* launched) {
    launch_scratch scratch{kernel};
    pool_parameters pool_setup{};
    // The pool is made first because it holds the wide copy of the command line; without it the
    // launch stops before anything is created.
    scratch.pool = kernel->create_pool(kernel, &pool_setup, 0, "poolName");
    if (scratch.pool == nullptr) return failed_with(catalog::no_launch_pool);

    journal_parameters journal_setup{};
    journal_setup.size = 8096;
    journal_setup.flags = 0x4000000;
    // Stored in `launched` at once, so a failure in any later step still hands it to the caller.
    launched->journal = kernel->create_journal(kernel, &journal_setup, 0, "journal");
    if (launched->journal == nullptr) return failed_with(catalog::no_journal);

    // The launcher's name goes as UTF-16 text with its length in units, here 5.
    launched->launcher = kernel->load_extension(kernel, u"zuprx", 5, launched->journal);
    if (launched->launcher == nullptr) return failed_with(catalog::no_launcher);

    scratch.text_converter = kernel->get_converter(kernel->conversion, wide_text_code, 0, launched->journal);
    if (scratch.text_converter == nullptr) return failed_with(catalog::no_converter);

    // Two bytes for each input byte: a length of 12 (11 characters and the NUL) gives 24 bytes.
    // Zeroing it leaves any bytes the conversion does not write as zero.
    std::int64_t wide_size = 2 * static_cast<std::int64_t>(length);
    void* wide = kernel->pool_alloc(scratch.pool, wide_size, pool_block_flags);
    // No catalog number: the caller returns status::no_memory as it stands.
    if (wide == nullptr) return {status::no_memory, 0, 0};
    std::memset(wide, 0, wide_size);
    // The source is the command line and its NUL, nothing beyond the buffer.
    std::int64_t produced = 0;
    status_code converted =
        kernel->converter_convert(scratch.text_converter, command_line, length, wide, wide_size, &produced, 0);
    if (converted != status::success) return failed_with(catalog::client_not_started);

    launch_request request{};
    request.command_line = static_cast<const char16_t*>(wide);
    request.zero_block = exec_zero_block;
    request.word_72 = 2;
    request.word_88 = 398;
    client_process* process = nullptr;
    status_code called = kernel->launcher_call(launched->launcher, &request, "exec", launched->journal, &process);
    // A call that reports success but returns no process also fails. launcher_status keeps the
    // call's own status, which lets report_program_not_started tell a missing program from one
    // that cannot run.
    if (called != status::success || process == nullptr) {
        launch_outcome outcome = failed_with(catalog::client_not_started);
        outcome.launcher_status = called;
        return outcome;
    }
    launched->process = process;
    // The default outcome is status 0, a started process.
    return {};
}

}  // namespace qor
