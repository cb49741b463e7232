#pragma once

#include "Buffer.h"

namespace tavi4cxx {

// The write buffer of an element view: the values are element numbers of
// the range set (possibly temporary numbers of new labels), renumbered like
// the tuples.
class ElementBuffer : public Buffer<int32_t> {
public:
    explicit ElementBuffer(MultiDimView* owner);
    ~ElementBuffer() override;

    // The value is kept in the buffer while the tuple is appended, so that a
    // full flush run by the growth renumbers it too.
    void add(const Tuple* tuple, ElNr value)
    {
        pending = value;
        addTuple(tuple);
        values.push_back(pending);
        ++count;
    }
    void renumber(const RenumberTable& table) override;

private:
    ElNr pending;
};

} // namespace tavi4cxx
