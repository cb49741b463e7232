#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// The least a walk through the public interface can cost: an iterator whose
// next(), element() and getIntLabel() are one virtual call each and do
// nothing else, over an array in memory. Made in its own translation unit and
// walked in another, so that the calls are neither inlined nor devirtualized.
namespace walkfloor {

class Element {
public:
    virtual ~Element() = default;
    virtual int getIntLabel() const = 0;
};

class Iterator {
public:
    virtual ~Iterator() = default;
    virtual bool next() = 0;
    virtual const Element* element() const = 0;
};

// An iterator over numbers[0..n); each element's label is its number.
std::unique_ptr<Iterator> iterate(const int32_t* numbers, size_t n);
// The same iterator made in a shared library of its own: each call crosses
// into it, as an application's calls into kelvosdk do, which on some
// processors costs more than a call within the program.
std::unique_ptr<Iterator> iterateShared(const int32_t* numbers, size_t n);

} // namespace walkfloor
