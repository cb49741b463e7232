#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "BaseData.h"
#include "Common/SmartPtr.h"
#include "Common/Time.h"
#include "SessionObjects.h"
#include "SharedMultiDim.h"
#include "kelvo/IMultiDimData.h"

namespace tavi4cxx {

class BaseScalarDataView;
class BaseSet;
class BaseView;
class BaseViewIterator;
class BufferBase;
class DataCallBack;
class Filter;
class FullDomainWriter;
class MultiDimView;
class Session;

// A multi-dimensional identifier (type codes 34 to 37): the view on its whole
// domain (every view operation it does not implement goes to its main view,
// a typed view made in init), the owner of the views opened through filters,
// and the session's unit of flushing. Of its views only the current flusher
// holds unsent single-value writes; a write, read or sync through another
// view sends them first. Its SharedMultiDim counts the flushes the host has
// not yet acknowledged and is its error handler. Application thread only.
class MultiDimAdmin : public virtual BaseData, public virtual kelvo::IMultiDimData, public FlushAdmin {
public:
    MultiDimAdmin(TAVI::IData* remote, Session* session, const char* name, kelvo::ValueType valueType);
    // Deletes the opened views, then the main view.
    ~MultiDimAdmin() override;

    // The factories of the session's type-code table.
    static BaseData* createInt(TAVI::IData* remote, Session* session, const char* name);
    static BaseData* createDouble(TAVI::IData* remote, Session* session, const char* name);
    static BaseData* createElement(TAVI::IData* remote, Session* session, const char* name);
    static BaseData* createString(TAVI::IData* remote, Session* session, const char* name);

    // --- kelvo::IData / kelvo::IDataView: the main view's, except these ---
    kelvo::DataType getType() const override;
    kelvo::ValueType getValueType() const override;
    int getDimension() const override;
    int getCardinality() const override;
    void empty() override;
    void setValues(const double* values, int count) override;
    void setValues(const int* values, int count) override;
    void setValues(const char* const* values, int count) override;
    void setValues(const std::string* values, int count) override;
    void setValuesCMO(const double* values, int count) override;
    void setValuesCMO(const int* values, int count) override;
    void setValuesCMO(const char* const* values, int count) override;
    void setValuesCMO(const std::string* values, int count) override;
    double getDouble(const kelvo::ITuple* tuple) override;
    double getDouble(const kelvo::Tuple& tuple) override;
    int getInt(const kelvo::ITuple* tuple) override;
    int getInt(const kelvo::Tuple& tuple) override;
    const kelvo::IElement* getElement(const kelvo::ITuple* tuple) override;
    const kelvo::IElement* getElement(const kelvo::Tuple& tuple) override;
    const char* getString(const kelvo::ITuple* tuple) override;
    const char* getString(const kelvo::Tuple& tuple) override;
    const kelvo::ISetData* getIndexDomain(int index) override;
    kelvo::IIterator* createIterator(int tuplesAhead) override;
    kelvo::ITuple* createTuple() override;
    kelvo::IElement* createElementValue() override;
    void setValue(const kelvo::ITuple* tuple, double value) override;
    void setValue(const kelvo::Tuple& tuple, double value) override;
    void setValue(const kelvo::ITuple* tuple, int value) override;
    void setValue(const kelvo::Tuple& tuple, int value) override;
    void setValue(const kelvo::ITuple* tuple, const kelvo::IElement* value) override;
    void setValue(const kelvo::Tuple& tuple, const kelvo::IElement* value) override;
    void setValue(const kelvo::ITuple* tuple, const char* value) override;
    void setValue(const kelvo::Tuple& tuple, const char* value) override;
    bool tupleCompatible(const kelvo::ITuple* tuple) override;
    bool tupleValid(const kelvo::ITuple* tuple) override;
    void insert(const kelvo::Tuple& tuple, double value) override;
    void insert(const kelvo::Tuple& tuple, int value, bool create) override;
    void insert(const kelvo::Tuple& tuple, const kelvo::IElement* value) override;
    void insert(const kelvo::Tuple& tuple, const char* value, bool create) override;
    bool flush() override;

