// The library's exports and the records the host's loader reads.
//
// This platform has no library entry point to provide: a shared library needs
// none, and the module has no per-process or per-thread set-up. zuvercn1 and
// mcn_main are the only symbols the library exports (see exports.map).
#include <cstring>

#include "frame/create_instance.h"
#include "frame/host_binding.h"

namespace qor {
namespace {

constexpr module_descriptor descriptor = {
    .signature = {0x00, 0x00, 0xFF, 0xFF},
    .word_4 = 1024,
    .word_8 = 1024,
    .module_name = {'q', 'o', 'r', 'x', 'b', 'a', 'm', 's'},
    .word_20 = 0,
    .create_instance = &create_instance,
    .word_32 = 2,
    .word_36 = 9683,
    .word_40 = 0x20018B86,
    .word_44 = 15,
};

// The loader finds the version block right after the image record.
struct loader_records {
    image_record image;
    version_block version;
};
static_assert(offsetof(loader_records, version) == sizeof(image_record));

constexpr std::uint64_t release_time = 1748822400;  // Mon Jun  2 00:00:00 UTC 2025

constexpr loader_records records = {
    .image =
        {
            .marker = "QOR_Image_Information=",
            .magic = image_magic,
            .word_28 = 8,
            .short_version = "1.0",
            .release = "qorxbams 1.0",
            .build_date = "Jun 2 2025",
            .descriptor_list = records.image.descriptors,
            .notice = "qorxbams: the SFTP access method for QOR filerefs, driving PuTTY psftp.",
            .level = "001",
            .descriptors = {&descriptor, nullptr},
        },
    .version = {{
        {.text = "1.0"},            // release
        {.text = "qorxbams-main"},  // build stream
        {.text = ""},
        {.number = release_time},  // build time
        {.text = "base"},
        {.text = "5146425841"},  // identification
        {.text = "sup"},
        {.text = "71786273"},  // identification
        {.text = ""},
        {.text = "version"},
        {.text = "::"},
        {.text = ""},
        {.text = "HOTFIX      "},                  // hot-fix marker
        {.text = "3130"},                          // identification
        {.text = "IMAGEDESC   "},                  // image description marker
        {.text = "LX64"},                          // platform code
        {.text = "Mon Jun  2 00:00:00 UTC 2025"},  // build date
    }},
};
static_assert(sizeof(records.image.marker) == 24);

}  // namespace
}  // namespace qor

extern "C" {

// Copies the version block for the host; needs nothing of the host.
__attribute__((visibility("default"))) int zuvercn1(void* buffer) {
    std::memcpy(buffer, &qor::records.version, qor::version_block_size);
    return 0;
}

// Binds the module to its host and hands the loader the image record.
__attribute__((visibility("default"))) const qor::image_record* mcn_main(qor::host_context* context,
                                                                         void* /*host_data*/) {
    qor::binding::host_binding = context;
    qor::binding::extension_kernel = context != nullptr ? context->kernel : nullptr;
    return &qor::records.image;
}
}
