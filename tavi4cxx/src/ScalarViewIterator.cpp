/*
 * Serves the at most one value of a zero-dimensional view by keeping a position and forwarding
 * reads to the scalar view. next and lowerBound set the position from the view's cardinality;
 * asDouble, asInt, asElement and asString check it before they read, while the other value methods
 * hand the call straight to the view. Teardown has two entries: close starts at the iterator and
 * ends with its deletion by the parent, parentClosed starts at the parent. After close, or after
 * parentClosed on an owned view, the view pointer is null and the reading methods must not be
 * called.
 */
#include "ScalarViewIterator.h"

#include "BaseScalarDataView.h"
#include "EmptyString.h"
#include "Logging.h"
#include "Tuple.h"

KELVO_DEFINE_LOGGER("tavi4cxx.ScalarViewIterator")

namespace tavi4cxx {

namespace {
// asDouble and asInt return references, so the fallback for a failed position check needs storage
// that outlives the call.
const int zeroInt = 0;
const double zeroDouble = 0.0;
} // namespace

// The view is owned exactly when it is another object than the parent; the cast brings both
// pointers to the same base type for the comparison. The parent must not be null, since the empty
// tuple is made with its session.
ScalarViewIterator::ScalarViewIterator(BaseView* parentIn, BaseScalarDataView* viewIn)
    : parent(parentIn),
      view(viewIn),
      position(-1),
      emptyTuple(new Tuple(parentIn->getSession())),
      ownsView(static_cast<BaseView*>(viewIn) != parentIn)
{
    KELVO_TRACE(logger, name() << ": ctor");
}

ScalarViewIterator::~ScalarViewIterator() = default;

const std::string& ScalarViewIterator::name() const
{
    return view->getViewName();
}

// Each member pointer is cleared before its object is torn down, so a parentClosed or onChanged
// that arrives meanwhile finds null and skips it. An unowned view is the parent itself and is not
// disposed. No member may be touched after removeIterator.
void ScalarViewIterator::close()
{
    KELVO_TRACE(logger, name() << ": close");
    BaseScalarDataView* owned = ownsView ? view : nullptr;
    view = nullptr;
    if (owned)
        owned->dispose(0);
    Tuple* closing = emptyTuple;
    emptyTuple = nullptr;
    if (closing)
        closing->internalClose(false);
    parent->removeIterator(this); // deletes this iterator
}

// Releases what the iterator holds but neither removes nor deletes the iterator. dispose gets 2
// when the session closes and 1 when just the parent does, against 0 from close.
void ScalarViewIterator::parentClosed(bool sessionClosing)
{
    // No trace with the view's name: an owned view is gone below.
    if (ownsView && view) {
        BaseScalarDataView* owned = view;
        view = nullptr;
        owned->dispose(sessionClosing ? 2 : 1);
    }
    Tuple* closing = emptyTuple;
    emptyTuple = nullptr;
    // When the session closes, it deletes its tuples itself.
    if (closing && !sessionClosing)
        closing->internalClose(false);
}

// An unowned view is the parent itself, so the change is passed on just to an owned one.
void ScalarViewIterator::onChanged(int dataVersion)
{
    if (ownsView && view)
        view->onChanged(dataVersion);
}

bool ScalarViewIterator::tupleValid(const kelvo::ITuple* tuple)
{
    KELVO_TRACE(logger, name() << ": tupleValid");
    return view->tupleValid(tuple);
}

void ScalarViewIterator::reset()
{
    KELVO_TRACE(logger, name() << ": reset");
    position = -1;
}

bool ScalarViewIterator::next()
{
    KELVO_TRACE(logger, name() << ": next");
    // From -1 the first call reaches 0 and returns true if the cardinality is 1; the second
    // reaches 1 and returns false without asking the view. On an empty view the first call also
    // leaves 0, which is why checkOnPosition looks at the cardinality too.
    ++position;
    return position == 0 && view->getCardinality() == 1;
}

int ScalarViewIterator::getDimension()
{
    KELVO_TRACE(logger, name() << ": getDimension");
    return 0;
}

kelvo::ITuple* ScalarViewIterator::createTuple()
{
    KELVO_TRACE(logger, name() << ": createTuple");
    return view->createTuple();
}

// With dimension 0 there is no element to write, so the argument stays untouched.
void ScalarViewIterator::getTuple(kelvo::ITuple*)
{
    KELVO_TRACE(logger, name() << ": getTuple");
}

const kelvo::ITuple* ScalarViewIterator::tuple() const
{
    KELVO_TRACE(logger, name() << ": tuple()");
    return emptyTuple;
}

// The cardinality is read even when the position alone would decide. If the check fails,
// localError leaves the caller's lambda before its return true, the guard yields false and the
// caller returns its fallback value.
void ScalarViewIterator::checkOnPosition() const
{
    const int cardinality = view->readCardinality();
    if (position != 0 || cardinality == 0)
        view->getErrorHandler()->localError(kelvo::MessageInvalidUse, "Not currently on position.");
}

const double& ScalarViewIterator::asDouble()
{
    KELVO_TRACE(logger, name() << ": asDouble");
    if (!view->getErrorHandler()->guard([&] {
            checkOnPosition();
            return true;
        }))
        return zeroDouble;
    return view->asDouble();
}

const int& ScalarViewIterator::asInt()
{
    KELVO_TRACE(logger, name() << ": asInt");
    if (!view->getErrorHandler()->guard([&] {
            checkOnPosition();
            return true;
        }))
        return zeroInt;
    return view->asInt();
}

const kelvo::IElement* ScalarViewIterator::asElement()
{
    KELVO_TRACE(logger, name() << ": asElement");
    if (!view->getErrorHandler()->guard([&] {
            checkOnPosition();
            return true;
        }))
        return nullptr;
    return view->asElement();
}

const std::string& ScalarViewIterator::asString()
{
    KELVO_TRACE(logger, name() << ": asString");
    if (!view->getErrorHandler()->guard([&] {
            checkOnPosition();
            return true;
        }))
        return emptyString;
    return view->asString();
}

const char* ScalarViewIterator::asCString()
{
    KELVO_TRACE(logger, name() << ": asCString");
    return view->getErrorHandler()->guard([&]() -> const char* { return view->internalGetCharValue(); });
}

kelvo::IElement* ScalarViewIterator::createElementValue()
{
    KELVO_TRACE(logger, name() << ": createElementValue");
    return view->createElementValue();
}

void ScalarViewIterator::getValue(double& value)
{
    KELVO_TRACE(logger, name() << ": getValue (double)");
    view->getValue(value);
}

void ScalarViewIterator::getValue(int& value)
{
    KELVO_TRACE(logger, name() << ": getValue (int)");
    view->getValue(value);
}

void ScalarViewIterator::getValue(kelvo::IElement* value)
{
    KELVO_TRACE(logger, name() << ": getValue (element)");
    view->getValue(value);
}

void ScalarViewIterator::getValue(std::string& value)
{
    KELVO_TRACE(logger, name() << ": getValue (string)");
    view->getValue(value);
}

// The tuple is checked first, so a refused tuple leaves the position as it was. With cardinality 1
// the position becomes 0 and the result is true; with 0 it becomes 1, past the end, and a
// following next moves to 2 and returns false.
template <class Seek>
bool ScalarViewIterator::seek(Seek&& checkTuple)
{
    return view->getErrorHandler()->guard([&] {
        checkTuple();
        // The empty tuple is not less than any: the one tuple, when there is a value.
        position = view->readCardinality() == 1 ? 0 : 1;
        return position == 0;
    });
}

bool ScalarViewIterator::lowerBound(const kelvo::ITuple* tuple)
{
    KELVO_TRACE(logger, name() << ": lowerBound");
    return seek([&] { view->checkScalarTuple(tuple, true); });
}

bool ScalarViewIterator::lowerBound(const kelvo::Tuple& tuple)
{
    KELVO_TRACE(logger, name() << ": lowerBound(conv)");
    return seek([&] { view->checkScalarTuple(tuple, true); });
}

} // namespace tavi4cxx