    // --- kelvo::IMultiDimData ---
    kelvo::IIterator* createIterator(kelvo::IFilter* filter, int tuplesAhead) override;
    kelvo::IDataView* openView(kelvo::IFilter* filter) override;
    kelvo::IFilter* createFilter() override;
    void sync() override;

    // --- BaseData ---
    void init() override;
    void onChanged(int dataVersion) override;
    void onSessionClose() override;
    // Sends the buffered writes, ends every view and closes the host object
    // once its flushes are acknowledged; unlists the identifier whatever fails.
    void onSingleClose() override;
    void clearFlushes() override;

    // --- FlushAdmin: the session's flushes ---
    void clearBuffers() override;
    bool releaseEmptyBuffers() override;
    void renumberBuffers(const RenumberTable& table) override;
    void storeCurrentFlusher(int requestNumber, const Common::Time& deadline) override;
    void cancelFlushes() override;

    // --- for the views, buffers and writers ---
    // view becomes the current flusher; another's entries are sent first.
    void makeCurrentFlusher(MultiDimView* view);
    bool isCurrentFlusher(const MultiDimView* view) const { return currentFlusher == view; }
    // Before a dense write through view: its own entries are dropped,
    // another view's sent, the flush in flight awaited.
    void prepareFlusher(MultiDimView* view);
    // Sends the current flusher's entries; a new label of an index or of
    // the values still unsent makes it a full session flush.
    void flushCurrentFlusher();
    // Every read: the entries sent and every flush acknowledged.
    void finishFlushes();
    // The same, leaving no current flusher.
    void finishFlushesAndReset();
    // A buffer flush of view: its callback is the flush in flight, counted.
    void setCurrentFlusher(MultiDimView* view);
    // Takes back the flush counted by setCurrentFlusher whose send failed.
    void withdrawFlush();
    // One dense chunk: refused on a stored flush error, counted, sent.
    void flushWriter(FullDomainWriter* writer);
    // The wait for the flushes timed out: nothing is in flight any more.
    void dropFlushInFlight();
    void addBuffer(BufferBase* buffer);
    void removeBuffer(BufferBase* buffer);
    void addView(BaseView* view);
    // Unlists view and deletes it.
    void removeView(BaseView* view);
    // An iterator over a filter that fixes every index: a scalar view of its
    // own (not one of the opened views) wrapped in a scalar view iterator.
    BaseViewIterator* openScalarViewForIterator(Filter* filter, const TAVI::Filter& wire);
    size_t getOpenedViewCount() const { return openedViews.size(); }
    MultiDimView* getMainView() const { return mainView; }
    SharedMultiDim* getShared() const { return shared.get(); }
    bool isReadOnly() const { return readOnly; }
    bool hasFlushInFlight() const { return flushInFlight.get() != nullptr; }
    size_t getBufferCount() const { return buffers.size(); }

private:
    // The typed view of this value type over remote; range: the range set
    // of element values.
    MultiDimView* makeView(TAVI::IData* remote, Filter* filter,
                           const Common::SmartPtr<DataCallBack>& callback, BaseSet* range);
    // The scalar view of this value type over remote.
    BaseScalarDataView* makeScalarView(TAVI::IData* remote, Filter* filter, BaseSet* range);
    Common::SmartPtr<DataCallBack> exportCallBack();
    // Waits for the identifier's flushes when one is in flight.
    void awaitFlushInFlight();

    MultiDimView* mainView;
    MultiDimView* currentFlusher;
    // Held, so that it outlives a view closed while its flush is awaited.
    Common::SmartPtr<DataCallBack> flushInFlight;
    std::vector<BufferBase*> buffers;
    std::vector<BaseView*> openedViews;
    Common::SmartPtr<SharedMultiDim> shared;
    int32_t dimension;
    kelvo::ValueType valueType;
    std::string name;
};

} // namespace tavi4cxx
