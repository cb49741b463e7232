#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "BaseView.h"
#include "BufferBase.h"
#include "Common/SmartPtr.h"
#include "ElNr.h"
#include "MultiDimAdmin.h"

namespace tavi4cxx {

class BaseSet;
class DataCallBack;
class ElementSpace;
class MultiDimIterator;
class Tuple;

// A view with at least one free index: what the typed views share. Every
// typed access reports a cast error here; each typed view overrides the
// accesses its value type accepts, with the write, read and dense-write
// cores below. Holds, per free index, the domain set (one internal
// reference) and its element space, the view's flush-acknowledgement
// callback, its write buffer and the scratch tuple of the kelvo::Tuple
// overloads. Application thread only.
class MultiDimView : public BaseView {
public:
    MultiDimView(TAVI::IData* remote, MultiDimAdmin* owner, Filter* filter,
                 const Common::SmartPtr<DataCallBack>& callback);
    ~MultiDimView() override;

    // --- kelvo::IDataView ---
    void close() override;
    kelvo::DataType getType() const override;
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

    // --- view hooks ---
    void onChanged(int dataVersion) override;
    void internalClose(bool sessionClosing) override;
    void onEmptied() override;
    // The block iterator of this value type over freeLevels free levels;
    // filter: that of the iteration, or null for the view's own.
    virtual MultiDimIterator* newIterator(Filter* filter, int freeLevels) = 0;
    // Bytes of one value in a write entry.
    virtual int valueSize() const = 0;
    // The range set of element values, else null.
    virtual BaseSet* getRangeSet() const { return nullptr; }

    // --- for the identifier and the buffers ---
    // The main view's tables, filled by the identifier's init; one internal
    // reference is taken on each set.
    void setDomain(const std::vector<ElementSpace*>& spaces, const std::vector<BaseSet*>& sets);
    // A filtered view's tables, from its filter and the identifier's main view.
    void initDomainFromFilter();
    // An iterator reading up to tuplesAhead (at least 1) tuples ahead, over
    // filter (null: the view's own); listed with this view. Every buffered
    // write of the session is sent first.
    kelvo::IIterator* createIter(int tuplesAhead, Filter* filter);
    // Sends the buffer (which holds entries) tagged reqNr.
    void sendBuffer(int reqNr, const Common::Time& deadline);
    BufferBase* getBuffer() const { return buffer; }
    void setBuffer(BufferBase* b) { buffer = b; }
    DataCallBack* getDataCallBack() const { return dataCallBack.get(); }
    int getDimensionValue() const { return dimension; }
    const std::vector<BaseSet*>& getDomainSets() const { return domainSets; }
    const std::vector<ElementSpace*>& getElementSpaces() const { return spaces; }
    // Whether a space of an index (or of the values) holds new labels or
    // set changes not yet sent.
    bool hasPendingSetChanges(bool withDeletes) const;
    // "{5,7}": the element numbers, for trace lines.
    static std::string tupleText(const kelvo::ITuple* tuple);

protected:
    // The tuple argument of a single-value access: not null, of this
    // library and of the view's dimension (MessageInvalidUse otherwise).
    const Tuple* checkedTuple(const kelvo::ITuple* tuple) const;
    // The scratch tuple filled from the record; with add, labels the domain
    // sets lack are added to them.
    const Tuple* convertTuple(const kelvo::Tuple& tuple);
    const Tuple* convertInsertTuple(const kelvo::Tuple& tuple);
    // The core of a buffered write: the read-only check, the tuple checks,
    // the buffer made on first use, this view the identifier's current
    // flusher, the entry appended. insertValue first adds the record's
    // labels that the domain sets lack to them.
    template <class BufferType, class Value>
    void bufferValue(const kelvo::ITuple* tuple, const Value& value);
    template <class BufferType, class Value>
    void bufferValue(const kelvo::Tuple& tuple, const Value& value);
    template <class BufferType, class Value>
    void insertValue(const kelvo::Tuple& tuple, const Value& value);
    template <class BufferType, class Value>
    void append(const Tuple* tuple, const Value& value, bool checkTuple);
    template <class BufferType>
    BufferType* ensureBuffer();
    // The core of a read: the identifier's writes sent and acknowledged,
    // then the host's find into record.
    void findValue(const Tuple* tuple, TAVI::Value& record);
    // The core of a dense write of the whole domain with a writer of class
    // Writer over values; range: the range set of element values.
    template <class Writer, class Source>
    void writeDomain(const Source* values, int count, bool columnMajor, BaseSet* range = nullptr);

    Common::SmartPtr<DataCallBack> dataCallBack;
    int32_t dimension;
    std::vector<ElementSpace*> spaces;
    // One internal reference each.
    std::vector<BaseSet*> domainSets;
    // Registered with the session; made on first use.
    Tuple* scratch;
    // Owned; made by the typed view on its first buffered write.
    BufferBase* buffer;
    std::vector<int32_t> elementNumbers;

private:
    void checkRecordDimension(const kelvo::Tuple& tuple) const;
    void releaseDomain();
    Tuple* scratchTuple();
};

} // namespace tavi4cxx

#include "MultiDimViewTemplates.h"
