#pragma once

#include "kelvo/IIterator.h"

namespace tavi4cxx {

// Base of the iterators a view hands out, and what the view needs of them:
// it tells them when the data behind the view changes and when the view
// itself is closed, and deletes them afterwards.
class BaseViewIterator : public kelvo::IIterator {
public:
    ~BaseViewIterator() override = default;
    // The view that lists the iterator is being closed; sessionClosing when
    // the whole session closes (then the session releases sets and tuples).
    virtual void parentClosed(bool sessionClosing) = 0;
    // dataVersion: the host's new version, or -1 when the identifier's own
    // buffered writes are being sent.
    virtual void onChanged(int dataVersion) = 0;
};

} // namespace tavi4cxx
