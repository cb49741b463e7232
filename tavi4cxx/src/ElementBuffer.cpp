/*
 * Carries a write buffer of element numbers through a renumbering: first the base class's part,
 * then the stored values, then the value still being added.
 */
#include "ElementBuffer.h"

namespace tavi4cxx {

ElementBuffer::ElementBuffer(MultiDimView* owner) : Buffer<int32_t>(owner), pending(0) {}

ElementBuffer::~ElementBuffer() = default;

void ElementBuffer::renumber(const RenumberTable& table)
{
    Buffer<int32_t>::renumber(table);
    for (int32_t i = 0; i < count; ++i)
        values[static_cast<size_t>(i)] = mapped(values[static_cast<size_t>(i)], table);
    pending = mapped(pending, table);
}

} // namespace tavi4cxx
