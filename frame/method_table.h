// The method table: which function answers each slot.
#pragma once

#include "frame/host_contract.h"

namespace qor {

// Fills slots 0 to 37 of a zero-filled table; slots 38 to 45 stay empty.
void fill_method_table(method_slot* table);

}  // namespace qor
