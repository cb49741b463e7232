#pragma once

#include <cstdint>

#include "Common/SmartPtr.h"
#include "ElNr.h"
#include "ErrorHandler.h"
#include "kelvo/ISetIterator.h"

namespace tavi4cxx {

class BaseSet;

// Implementation base of the set iterators. Owned by its set, which marks it
// out of date when the host reports a change.
class BaseSetIterator : public kelvo::ISetIterator {
public:
    enum State : int32_t { Running = 0, OutOfDate = 1, AtEnd = 2 };

    // Takes an internal reference on set and a counted one on errorHandler.
    BaseSetIterator(BaseSet* set, ErrorHandler* errorHandler);
    ~BaseSetIterator() override;
    BaseSetIterator(const BaseSetIterator&) = delete;
    BaseSetIterator& operator=(const BaseSetIterator&) = delete;

    void close() override;
    bool elementCompatible(const kelvo::IElement* element) override;
    kelvo::IElement* createElement() override;
    // Advance without checks, for the whole-domain writer.
    virtual ElNr nextElementNumber() = 0;

    void setChanged() { state = OutOfDate; }
    // The set's element array may have moved or shrunk: forget any view of it.
    virtual void contentsMoved() {}
    void setRunning();
    int getState() const { return state; }
    BaseSet* getSet() const { return set; }
    // The set is being destroyed: forget it without releasing it.
    void detachSet() { set = nullptr; }

protected:
    // Hands the refusal to the callback (the route every public operation takes).
    void refuse(kelvo::KelvoMessageCode code, const char* text) const;

    // Internal reference, released by the destructor.
    BaseSet* set;
    Common::SmartPtr<ErrorHandler> errorHandler;
    int32_t state;
};

} // namespace tavi4cxx
