#pragma once

#include <string>

#include "BaseView.h"
#include "TAVI/Records.h"
#include "kelvo/IScalarDataView.h"

namespace tavi4cxx {

// Base of the scalar views: views whose filter fixes every index, so they
// address one value and behave like a scalar identifier. The value is
// cached (fetched with a find of the empty tuple when unknown) and every
// change is sent at once with setScalarValue; nothing is buffered. The
// cardinality is the cache's state: -1 unknown, 0 the value is the default,
// 1 it differs. Every public operation checks its arguments and calls one
// of the internal accessors, which each kind overrides for the value types
// it accepts; the others raise a cast error here. Application thread only.
class BaseScalarDataView : public virtual BaseView, public virtual kelvo::IScalarDataView {
public:
    ~BaseScalarDataView() override;

    // --- kelvo::IKelvoObject, kelvo::IData ---
    void close() override;
    kelvo::DataType getType() const override;
    int getDimension() const override;
    int getCardinality() const override;
    void empty() override;

    // --- kelvo::IScalarData ---
    void setValue(double value) override;
    void setValue(int value) override;
    void setValue(const kelvo::IElement* value) override;
    void setValue(const char* value) override;
    void getValue(double& value) override;
    void getValue(int& value) override;
    void getValue(kelvo::IElement* value) override;
    void getValue(std::string& value) override;
    kelvo::IElement* createElementValue() override;
    const int& asInt() override;
    const double& asDouble() override;
    const std::string& asString() override;
    const kelvo::IElement* asElement() override;

    // --- kelvo::IDataView ---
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
    // The cache is unknown; the version is not looked at.
    void onChanged(int dataVersion) override;

    // --- the internal accessors: cast errors here, the kinds override theirs ---
    virtual void internalSetDoubleValue(double value);
    virtual const double& internalGetDoubleValue();
    virtual void internalSetIntValue(int value, bool create);
    virtual const int& internalGetIntValue();
    virtual void internalSetElementValue(const kelvo::IElement* value);
    virtual const kelvo::IElement* internalGetElementValue();
    virtual void internalSetStringValue(const char* value, bool create);
    virtual const char* internalGetCharValue();
    virtual const std::string& internalGetStringValue();
    // The fetch of a read: asks the host when the cache is unknown. Only a
    // complete answer makes it known.
    virtual void retrieveValue() const;

    // The default, the value and the cardinality from the host (initScalar).
    void initValueAndDefault();
    // Every read first: the identifier's writes sent and acknowledged, then
    // the value fetched when unknown.
    void prepareForRead() const;
    int readCardinality() const;
    // For the scalar view iterator that owns the view: 0 closes the host's
    // view, then as 1; 1 ends what the view holds of the session's (its
    // filter copy, an element kind's element and range set), then as 2; 2
    // deletes the view (its session is closing).
    void dispose(int mode);
    // True for a tuple of dimension 0; otherwise false, or with report the
    // tuple-dimension message raised.
    bool checkScalarTuple(const kelvo::ITuple* tuple, bool report) const;
    bool checkScalarTuple(const kelvo::Tuple& tuple, bool report) const;

protected:
    // The virtual bases are built by the most derived class.
    BaseScalarDataView();

    // The kinds' write rule: nothing when a known cache already holds the
    // value (same()); otherwise update() sets the cache and the cardinality,
    // and the value is sent.
    template <class Same, class Update>
    void writeValue(Same same, Update update)
    {
        if ((cardinality == 0 || cardinality == 1) && same())
            return;
        update();
        doWrite();
    }
    // Sends the cache after the identifier's writes; a refused write leaves
    // the cache unknown, so the next read asks the host and the next write
    // is sent.
    void doWrite();
    // After initScalar or a fetch filled the cache.
    virtual void cacheFilled() const {}
    // MessageInvalidUse "Scalar views have 1 value." for another count.
    void checkSingleValue(int count) const;
    [[noreturn]] void raiseCastError(const char* from, const char* to) const;

    mutable TAVI::Value value;
    TAVI::Value defaultValue;

private:
    [[noreturn]] void tupleDimensionError() const;
    // The tuple forms of the writes: the read-only and tuple checks, then setter.
    template <class TupleArg, class Setter>
    void writeAt(const char* trace, const TupleArg& tuple, Setter setter);
    // The first value of an array, for setValues.
    template <class T>
    const T& first(const T* values, int count) const;
};

} // namespace tavi4cxx
