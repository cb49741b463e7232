#pragma once

#include "BaseLabelSet.h"
#include "Common/SmartPtr.h"
#include "LabelRootSetCallBack.h"

namespace tavi4cxx {

class Session;

// A root set of labels (type 9): its members are the labels of its element
// space, which bears its name, plus the labels added on the client and not
// yet sent. It keeps no element array: membership, ordinals and iteration
// come from the space; adds and removes wait in the set base's pending
// changes for the next full flush.
class LabelRootSet : public BaseLabelSet {
public:
    LabelRootSet(TAVI::IData* remote, Session* session, const char* name);
    ~LabelRootSet() override;

    // The object of type 9 for the session's factory.
    static BaseData* create(TAVI::IData* remote, Session* session, const char* name);

    void empty() override;
    kelvo::IElement* createElement() override;

    ElNr ordToElNr(int ordinal) override;
    int elnrToOrd(ElNr number) override;
    // Not a member: a pending delete; else a label of the space, or a
    // temporary number added to the set.
    bool inSet(ElNr number) const override;
    BaseSetIterator* internalCreateIterator() override;
    bool checkInSetForWrite(ElNr number) override;
    // A label with a real number is a member already.
    void addImpliedExisting(ElNr number) override;
    // Wait for the space's labels.
    void getElements() override;
    void ensureElements() override;
    // A new label is sent first, so the delete holds its real number; the
    // label reads as missing until the flush.
    void internalRemove(ElNr number) override;
    void addImpliedNew() override;
    void addImpliedCreated() override;
    ElNr findLabelInSet(const char* label) override;
    void addExisting() override;
    void addNew() override;
    void addCreated() override;
    // Connects to the host and to the element space of the set's name; a
    // failure closes the host object, deletes this object and passes the
    // error on.
    void init() override;

private:
    void recordNew(bool isExplicit);

    Common::SmartPtr<LabelRootSetCallBack> callBack;
};

} // namespace tavi4cxx
