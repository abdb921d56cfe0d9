// The instance-creation entry: one instance record and method table per
// access-method instance the host asks for.
#include "frame/create_instance.h"

#include <cstring>

#include "frame/host_services.h"
#include "frame/method_table.h"

namespace qor {
namespace {

constexpr std::int32_t xcmd_option = 12356;

// Both texts go to the host with their terminating NUL counted.
constexpr char xcmd_unreadable[] = "ERROR: Unable to retrieve the value of the XCMD option";
constexpr char xcmd_off[] = "The SFTP access method is not allowed because the NOXCMD option is in effect";
static_assert(sizeof(xcmd_unreadable) == 55);
static_assert(sizeof(xcmd_off) == 77);

constexpr std::int64_t instance_record_size = 64;

}  // namespace

void create_instance(instance_record** instance_out, status_code* status_out) {
    // The method runs external programs, so it is refused when the host
    // forbids them; nothing is allocated before that check.
    double xcmd = 0.0;
    if (host().host_get_option(xcmd_option, &xcmd, session()) != status::success) {
        set_message_args({text_arg(xcmd_unreadable, sizeof(xcmd_unreadable))});
        *status_out = status::failed;
        return;
    }
    if (xcmd == 0.0) {
        set_message_args({text_arg(xcmd_off, sizeof(xcmd_off))});
        *status_out = status::failed;
        return;
    }

    *instance_out = nullptr;
    auto* instance = static_cast<instance_record*>(default_alloc(instance_record_size));
    if (instance == nullptr) {
        *status_out = status::no_memory;
        return;
    }
    std::memcpy(instance->eye_catcher, "AMEC", 4);
    std::memcpy(instance->anchor_name, "QORXBAMS", 8);

    auto* table = static_cast<method_slot*>(default_alloc(method_table_size));
    if (table == nullptr) {
        give_back(instance);
        *status_out = status::no_memory;
        return;
    }
    fill_method_table(table);
    instance->methods = table;
    *instance_out = instance;
    *status_out = status::success;
}

}  // namespace qor
