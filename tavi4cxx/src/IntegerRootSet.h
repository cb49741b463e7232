#pragma once

#include "BaseSet.h"
#include "BaseSetIterator.h"
#include "IntElement.h"

namespace tavi4cxx {

class IntegerElementSpace;
class Session;

// The built-in read-only set "Integers": every integer the engine can
// represent, answered by arithmetic on element numbers; no host object.
class IntegerRootSet : public BaseSet {
public:
    IntegerRootSet(Session* session, IntegerElementSpace* space);
    ~IntegerRootSet() override;

    int getCardinality() const override;
    void empty() override;
    bool contains(int label) const override;
    using BaseSet::contains;
    void add(int label) override;
    void add(const char* label) override;
    void add(const kelvo::IElement* element) override;
    void appendLabels(const char* const* labels, int count) override;
    void setLabels(const char* const* labels, int count) override;
    void appendLabels(const int* labels, int count) override;
    void setLabels(const int* labels, int count) override;
    void remove(const kelvo::IElement* element) override;
    void remove(int label) override;
    void remove(const char* label) override;
    kelvo::IElement* createElement() override;

    void init() override;
    void onSingleClose() override;
    ElNr ordToElNr(int ordinal) override;
    int elnrToOrd(ElNr number) override;
    bool inSet(ElNr number) const override;
    BaseSetIterator* internalCreateIterator() override;
    ElNr internalAddLabel(const char* label) override;
    ElNr internalAddLabel(int label) override;
    bool checkInSetForWrite(ElNr number) override;
    void addImpliedExisting(ElNr number) override;
    void getElements() override;
    void ensureElements() override;
    // Refused: writers convert labels of "Integers" arithmetically.
    ElNr findIntLabelInSet(int label);

private:
    void readonly(kelvo::KelvoMessageCode code, const char* trace) const;
};

// Walks element numbers 2 .. 0x7FFFFFF9; current 1 is before the first.
class IntegerRootSetIterator : public BaseSetIterator {
public:
    IntegerRootSetIterator(IntegerRootSet* integers, kelvo::ICallBack** callbackField);
    // Gives the embedded element's set reference back unless the set is
    // being destroyed.
    ~IntegerRootSetIterator() override;

    void reset() override;
    bool next() override;
    void getElement(kelvo::IElement* element) override;
    const kelvo::IElement* element() const override;
    ElNr nextElementNumber() override;
    bool lowerBound(const kelvo::IElement* element) override;
    bool lowerBoundLabel(const char* label) override;
    bool lowerBoundLabel(int label) override;

    // The element number of the position (1 before the first).
    ElNr currentElementNumber() const { return current; }
    // The integer label of the position; false when not on an element.
    bool currentLabel(int& label) const;

private:
    bool onPosition() const { return current >= FirstIntegerElNr && current <= LastIntegerElNr; }

    int32_t current;
    // The handle element() returns; owned, not registered with the session.
    mutable IntElement valueElement;
};

} // namespace tavi4cxx
