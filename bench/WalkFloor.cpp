/*
 * Walks an array it does not own behind the abstract iterator: next() moves an index, and
 * element() copies the number there into one reused member and returns its address. A caller must
 * get true from next() before calling element().
 */
#include "WalkFloor.h"

#include <memory>

namespace walkfloor {

namespace {

class ArrayElement : public Element {
public:
    int getIntLabel() const override { return number; }
    int32_t number = 0;
};

class ArrayIterator : public Iterator {
public:
    ArrayIterator(const int32_t* numbers, size_t n) : numbers_(numbers), n_(n) {}
    bool next() override { return ++position_ < n_; }
    const Element* element() const override
    {
        current_.number = numbers_[position_];
        return &current_;
    }

private:
    const int32_t* numbers_;
    size_t n_;
    // Starts one before 0: the first increment wraps round to index 0.
    size_t position_ = static_cast<size_t>(-1);
    mutable ArrayElement current_;
};

} // namespace

// One source for both floors: the shared library's build names its entry
// iterateShared.
#ifndef KELVO_WALKFLOOR_ENTRY
#define KELVO_WALKFLOOR_ENTRY iterate
#endif

std::unique_ptr<Iterator> KELVO_WALKFLOOR_ENTRY(const int32_t* numbers, size_t n)
{
    return std::make_unique<ArrayIterator>(numbers, n);
}

} // namespace walkfloor
