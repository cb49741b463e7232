#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "BaseData.h"
#include "Common/SmartPtr.h"
#include "Common/Time.h"
#include "ElNr.h"
#include "SharedElementArray.h"
#include "kelvo/ISetData.h"

namespace tavi4cxx {

class BaseSetIterator;
class Element;
class ElementSpace;
class RenumberTable;

// Implementation base of every set: the buffered inserts (two maps keyed by
// element number, value true for an explicit insert, false for one implied
// by a subset) and deletes, their share of the session's write budget, the
// open iterators, the child sets and the receiver of the set's contents,
// which is also the set's error handler. Application thread only.
class BaseSet : public virtual BaseData, public virtual kelvo::ISetData {
public:
    using InsertMap = std::unordered_map<ElNr, bool>;

    BaseSet();
    ~BaseSet() override;

    // --- kelvo::ISetData parts common to every set ---
    kelvo::DataType getType() const override;
    kelvo::ValueType getValueType() const override;
    int getDimension() const override;
    int getCardinality() const override;
    bool contains(const kelvo::IElement* element) const override;
    bool contains(const char* label) const override;
    bool contains(int label) const override;
    void remove(const kelvo::IElement* element) override;
    kelvo::ISetIterator* createIterator() override;
    bool elementCompatible(const kelvo::IElement* element) override;

    // --- slots every set kind fills ---
    void onSessionClose() override;
    void onSingleClose() override;
    void onUsersDetached() override;
    void onChanged(int dataVersion) override;
    virtual ElNr ordToElNr(int ordinal) = 0;
    virtual int elnrToOrd(ElNr number) = 0;
    virtual bool inSet(ElNr number) const = 0;
    virtual BaseSetIterator* internalCreateIterator() = 0;
    virtual ElNr internalAddLabel(const char* label) = 0;
    virtual ElNr internalAddLabel(int label) = 0;
    virtual void emptyRecursive();
    virtual bool checkInSetForWrite(ElNr number) = 0;
    virtual void addImpliedExisting(ElNr number) = 0;
    virtual void getElements() = 0;
    virtual void ensureElements() = 0;
    virtual void internalRemove(ElNr number);

    ElementSpace* getElementSpace() const { return space; }
    // Null for a root set.
    BaseSet* getParentSet() const { return parent; }
    void registerChildSet(BaseSet* child);
    void unregisterChildSet(BaseSet* child);
    void removeIterator(BaseSetIterator* iterator);
    size_t getIteratorCount() const { return iterators.size(); }

    bool reserveTemp(ElNr& number);
    bool reserveReal(ElNr& number);
    // Records a pending insert: reserves budget (a flush may run and renumber
    // number), stores the entry, then marks the space, so the next flush sends it.
    void recordRealInsert(ElNr& number, bool isExplicit);
    void recordTempInsert(ElNr& number, bool isExplicit);
    void returnBufferReservations();
    void clearBuffers();
    bool flushInserts(int requestNumber, bool clearFirst, const Common::Time& deadline);
    void flushDeletes(int requestNumber, const Common::Time& deadline);
    int internalGetCardinality();
    void markRealInserts(const InsertMap& subsetInserts);
    void markTempInserts(const InsertMap& subsetInserts);
    // Moves the pending inserts of temporary numbers to their new numbers and
    // renumbers temporary pending deletes; numbers the table holds no answer
    // for stay as they are.
    void renumber(const RenumberTable& table);
    // An explicit insert of the bulk path: recorded without a reservation
    // (its batches are bounded by the budget).
    void recordBulkInsert(ElNr number);
    // Sends one empty insert block with clearFirst: the host empties the set.
    void flushEmptyInsert(int requestNumber);
    // Sends block (at most one transmission of element numbers) as one
    // insert block, counted as a flush in flight (counted out again when the
    // send fails); runtime failures are converted.
    void sendInsertBlock(int requestNumber, const std::vector<int32_t>& block, bool clearFirst,
                         const Common::Time& deadline);
    void markIteratorsOutOfDate();
    // The host refused to empty what the client emptied already: this set
    // and those below it fetch their state again.
    void forgetContentsTree();
    // Raises "Write attempt on read only data." when this set or a set below
    // it is read-only.
    void checkWritableTree();
    bool isPendingDelete(ElNr number) const;

    const InsertMap& getRealInserts() const { return realInserts; }
    const InsertMap& getTempInserts() const { return tempInserts; }
    int getDeleteCount() const { return deleteCount; }

protected:
    void deleteIterators();
    // The element of this library behind element; raises for null or a
    // foreign implementation.
    const Element* requireElement(const kelvo::IElement* element) const;
    // Raises "This is not an element of <space>." for an element of another space.
    void requireSameSpace(const Element* element) const;
    // Appends number to the pending deletes, growing the list (a reservation
    // that may run a full flush, after which number is taken back from the
    // number in flight) and marking the space.
    void queueDelete(ElNr& number);
    // The client side of an emptied set: the fetched elements, the pending
    // inserts and deletes (their budget goes back), the count; then every
    // child set's emptyRecursive. With keepRoom the array's memory stays for
    // the contents about to be fetched (a replacement), sparing the page
    // faults of fresh memory; the next fetch gives it back if far too large.
    void dropContents(bool keepRoom = false);

    ElementSpace* space;
    int32_t tempCapacity;
    int32_t tempIncrement;
    InsertMap tempInserts;
    InsertMap realInserts;
    int32_t realCapacity;
    int32_t realIncrement;
    std::vector<ElNr> deletes;
    int32_t deleteCount;
    int32_t deleteIncrement;
    // Holds one internal reference (addRef/releaseRef) on the parent; null
    // for root sets. A plain pointer: a session close drops it unreleased.
    BaseSet* parent;
    void setParent(BaseSet* set);
    void releaseParent();
    std::vector<BaseSet*> children;
    Common::SmartPtr<SharedElementArray> elementArray;
    std::vector<ElNr> elements;
    // Owned.
    std::vector<BaseSetIterator*> iterators;

private:
    bool reserve(int32_t& capacity, int32_t& increment, size_t entries, ElNr& number, const char* what);
};

} // namespace tavi4cxx
