// Slot 35: the record-level entries of an open file.
#include "frame/file_context.h"
#include "frame/host_services.h"
#include "frame/slots.h"

namespace qor {
namespace {

// A slot's entry in its typed form (through the type that matches every function).
template <class Entry>
Entry typed(slot_entry entry) {
    return reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(entry));
}

}  // namespace

// The entries come from the method table of the instance the context was
// found under, except the stream reader, which has no slot of its own. The
// host owns the vector: the module keeps only a reference in the context and
// never frees it.
status_code make_record_vector(file_context* context, record_vector** vector_out) {
    if (context == nullptr || vector_out == nullptr) return status::nothing_open;
    const method_slot* methods = context->anchor != nullptr ? context->anchor->methods : nullptr;
    if (methods == nullptr) return status::nothing_open;

    auto* vector = static_cast<record_vector*>(default_alloc(record_vector_size, not_zeroed));
    if (vector == nullptr) return status::no_memory;
    vector->context = context;
    const bool stream_input =
        (context->open_flags & open_input) != 0 && (context->record_format & recfm_stream) != 0;
    vector->read = stream_input ? &read_stream_record : typed<read_entry>(methods[slot_read_record].entry);
    vector->write = typed<write_entry>(methods[slot_write_record].entry);
    vector->slot_12 = methods[12].entry;
    vector->slot_13 = methods[13].entry;
    vector->slot_15 = methods[15].entry;
    vector->slot_17 = methods[17].entry;

    context->record_vector = vector;
    *vector_out = vector;
    return status::success;
}

}  // namespace qor
