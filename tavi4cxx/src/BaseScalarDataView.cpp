/*
 * Gives a scalar the full data view interface by treating it as data with one value at the
 * zero-dimensional tuple. Reads go through prepareForRead(), which finishes the owner's flushes
 * and refreshes an unknown cache before an internalGet accessor delivers the value. Writes check
 * that the owner is writable and that the tuple or count fits, then call an internalSet accessor.
 * doWrite() sends the cached value to the host and makes the identifier's other views fetch again.
 * The cache state is cardinality: -1 unknown, 0 equal to the default, 1 different from it.
 */
#include "BaseScalarDataView.h"

#include <sstream>
#include <vector>

#include "Element.h"
#include "EmptyString.h"
#include "Filter.h"
#include "Logging.h"
#include "MultiDimAdmin.h"
#include "ScalarViewIterator.h"
#include "Session.h"
#include "Tuple.h"

KELVO_DEFINE_LOGGER("tavi4cxx.BaseScalarDataView")

namespace kelvo {

IScalarDataView::~IScalarDataView() = default;

} // namespace kelvo

namespace tavi4cxx {

namespace {
// The neutral results of the reads after a reported error.
const int zeroInt = 0;
// asInt() and asDouble() return references, so their fallbacks have to outlive the call.
const double zeroDouble = 0.0;
} // namespace

BaseScalarDataView::BaseScalarDataView()
    : BaseView(nullptr, nullptr, nullptr) // ignored: the most derived class builds the virtual base
{}

BaseScalarDataView::~BaseScalarDataView() = default;

// ------------------------------------------------------------ checks

void BaseScalarDataView::checkSingleValue(int count) const
{
    // The read-only check comes first, so a read-only scalar is refused for that reason even when
    // the count is wrong as well.
    owner->checkWritable();
    if (count != 1)
        errorHandler->localError(kelvo::MessageInvalidUse, "Scalar views have 1 value.");
}

void BaseScalarDataView::tupleDimensionError() const
{
    const std::string text = "scalar '" + viewName + "': tuple dimension must be 0.\n";
    errorHandler->localError(kelvo::MessageInvalidUse, text.c_str());
}

// With report false the result is a plain answer, as tupleCompatible() needs. With report true a
// mismatch leaves through localError(), so callers such as getDouble() need not test the result.
bool BaseScalarDataView::checkScalarTuple(const kelvo::ITuple* tuple, bool report) const
{
    if (!tuple) {
        if (report)
            errorHandler->localError(kelvo::MessageInvalidUse, "The tuple argument cannot be null.");
        return false;
    }
    if (tuple->getDimension() == 0)
        return true;
    if (report)
        tupleDimensionError();
    return false;
}

// This form takes a reference, so only the dimension is left to check.
bool BaseScalarDataView::checkScalarTuple(const kelvo::Tuple& tuple, bool report) const
{
    if (tuple.dimension == 0)
        return true;
    if (report)
        tupleDimensionError();
    return false;
}

// This never returns, because localError() leaves by exception. The accessors with a reference or
// pointer result rely on that: they end with this call and have no return statement.
void BaseScalarDataView::raiseCastError(const char* from, const char* to) const
{
    const std::string text = std::string("Cannot cast from '") + from + "' to '" + to + "'.";
    errorHandler->localError(kelvo::MessageInvalidUse, text.c_str());
}

template <class T>
const T& BaseScalarDataView::first(const T* values, int count) const
{
    // The count is checked before the pointer, so a null array with count 0 reports the count
    // error. values[0] is read only for a non-null array with count 1, and the result refers to
    // the caller's array.
    checkSingleValue(count);
    if (!values)
        errorHandler->localError(kelvo::MessageInvalidUse, "The values argument cannot be null.");
    return values[0];
}

// ------------------------------------------------------------ cache and host

void BaseScalarDataView::initValueAndDefault()
{
    KELVO_DEBUG(logger, viewName << ": initScalar()");
    // The host call delivers this flag too, but the view does not keep it: its write checks ask
    // the owner.
    bool readOnly = false;
    errorHandler->callHost("initScalar", [&](TAVI::Status& status) {
        remote->initScalar(defaultValue, value, readOnly, status);
    });
    // A value of 5 with a default of 0 gives 1. Equal values give 0, and empty() then has nothing
    // to send.
    cardinality = value != defaultValue ? 1 : 0;
    cacheFilled();
}

// A known cache returns at once, so repeated reads share one host call until onChanged() or a
// failed write sets -1. If find fails, the exception skips the assignment, cardinality stays -1
// and the next read asks again.
void BaseScalarDataView::retrieveValue() const
{
    if (cardinality == 0 || cardinality == 1)
        return;
    KELVO_DEBUG(logger, viewName << ": retrieveValue()");
    const std::vector<int32_t> noTuple;
    const bool found = errorHandler->callHost(
        "find", [&](TAVI::Status& status) { return remote->find(noTuple, value, status); });
    cardinality = found ? 1 : 0;
    cacheFilled();
}

void BaseScalarDataView::prepareForRead() const
{
    KELVO_TRACE(logger, viewName << ": prepareForRead()");
    // The flushes have to finish before the lookup; otherwise a write still buffered in another
    // view would be missing from the value that find returns.
    owner->finishFlushes();
    retrieveValue();
}

// Errors pass to the caller here, while getCardinality() guards this call and answers -1 after an
// error.
int BaseScalarDataView::readCardinality() const
{
    prepareForRead();
    return cardinality;
}

// The new value must already be in the cache when this is called, as it is the cache that is sent.
// An error is passed on, so callers run this inside a guard.
void BaseScalarDataView::doWrite()
{
    KELVO_TRACE(logger, viewName << ": doWrite()");
    // Saved because owner->onChanged() below resets this view's cardinality along with the others.
    // A write that enters with 1 ends with 1, and retrieveValue() then has nothing to fetch.
    const int32_t kept = cardinality;
    try {
        // Buffered writes through other views reach the host before this one.
        owner->finishFlushesAndReset();
        // Set before the host call, so the mark stands even if that call fails.
        getSession()->setDataChanged();
        errorHandler->callHost("setValue",
                               [&](TAVI::Status& status) { remote->setScalarValue(value, status); });
    } catch (const InternalException&) {
        // The cache now holds a value that the host may not have accepted. Marking it unknown
        // makes the next read fetch the host's value, and keeps empty() from taking the scalar for
        // already empty.
        cardinality = -1;
        throw;
    }
    // Every view of the identifier fetches again, except this one.
    owner->onChanged(-1);
    cardinality = kept;
}

// Only mode 0 closes the host object here, and a failure of that close is captured so that the
// teardown goes on. Modes from 2 upwards pass true to internalClose(). The view deletes itself at
// the end, so it must live on the heap and the caller must not use it afterwards.
void BaseScalarDataView::dispose(int mode)
{
    if (mode == 0) {
        Common::SmartPtr<TAVI::IData> closing(std::move(remote));
        if (closing && !getSession()->isRemoteDropped())
            ErrorHandler::capture([&] { errorHandler->convertFailures("close", [&] { closing->close(); }); });
    }
    internalClose(mode >= 2);
    delete this;
}

// ------------------------------------------------------------ kelvo::IData

void BaseScalarDataView::close()
{
    KELVO_TRACE(logger, getName() << ": closed");
    // Failures are gathered here so that one failing step does not stop the next; they are
    // reported together at the end.
    std::vector<kelvo::Message> failures;
    // removeView() deletes this view, so the report after it needs its own hold on the error
    // handler. No member may be used once that call has been made.
    Common::SmartPtr<ErrorHandler> handler(errorHandler);
    ErrorHandler::collect(failures, [&] { internalClose(false); });
    Common::SmartPtr<TAVI::IData> closing(std::move(remote));
    // No close call is sent when the view has no host object or the session has dropped the remote
    // side.
    if (closing && !getSession()->isRemoteDropped())
        ErrorHandler::collect(failures,
                              [&] { errorHandler->convertFailures("close", [&] { closing->close(); }); });
    owner->removeView(this); // deletes this view
    if (!failures.empty())
        handler->reportToCallback(InternalException(std::move(failures)));
}

kelvo::DataType BaseScalarDataView::getType() const
{
    KELVO_TRACE(logger, getName() << ": getType()");
    return kelvo::DataType::Scalar;
}

int BaseScalarDataView::getDimension() const
{
    return 0;
}

int BaseScalarDataView::getCardinality() const
{
    KELVO_TRACE(logger, viewName << ": getCardinality");
    return errorHandler->guard([&]() -> int { return readCardinality(); }, -1);
}

void BaseScalarDataView::empty()
{
    KELVO_DEBUG(logger, viewName << ": empty()");
    errorHandler->guard([&] {
        owner->checkWritable();
        // Only a known default ends here. With an unknown cache (-1) the write is sent without
        // asking the host for the current value first.
        if (cardinality == 0)
            return;
        onEmptied();
        doWrite();
    });
}

// ------------------------------------------------------------ kelvo::IScalarData

void BaseScalarDataView::setValue(double v)
{
    KELVO_TRACE(logger, viewName << ": setValue(double)");
    errorHandler->guard([&] {
        owner->checkWritable();
        internalSetDoubleValue(v);
    });
}

void BaseScalarDataView::setValue(int v)
{
    KELVO_TRACE(logger, viewName << ": setValue[int](" << v << ")");
    errorHandler->guard([&] {
        owner->checkWritable();
        // The second argument is the create flag of insert(); a plain assignment passes false.
        internalSetIntValue(v, false);
    });
}

void BaseScalarDataView::setValue(const kelvo::IElement* v)
{
    // Used for the trace only, which shows 0 when there is no own element; the setter receives v
    // itself.
    const Element* own = Element::fromInterface(v);
    KELVO_TRACE(logger, viewName << ": setValue[IElement](" << (own ? own->getElementNumber() : 0) << ")");
    errorHandler->guard([&] {
        owner->checkWritable();
        internalSetElementValue(v);
    });
}

void BaseScalarDataView::setValue(const char* v)
{
    KELVO_TRACE(logger, viewName << ": setValue[String](" << (v ? v : "") << ")");
    errorHandler->guard([&] {
        owner->checkWritable();
        internalSetStringValue(v, false);
    });
}

// The caller's variable is assigned last, so it keeps its old content when the read fails.
void BaseScalarDataView::getValue(double& v)
{
    KELVO_TRACE(logger, viewName << ": getValue()");
    errorHandler->guard([&] {
        prepareForRead();
        v = internalGetDoubleValue();
    });
}

void BaseScalarDataView::getValue(int& v)
{
    KELVO_TRACE(logger, viewName << ": getValue()");
    errorHandler->guard([&] {
        prepareForRead();
        v = internalGetIntValue();
    });
}

void BaseScalarDataView::getValue(kelvo::IElement* v)
{
    KELVO_TRACE(logger, viewName << ": getValue()");
    errorHandler->guard([&] {
        // Checked before the read, so a null target causes neither a flush nor a host call.
        if (!v)
            errorHandler->localError(kelvo::MessageInvalidUse, "The element argument cannot be null.");
        prepareForRead();
        const kelvo::IElement* source = internalGetElementValue();
        // The element's own operation: it reports its own refusals.
        v->copy(source);
    });
}

void BaseScalarDataView::getValue(std::string& v)
{
    KELVO_TRACE(logger, viewName << ": getValue()");
    errorHandler->guard([&] {
        prepareForRead();
        v = internalGetStringValue();
    });
}

// Creates nothing by itself: unless a kind overrides it, the call reports a cast error and returns
// null.
kelvo::IElement* BaseScalarDataView::createElementValue()
{
    KELVO_TRACE(logger, viewName << ": createElementValue()");
    errorHandler->castErrorToElement(getValueTypeName());
    return nullptr;
}

const int& BaseScalarDataView::asInt()
{
    KELVO_TRACE(logger, viewName << ": asInt()");
    return errorHandler->guard(
        [&]() -> const int& {
            prepareForRead();
            return internalGetIntValue();
        },
        zeroInt);
}

const double& BaseScalarDataView::asDouble()
{
    KELVO_TRACE(logger, viewName << ": asDouble()");
    return errorHandler->guard(
        [&]() -> const double& {
            prepareForRead();
            return internalGetDoubleValue();
        },
        zeroDouble);
}

const std::string& BaseScalarDataView::asString()
{
    KELVO_TRACE(logger, viewName << ": asString()");
    return errorHandler->guard(
        [&]() -> const std::string& {
            prepareForRead();
            return internalGetStringValue();
        },
        emptyString);
}

const kelvo::IElement* BaseScalarDataView::asElement()
{
    KELVO_TRACE(logger, viewName << ": asElement()");
    return errorHandler->guard([&]() -> const kelvo::IElement* {
        prepareForRead();
        return internalGetElementValue();
    });
}

// ------------------------------------------------------------ kelvo::IDataView

bool BaseScalarDataView::tupleCompatible(const kelvo::ITuple* tuple)
{
    return checkScalarTuple(tuple, false);
}

// A scalar tuple has no index to test against a domain, so valid means the same as compatible: a
// non-null tuple of dimension 0.
bool BaseScalarDataView::tupleValid(const kelvo::ITuple* tuple)
{
    return checkScalarTuple(tuple, false);
}

void BaseScalarDataView::onChanged(int dataVersion)
{
    KELVO_DEBUG(logger, viewName << ": onChanged(" << dataVersion << ")");
    BaseView::onChanged(dataVersion);
    // The old value stays in the cache but is stale; the next prepareForRead() replaces it.
    cardinality = -1;
}

kelvo::ITuple* BaseScalarDataView::createTuple()
{
    KELVO_DEBUG(logger, viewName << ": createTuple()");
    return errorHandler->guard([&]() -> kelvo::ITuple* { return new Tuple(getSession()); });
}

const kelvo::ISetData* BaseScalarDataView::getIndexDomain(int)
{
    KELVO_DEBUG(logger, viewName << ": getIndexDomain()");
    // Reported directly because no guard surrounds this call to catch an exception from
    // localError().
    errorHandler->directError(kelvo::MessageInvalidUse, "Scalar does not have an index-domain.");
    return nullptr;
}

// One value has only one order, so the argument is not used. The new iterator is also registered
// with the view through addIterator().
kelvo::IIterator* BaseScalarDataView::createIterator(int)
{
    KELVO_DEBUG(logger, viewName << ": createIterator()");
    return errorHandler->guard([&]() -> kelvo::IIterator* {
        auto* iterator = new ScalarViewIterator(this, this);
        addIterator(iterator);
        return iterator;
    });
}

// Nothing waits to be sent here, since doWrite() passes each value to the host at once.
bool BaseScalarDataView::flush()
{
    KELVO_DEBUG(logger, viewName << ": flush");
    return false;
}

double BaseScalarDataView::getDouble(const kelvo::ITuple* tuple)
{
    KELVO_TRACE(logger, viewName << ": getDouble()");
    // The tuple is checked before prepareForRead(), so a wrong one causes no flush and no host
    // call. The other getters that take a tuple keep the same order.
    return errorHandler->guard([&]() -> double {
        checkScalarTuple(tuple, true);
        prepareForRead();
        return internalGetDoubleValue();
    });
}

double BaseScalarDataView::getDouble(const kelvo::Tuple& tuple)
{
    KELVO_TRACE(logger, viewName << ": getDouble(conv)");
    return errorHandler->guard([&]() -> double {
        checkScalarTuple(tuple, true);
        prepareForRead();
        return internalGetDoubleValue();
    });
}

int BaseScalarDataView::getInt(const kelvo::ITuple* tuple)
{
    KELVO_TRACE(logger, viewName << ": getInt()");
    return errorHandler->guard([&]() -> int {
        checkScalarTuple(tuple, true);
        prepareForRead();
        return internalGetIntValue();
    });
}

int BaseScalarDataView::getInt(const kelvo::Tuple& tuple)
{
    KELVO_TRACE(logger, viewName << ": getInt(conv)");
    return errorHandler->guard([&]() -> int {
        checkScalarTuple(tuple, true);
        prepareForRead();
        return internalGetIntValue();
    });
}

const kelvo::IElement* BaseScalarDataView::getElement(const kelvo::ITuple* tuple)
{
    KELVO_TRACE(logger, viewName << ": getElement");
    return errorHandler->guard([&]() -> const kelvo::IElement* {
        checkScalarTuple(tuple, true);
        prepareForRead();
        return internalGetElementValue();
    });
}

const kelvo::IElement* BaseScalarDataView::getElement(const kelvo::Tuple& tuple)
{
    KELVO_TRACE(logger, viewName << ": getElement(conv)");
    return errorHandler->guard([&]() -> const kelvo::IElement* {
        checkScalarTuple(tuple, true);
        prepareForRead();
        return internalGetElementValue();
    });
}

const char* BaseScalarDataView::getString(const kelvo::ITuple* tuple)
{
    KELVO_TRACE(logger, viewName << ": getString()");
    return errorHandler->guard([&]() -> const char* {
        checkScalarTuple(tuple, true);
        prepareForRead();
        return internalGetCharValue();
    });
}

const char* BaseScalarDataView::getString(const kelvo::Tuple& tuple)
{
    KELVO_TRACE(logger, viewName << ": getString(conv)");
    return errorHandler->guard([&]() -> const char* {
        checkScalarTuple(tuple, true);
        prepareForRead();
        return internalGetCharValue();
    });
}

// Runs the read-only check, the tuple check and the setter in one guard, in that order. A
// read-only scalar addressed with a one-dimensional tuple therefore reports only the read-only
// error. The setter runs before this call returns, which is why the callers' lambdas can capture
// their arguments by reference. TupleArg selects the pointer or the reference form of
// checkScalarTuple().
template <class TupleArg, class Setter>
void BaseScalarDataView::writeAt(const char* trace, const TupleArg& tuple, Setter setter)
{
    KELVO_TRACE(logger, viewName << ": " << trace);
    errorHandler->guard([&] {
        owner->checkWritable();
        checkScalarTuple(tuple, true);
        setter();
    });
}

void BaseScalarDataView::setValue(const kelvo::ITuple* tuple, double v)
{
    writeAt("setvalue-double", tuple, [&] { internalSetDoubleValue(v); });
}

void BaseScalarDataView::setValue(const kelvo::Tuple& tuple, double v)
{
    writeAt("conv setvalue-double(conv)", tuple, [&] { internalSetDoubleValue(v); });
}

void BaseScalarDataView::setValue(const kelvo::ITuple* tuple, int v)
{
    writeAt("setvalue-int()", tuple, [&] { internalSetIntValue(v, false); });
}

void BaseScalarDataView::setValue(const kelvo::Tuple& tuple, int v)
{
    writeAt("setvalue-int(conv)", tuple, [&] { internalSetIntValue(v, false); });
}

void BaseScalarDataView::setValue(const kelvo::ITuple* tuple, const kelvo::IElement* v)
{
    writeAt("setvalue-element()", tuple, [&] { internalSetElementValue(v); });
}

void BaseScalarDataView::setValue(const kelvo::Tuple& tuple, const kelvo::IElement* v)
{
    writeAt("setvalue-element(conv)", tuple, [&] { internalSetElementValue(v); });
}

void BaseScalarDataView::setValue(const kelvo::ITuple* tuple, const char* v)
{
    writeAt("setvalue-string()", tuple, [&] { internalSetStringValue(v, false); });
}

void BaseScalarDataView::setValue(const kelvo::Tuple& tuple, const char* v)
{
    writeAt("setvalue-string(conv)", tuple, [&] { internalSetStringValue(v, false); });
}

void BaseScalarDataView::insert(const kelvo::Tuple& tuple, double v)
{
    writeAt("insert(double)", tuple, [&] { internalSetDoubleValue(v); });
}

// Takes the same path as setValue() with a tuple, except that the caller's create flag reaches the
// setter instead of a fixed false.
void BaseScalarDataView::insert(const kelvo::Tuple& tuple, int v, bool create)
{
    writeAt("insert(int)", tuple, [&] { internalSetIntValue(v, create); });
}

void BaseScalarDataView::insert(const kelvo::Tuple& tuple, const kelvo::IElement* v)
{
    writeAt("insert(element)", tuple, [&] { internalSetElementValue(v); });
}

void BaseScalarDataView::insert(const kelvo::Tuple& tuple, const char* v, bool create)
{
    writeAt("insert char", tuple, [&] { internalSetStringValue(v, create); });
}

// The writable check is made inside first(). A call with count 3 reports the count error before
// the setter runs, so the cached value does not change.
void BaseScalarDataView::setValues(const double* values, int count)
{
    KELVO_TRACE(logger, viewName << ": setvalues-double");
    errorHandler->guard([&] { internalSetDoubleValue(first(values, count)); });
}

void BaseScalarDataView::setValues(const int* values, int count)
{
    KELVO_TRACE(logger, viewName << ": setvalues-int");
    errorHandler->guard([&] { internalSetIntValue(first(values, count), false); });
}

// first() tests only the array pointer; a null string inside the array is handed on to
// internalSetStringValue().
void BaseScalarDataView::setValues(const char* const* values, int count)
{
    KELVO_TRACE(logger, viewName << ": setvalues-char*");
    errorHandler->guard([&] { internalSetStringValue(first(values, count), false); });
}

void BaseScalarDataView::setValues(const std::string* values, int count)
{
    KELVO_TRACE(logger, viewName << ": setvalues-string");
    // The string belongs to the caller's array, so the c_str() pointer stays valid throughout the
    // setter.
    errorHandler->guard([&] { internalSetStringValue(first(values, count).c_str(), false); });
}

// One value has no order: the column-major forms are the row-major ones.
void BaseScalarDataView::setValuesCMO(const double* values, int count)
{
    KELVO_TRACE(logger, viewName << ": setvaluesCMO-double");
    errorHandler->guard([&] { internalSetDoubleValue(first(values, count)); });
}

void BaseScalarDataView::setValuesCMO(const int* values, int count)
{
    KELVO_TRACE(logger, viewName << ": setvaluesCMO-int");
    errorHandler->guard([&] { internalSetIntValue(first(values, count), false); });
}

void BaseScalarDataView::setValuesCMO(const char* const* values, int count)
{
    KELVO_TRACE(logger, viewName << ": setvaluesCMO-char*");
    errorHandler->guard([&] { internalSetStringValue(first(values, count), false); });
}

void BaseScalarDataView::setValuesCMO(const std::string* values, int count)
{
    KELVO_TRACE(logger, viewName << ": setvaluesCMO-string");
    errorHandler->guard([&] { internalSetStringValue(first(values, count).c_str(), false); });
}

// ------------------------------------------------------------ the accessors' cast errors

void BaseScalarDataView::internalSetDoubleValue(double)
{
    // Reached when a kind does not accept doubles. The error is raised before the cache or the
    // host is touched, so a refused write leaves the value as it was.
    raiseCastError("double", getValueTypeName());
}

const double& BaseScalarDataView::internalGetDoubleValue()
{
    raiseCastError(getValueTypeName(), "double");
}

void BaseScalarDataView::internalSetIntValue(int, bool)
{
    raiseCastError("int", getValueTypeName());
}

const int& BaseScalarDataView::internalGetIntValue()
{
    raiseCastError(getValueTypeName(), "int");
}

void BaseScalarDataView::internalSetElementValue(const kelvo::IElement*)
{
    // The element is not looked at, so a null one gets the same cast error here.
    raiseCastError("IElement", getValueTypeName());
}

const kelvo::IElement* BaseScalarDataView::internalGetElementValue()
{
    raiseCastError(getValueTypeName(), "IElement");
}

void BaseScalarDataView::internalSetStringValue(const char*, bool)
{
    raiseCastError("const char*", getValueTypeName());
}

// The getString() methods use this accessor, while asString() and getValue() with a std::string
// use internalGetStringValue(), so a kind with string values has to supply both.
const char* BaseScalarDataView::internalGetCharValue()
{
    raiseCastError(getValueTypeName(), "const char*");
}

const std::string& BaseScalarDataView::internalGetStringValue()
{
    raiseCastError(getValueTypeName(), "std::string");
}

} // namespace tavi4cxx
