/*
 * Checks step by step that a shared library is the qorxbams access method: open loads it, resolves
 * zuvercn1 and mcn_main, reads the version block, then calls mcn_main with the host context and
 * validates the image record and its first module descriptor. Each failed step sets error_ to a
 * sentence naming the path and returns false, leaving in module whatever was filled so far.
 * check_instance applies the same kind of checks to an instance record made later.
 */
#include "host/loader.h"

#include <dlfcn.h>

#include <cstring>

namespace qor_host {

namespace {

// Compared over all 24 bytes, so the image record must hold the two NULs after the text as well.
constexpr char image_marker[24] = "QOR_Image_Information=\0";  // 22 bytes and two NULs
constexpr unsigned char descriptor_signature[4] = {0x00, 0x00, 0xFF, 0xFF};
constexpr char module_name[8] = {'q', 'o', 'r', 'x', 'b', 'a', 'm', 's'};

}  // namespace

bool loader::open(const std::string& path, qor::host_context* context, loaded_module* module) {
    error_.clear();
    // Clears any earlier dlerror text so the message read after a failed dlopen belongs to this
    // call.
    dlerror();
    // RTLD_NOW resolves every symbol at load time, so unresolved references fail here rather than
    // at a first call.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        error_ = "cannot load " + path + ": " + (why != nullptr ? why : "unknown reason");
        return false;
    }
    module->handle = handle;
    module->zuvercn1 = reinterpret_cast<zuvercn1_entry>(dlsym(handle, "zuvercn1"));
    module->mcn_main = reinterpret_cast<mcn_main_entry>(dlsym(handle, "mcn_main"));
    if (module->zuvercn1 == nullptr || module->mcn_main == nullptr) {
        error_ = path + " does not export " + (module->zuvercn1 == nullptr ? "zuvercn1" : "mcn_main") +
                 ": it is not a QOR access-method library";
        return false;
    }
    // Filled in a zeroed local buffer and copied into module->version only when zuvercn1 returns
    // 0.
    unsigned char buffer[qor::version_block_size];
    std::memset(buffer, 0, sizeof buffer);
    const int version_status = module->zuvercn1(buffer);
    if (version_status != 0) {
        error_ = "zuvercn1 of " + path + " returned " + std::to_string(version_status) + " instead of 0";
        return false;
    }
    std::memcpy(&module->version, buffer, sizeof buffer);

    const qor::image_record* image = module->mcn_main(context, nullptr);
    if (image == nullptr) {
        error_ = "mcn_main of " + path + " returned no image record";
        return false;
    }
    module->image = image;
    if (std::memcmp(image->marker, image_marker, sizeof image_marker) != 0) {
        error_ = "the image record of " + path + " lacks the marker \"QOR_Image_Information=\"";
        return false;
    }
    if (image->magic != qor::image_magic) {
        error_ = "the image record of " + path + " has a wrong magic number";
        return false;
    }
    // Only the first entry is examined; a null list and a null first entry both count as no
    // descriptor.
    if (image->descriptor_list == nullptr || image->descriptor_list[0] == nullptr) {
        error_ = "the image record of " + path + " lists no module descriptor";
        return false;
    }
    const qor::module_descriptor* descriptor = image->descriptor_list[0];
    // Fixed-width fields without a terminator: all four signature bytes and all eight name bytes
    // must match.
    if (std::memcmp(descriptor->signature, descriptor_signature, 4) != 0 ||
        std::memcmp(descriptor->module_name, module_name, 8) != 0) {
        error_ = "the module descriptor of " + path + " is not the descriptor of qorxbams";
        return false;
    }
    if (descriptor->create_instance == nullptr) {
        error_ = "the module descriptor of " + path + " names no create_instance entry";
        return false;
    }
    // Set only after every check passed, unlike handle and image, which stay set on a later
    // failure.
    module->descriptor = descriptor;
    return true;
}

bool loader::check_instance(const qor::instance_record* instance) {
    if (instance == nullptr) {
        error_ = "create_instance reported success but gave no instance record";
        return false;
    }
    if (std::memcmp(instance->eye_catcher, "AMEC", 4) != 0) {
        error_ = "the instance record lacks its eye-catcher \"AMEC\"";
        return false;
    }
    if (std::memcmp(instance->anchor_name, "QORXBAMS", 8) != 0) {
        error_ = "the instance record does not name the anchor \"QORXBAMS\"";
        return false;
    }
    if (instance->methods == nullptr) {
        error_ = "the instance record has no method table";
        return false;
    }
    return true;
}

}  // namespace qor_host
