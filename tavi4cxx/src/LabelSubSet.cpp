/*
 * Records inserts into a set that has a parent and carries them up through the ancestors. An
 * explicit add takes its number from inFlight(), records it here and then calls an implied add of
 * the parent; an implied add climbs further only if this set had something to record. Recording
 * may flush, which can turn a temporary number into a real one on the way. Lookups and iterators
 * fetch the elements before they use them.
 */
#include "LabelSubSet.h"

#include <string>

#include "Element.h"
#include "LabelElementSpace.h"
#include "LabelSubSetIterator.h"
#include "Logging.h"
#include "Session.h"

KELVO_DEFINE_LOGGER("tavi4cxx.LabelSubSet")

namespace tavi4cxx {

LabelSubSet::LabelSubSet(TAVI::IData* remoteData, Session* session, const char* name)
    : InternalObject(DataKind, session, name),
      BaseData(remoteData)
{
    KELVO_TRACE(logger, getName() << ": ctor()");
}

LabelSubSet::~LabelSubSet()
{
    KELVO_TRACE(logger, getName() << ": dtor");
}

BaseData* LabelSubSet::create(TAVI::IData* remote, Session* session, const char* name)
{
    return new LabelSubSet(remote, session, name);
}

void LabelSubSet::checkParent(BaseSet* candidate) const
{
    // The null test precedes isIntegerSpace, so a candidate without an element space is refused
    // rather than asked. The static_casts of parent to BaseLabelSet in the add methods rely on
    // this check.
    if (!dynamic_cast<BaseLabelSet*>(candidate) || !candidate->getElementSpace() ||
        candidate->getElementSpace()->isIntegerSpace())
        getSession()->getErrorHandler()->localError(kelvo::MessageGeneral,
                                                    (std::string("The parent set ") + candidate->getName() +
                                                     " of subset " + getName() + " is not a set of labels.")
                                                        .c_str());
}

kelvo::IElement* LabelSubSet::createElement()
{
    KELVO_TRACE(logger, getName() << ": createElement()");
    return new Element(this, false);
}

BaseSetIterator* LabelSubSet::internalCreateIterator()
{
    KELVO_TRACE(logger, getName() << ": createIterator()");
    // Flushed before the fetch, so the elements reflect the client's own changes. The iterator
    // receives the address of elements, not a copy.
    flushIfPending();
    getElements();
    auto* iterator = new LabelSubSetIterator(
        &elements, this,
        Common::SmartPtr<ErrorHandler>(new ErrorHandler(getSession()->getCallBackField(), getName())).get());
    iterators.push_back(iterator);
    return iterator;
}

void LabelSubSet::ensureElements()
{
    labelSpace()->waitForLabels();
    getElements();
}

ElNr LabelSubSet::findLabelInSet(const char* label)
{
    LabelElementSpace* labels = labelSpace();
    labels->waitForLabels();
    // Fetched first when not yet held: a no-op once the elements are current.
    getElements();
    const ElNr number = labels->getData()->findLabel(label);
    // The space also knows labels that only an ancestor holds, so a number found there counts only
    // if this set holds it too.
    return number != ElNrNotFound && holds(number) ? number : ElNrNotFound;
}

// ------------------------------------------------------------ the insert chain

void LabelSubSet::addExisting()
{
    ElNr number = inFlight();
    recordRealInsert(number, true);
    inFlight() = number;
    // Told last, after the insert is recorded here. A parent subset that holds the label already
    // ends the climb.
    parent->addImpliedExisting(number);
}

void LabelSubSet::addTemporary(void (BaseLabelSet::*implied)())
{
    ElNr number = inFlight();
    // A budget flush on the way gives the label its real number.
    recordTempInsert(number, true);
    inFlight() = number;
    // Decided after recording: -2 climbs as an implied new label, but if a flush made it 15, the
    // parent gets addImpliedExisting(15). The member pointer names a virtual method, so the
    // override of the parent's own class runs.
    if (isTemporaryElNr(number))
        (static_cast<BaseLabelSet*>(parent)->*implied)();
    else
        parent->addImpliedExisting(number);
}

void LabelSubSet::addNew()
{
    addTemporary(&BaseLabelSet::addImpliedNew);
}

void LabelSubSet::addCreated()
{
    addTemporary(&BaseLabelSet::addImpliedCreated);
}

void LabelSubSet::addImpliedNew()
{
    if (recordImpliedTemp())
        static_cast<BaseLabelSet*>(parent)->addImpliedNew();
}

void LabelSubSet::addImpliedCreated()
{
    if (recordImpliedTemp())
        static_cast<BaseLabelSet*>(parent)->addImpliedCreated();
}

void LabelSubSet::addImpliedExisting(ElNr number)
{
    // holds can only answer from fetched elements.
    getElements();
    // Held already, or told to the ancestors already.
    if (holds(number) || realInserts.count(number) > 0)
        return;
    // A budget flush sent the insert that implied this one.
    if (reserveReal(number))
        return;
    // false marks the insert as implied, where addExisting passes true. The entry also stops a
    // second climb for the same number.
    realInserts.emplace(number, false);
    space->markInserts();
    parent->addImpliedExisting(number);
}

} // namespace tavi4cxx
