// What an open (slot 11 or slot 29) gave back.
#pragma once

#include "frame/file_context.h"
#include "frame/host_contract.h"
#include "frame/status_codes.h"

namespace qor_test {

struct opened {
    qor::status_code status = 0;
    qor::file_context* context = nullptr;
    qor::open_request request{};
};

}  // namespace qor_test
