#pragma once

#include "Tuple.h"

namespace tavi4cxx {

// The tuple an iterator hands out with tuple(): registered with the session
// like every tuple, but owned by the iterator, so an application that closes
// it leaves it alone.
class InternTuple : public Tuple {
public:
    InternTuple(int dimension, const std::vector<Common::SmartPtr<BaseSet>>& sets);
    ~InternTuple() override;

    void close() override;
};

} // namespace tavi4cxx
