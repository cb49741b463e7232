#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "BaseViewIterator.h"
#include "Common/SmartPtr.h"
#include "DataBlock.h"
#include "MultiDimIteratorData.h"
#include "TAVI/Interfaces.h"
#include "kelvo/IIterator.h"

namespace tavi4cxx {

class BaseSet;
class Filter;
class InternTuple;
class MultiDimIteratorCallBack;
class MultiDimView;
class Tuple;

// The block iterator of a view with free indices: walks the tuples and
// values the host sends in blocks, requested ahead of the application into
// its receiver's ring. next() moves within the current block without a lock
// or a host call; only an exhausted block asks for more and waits. States:
// running, out of date (the data changed, or a wait failed: nothing is read
// until a restart), at end. Whenever the iterator is not running on a block
// there is no current block, so no accessor reads a block a runtime thread
// may be refilling. The typed iterators add the accessors of their value
// type. Application thread only, except the receiver.
class MultiDimIterator : public BaseViewIterator {
public:
    enum State { Running = 0, OutOfDate = 1, AtEnd = 2 };

    // dimension: the free levels; filter: that of the iteration (copied), or
    // null for the view's own.
    MultiDimIterator(int dimension, MultiDimView* view, kelvo::ICallBack** callbackField, Filter* filter);
    // Unregisters the callback object and waits for the blocks being filled;
    // the filter copy and the intern tuple are ended by close or
    // parentClosed, or by the closing session.
    ~MultiDimIterator() override;
    MultiDimIterator(const MultiDimIterator&) = delete;
    MultiDimIterator& operator=(const MultiDimIterator&) = delete;

    // --- kelvo::IIterator ---
    void close() override;
    bool tupleValid(const kelvo::ITuple* tuple) override;
    void reset() override;
    bool next() override;
    int getDimension() override;
    kelvo::ITuple* createTuple() override;
    void getTuple(kelvo::ITuple* tuple) override;
    const kelvo::ITuple* tuple() const override;
    // The typed accesses report a cast error from the view's value type;
    // the typed iterators override those of theirs.
    const double& asDouble() override;
    const int& asInt() override;
    const kelvo::IElement* asElement() override;
    const std::string& asString() override;
    const char* asCString() override;
    kelvo::IElement* createElementValue() override;
    void getValue(double& value) override;
    void getValue(int& value) override;
    void getValue(kelvo::IElement* value) override;
    void getValue(std::string& value) override;
    bool lowerBound(const kelvo::ITuple* tuple) override;
    bool lowerBound(const kelvo::Tuple& tuple) override;

    // --- BaseViewIterator ---
    void parentClosed(bool sessionClosing) override;
    void onChanged(int changedVersion) override;

    // Once, after the host opened its iterator: the references and the ring.
    void setRemote(TAVI::IIterator* remote, MultiDimIteratorCallBack* callback, int ringSize, int blocksAhead,
                   int dataVersion);
    MultiDimIteratorData* getReceiver() const { return receiver.get(); }
    int getState() const { return state; }

protected:
    // "Not currently on a position." (code 4) without a current tuple,
    // "Iterator out of date." (code 5) when out of date.
    void checkPosition() const;
    // The current tuple's value in a block of T, or null when the position
    // check would fail: the accessors' path per tuple, with no guard.
    template <class T>
    const T* valueHere() const
    {
        if (!current || position < 0 || position >= currentCount || state == OutOfDate)
            return nullptr;
        return &static_cast<const DataBlock<T>*>(current)->getValue(static_cast<size_t>(position));
    }
    // The current tuple's value in a block of T, after the position check.
    template <class T>
    const T& currentValue() const
    {
        checkPosition();
        return static_cast<const DataBlock<T>*>(current)->getValue(static_cast<size_t>(position));
    }
    // Whether entries are traced: the level tested once per block, not per value.
    bool tracing() const { return traceOn; }
    // Whether the typed iterator's own logger traces.
    virtual bool accessorsTraced() const { return false; }
    // Ends what the iterator holds of the session's (the set references, the
    // intern tuple, the filter copy): sessionClosing only forgets them.
    void releaseSessionObjects(bool sessionClosing);
    const std::string& viewName() const;

    MultiDimView* view;
    Common::SmartPtr<MultiDimIteratorData> receiver;

private:
    // The tuple argument: not null, of this library, of the dimension.
    const Tuple* checkedTuple(const kelvo::ITuple* tuple) const;
    // next() past the current block.
    bool advance();
    void requestBlocks(bool all);
    // A new generation from the first tuple on the identifier's current data.
    void restart();
    bool search();
    // The steps of lowerBound for tuple.
    bool seek(const Tuple* tuple);
    void refreshTrace();
    void setCurrent(DataBlockBase* block);
    InternTuple* internTuple() const;

    Common::SmartPtr<TAVI::IIterator> remote;
    Common::SmartPtr<MultiDimIteratorCallBack> callback;
    // One internal reference each; forgotten unreleased when the session closes.
    std::vector<BaseSet*> domains;
    int32_t state;
    int32_t dimension;
    int32_t dataVersion;
    // Owned; registered with the session.
    Filter* filterCopy;
    std::vector<int32_t> key;
    // Index of the current tuple in the current block; -1 before the first.
    int32_t position;
    // Borrowed from the ring; null whenever the iterator is not on a block.
    DataBlockBase* current;
    int32_t currentCount;
    bool traceOn;
    // Registered with the session; made on first use.
    mutable InternTuple* intern;
};

} // namespace tavi4cxx
