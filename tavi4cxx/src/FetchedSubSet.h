#pragma once

#include "BaseSet.h"
#include "Common/SmartPtr.h"
#include "SubSetCallBack.h"

namespace tavi4cxx {

// What every subset (of integers or of labels, Base being the set base of
// its kind) does alike: it learns its parent from the host and opens it,
// fetches its elements on demand as one ascending array, answers membership
// and ordinals from that array and its pending inserts, and empties itself
// through the host. Instantiated for both kinds in FetchedSubSet.cpp.
template <class Base>
class FetchedSubSet : public Base {
public:
    ~FetchedSubSet() override;

    // Opens the parent through the session (ancestors first); a failure
    // closes the host object, deletes this object and passes the error on.
    void init() override;
    void onChanged(int dataVersion) override;
    void getElements() override;
    bool inSet(ElNr number) const override;
    // Membership without a flush; a temporary number needs no fetch.
    bool checkInSetForWrite(ElNr number) override;
    ElNr ordToElNr(int ordinal) override;
    int elnrToOrd(ElNr number) override;
    void empty() override;

    bool areElementsValid() const { return elementsValid; }
    int getTransferState() const { return this->elementArray->getState(); }
    BaseSet* getParent() const { return this->parent; }

protected:
    FetchedSubSet();
    // Raises when candidate cannot be this kind's parent.
    virtual void checkParent(BaseSet* candidate) const = 0;
    bool holds(ElNr number) const;
    // Reads in the host's numbering: a full flush first when something is
    // pending for this set or its space.
    void flushIfPending();

    Common::SmartPtr<SubSetCallBack> callBack;
    bool elementsValid;
};

} // namespace tavi4cxx
