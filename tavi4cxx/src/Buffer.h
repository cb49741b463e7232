#pragma once

#include <string>
#include <vector>

#include "BufferBase.h"

namespace tavi4cxx {

// The write buffer of one value type: int (flushInts), double (flushDoubles)
// or std::string (flushStrings, 32 bytes of budget per value whatever its
// length).
template <class T>
class Buffer : public BufferBase {
public:
    static constexpr int valueSize = std::is_same_v<T, std::string> ? 32 : static_cast<int>(sizeof(T));

    explicit Buffer(MultiDimView* owner) : BufferBase(owner, valueSize) {}
    ~Buffer() override = default;

    // The caller has made its view the identifier's current flusher.
    void add(const Tuple* tuple, const T& value)
    {
        addTuple(tuple);
        values.push_back(value);
        ++count;
    }

protected:
    void reserveValues(size_t entries) override { values.reserve(entries); }
    void clearValues() override { values.clear(); }
    void send(int reqNr) override;

    std::vector<T> values;
};

extern template class Buffer<int32_t>;
extern template class Buffer<double>;
extern template class Buffer<std::string>;

} // namespace tavi4cxx
