#pragma once

#include "BaseSet.h"

namespace tavi4cxx {

class LabelElementSpace;

// The label side of kelvo::ISetData for label root sets and label subsets:
// adds and removes by label and element, the bulk label path, the refusal
// of the integer variants, and the insert chain through which an insert
// travels up to the set's ancestors. The chain operations work on the
// session's element number in flight (lastElNr): a reservation on the way
// may run a full flush, which gives a new label its real number there.
class BaseLabelSet : public BaseSet {
public:
    BaseLabelSet();
    ~BaseLabelSet() override;

    bool contains(const char* label) const override;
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

    ElNr internalAddLabel(const char* label) override;
    ElNr internalAddLabel(int label) override;
    // Refused for a read-only set, which keeps its state.
    void emptyRecursive() override;

    // --- the insert chain, in slot order ---
    // Implied insert of a temporary number that existed before the insert.
    virtual void addImpliedNew() = 0;
    // Implied insert of the temporary number the insert itself created.
    virtual void addImpliedCreated() = 0;
    // The number of a label received from the host that this set holds, or
    // ElNrNotFound; waits for the space's labels.
    virtual ElNr findLabelInSet(const char* label) = 0;
    // Explicit inserts of a real number, of an earlier temporary number and
    // of one the insert created.
    virtual void addExisting() = 0;
    virtual void addNew() = 0;
    virtual void addCreated() = 0;

    LabelElementSpace* labelSpace() const;

protected:
    ElNr& inFlight() const;
    // The bulk path of appendLabels and setLabels.
    void insertLabels(bool replace, const char* const* labels, int count);
    // An implied insert of the number in flight into tempInserts, keeping an
    // explicit flag; false when the reservation ran a full flush, which
    // sent the insert that implied it.
    bool recordImpliedTemp();
};

} // namespace tavi4cxx
