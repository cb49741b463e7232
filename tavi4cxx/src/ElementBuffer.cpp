#include "ElementBuffer.h"

namespace tavi4cxx {

ElementBuffer::ElementBuffer(MultiDimView* owner) : Buffer<int32_t>(owner), pending(0) {}

ElementBuffer::~ElementBuffer() = default;

void ElementBuffer::renumber(const ElNr* table, int size)
{
    Buffer<int32_t>::renumber(table, size);
    for (int32_t i = 0; i < count; ++i)
        values[static_cast<size_t>(i)] = mapped(values[static_cast<size_t>(i)], table, size);
    pending = mapped(pending, table, size);
}

} // namespace tavi4cxx
