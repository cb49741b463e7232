/*
 * Ties an iterator's lifetime to its set: the constructor takes an internal reference and the
 * destructor gives it back, unless detachSet cleared the pointer first.
 */
#include "BaseSetIterator.h"

#include "BaseSet.h"
#include "Logging.h"

KELVO_DEFINE_LOGGER("tavi4cxx.BaseSetIterator")

namespace tavi4cxx {

BaseSetIterator::BaseSetIterator(BaseSet* setIn, ErrorHandler* handler)
    : set(setIn),
      errorHandler(handler),
      state(Running)
{
    if (set)
        set->addRef();
}

BaseSetIterator::~BaseSetIterator()
{
    errorHandler.reset();
    BaseSet* old = set;
    // The pointer is cleared before the release, which may destroy the set.
    set = nullptr;
    if (old)
        old->releaseRef();
}

void BaseSetIterator::close()
{
    KELVO_TRACE(logger, set->getName() << ": close()");
    // This deletes the iterator itself, so neither this method nor the caller may touch it
    // afterwards.
    set->removeIterator(this);
}

bool BaseSetIterator::elementCompatible(const kelvo::IElement* element)
{
    KELVO_TRACE(logger, set->getName() << ": elementCompatible()");
    return set->elementCompatible(element);
}

kelvo::IElement* BaseSetIterator::createElement()
{
    KELVO_TRACE(logger, set->getName() << ": createElement()");
    return set->createElement();
}

void BaseSetIterator::setRunning()
{
    if (state == Running)
        return;
    KELVO_TRACE(logger, set->getName() << ": setRunning()");
    state = Running;
}

// Uses directError, so refusals made outside a guard still reach the callback.
void BaseSetIterator::refuse(kelvo::KelvoMessageCode code, const char* text) const
{
    errorHandler->directError(code, text);
}

} // namespace tavi4cxx
