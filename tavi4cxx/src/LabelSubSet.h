#pragma once

#include "BaseLabelSet.h"
#include "FetchedSubSet.h"

namespace tavi4cxx {

class Session;

// A set of labels that is a subset of another label set (type 10): shares
// its parent's element space, fetches its element numbers on demand and
// passes its inserts on to its ancestors as implied inserts.
class LabelSubSet : public FetchedSubSet<BaseLabelSet> {
public:
    LabelSubSet(TAVI::IData* remote, Session* session, const char* name);
    ~LabelSubSet() override;

    // The object of type 10 for the session's factory.
    static BaseData* create(TAVI::IData* remote, Session* session, const char* name);

    kelvo::IElement* createElement() override;
    BaseSetIterator* internalCreateIterator() override;
    // Waits for the space's labels, then fetches the elements.
    void ensureElements() override;
    void addImpliedExisting(ElNr number) override;
    void addImpliedNew() override;
    void addImpliedCreated() override;
    // A host label this set holds; labels made on the client are not found.
    ElNr findLabelInSet(const char* label) override;
    void addExisting() override;
    void addNew() override;
    void addCreated() override;

protected:
    void checkParent(BaseSet* candidate) const override;

private:
    // The explicit insert of a temporary number; implied tells the parent
    // how (addImpliedNew or addImpliedCreated).
    void addTemporary(void (BaseLabelSet::*implied)());
};

} // namespace tavi4cxx
