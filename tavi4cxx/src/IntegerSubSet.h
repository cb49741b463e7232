#pragma once

#include "BaseSet.h"
#include "FetchedSubSet.h"

namespace tavi4cxx {

class Session;

// A set of integers of the model: a subset of "Integers", directly or through
// other integer subsets (type 11). Answers from the element list it fetches on
// demand plus its pending inserts; single changes are buffered until the next
// full flush, bulk ones and empty go to the host at once.
class IntegerSubSet : public FetchedSubSet<BaseSet> {
public:
    IntegerSubSet(TAVI::IData* remote, Session* session, const char* name);
    ~IntegerSubSet() override;

    // The object of type 11 for the session's factory.
    static BaseData* create(TAVI::IData* remote, Session* session, const char* name);

    bool contains(int label) const override;
    using BaseSet::contains;
    void add(int label) override;
    void add(const char* label) override;
    void add(const kelvo::IElement* element) override;
    void appendLabels(const char* const* labels, int count) override;
    void setLabels(const char* const* labels, int count) override;
    void appendLabels(const int* labels, int count) override;
    void setLabels(const int* labels, int count) override;
    void remove(int label) override;
    void remove(const char* label) override;
    using BaseSet::remove;
    kelvo::IElement* createElement() override;

    BaseSetIterator* internalCreateIterator() override;
    ElNr internalAddLabel(const char* label) override;
    ElNr internalAddLabel(int label) override;
    void emptyRecursive() override;
    void addImpliedExisting(ElNr number) override;
    void ensureElements() override;
    ElNr findIntLabelInSet(int label);

protected:
    void checkParent(BaseSet* candidate) const override;

private:
    void addElNr(ElNr number);
    void insertLabels(bool replace, const int* labels, int count);
};

} // namespace tavi4cxx
