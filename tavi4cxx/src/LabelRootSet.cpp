/*
 * Answers membership, ordinals and lookups of a set from its element space, with tempInserts
 * adding labels not yet sent and pending deletes hiding members. The adds that carry a new label
 * take its number from inFlight() and end in recordNew. Work that needs the host's numbers, such
 * as removing a new label or creating an iterator, flushes the session first. Since init sets
 * space and callBack, it has to run before the set is used.
 */
#include "LabelRootSet.h"

#include <string>

#include "Element.h"
#include "LabelElementSpace.h"
#include "LabelRootSetIterator.h"
#include "Logging.h"
#include "Session.h"

KELVO_DEFINE_LOGGER("tavi4cxx.LabelRootSet")

namespace tavi4cxx {

LabelRootSet::LabelRootSet(TAVI::IData* remoteData, Session* session, const char* name)
    : InternalObject(DataKind, session, name),
      BaseData(remoteData)
{
    KELVO_TRACE(logger, getName() << ": ctor()");
}

LabelRootSet::~LabelRootSet()
{
    KELVO_TRACE(logger, getName() << ": dtor()");
    // Null when init never got as far as creating the callback. It is unregistered while this
    // reference still keeps it alive.
    if (callBack) {
        callBack->unregister();
        callBack.reset();
    }
}

BaseData* LabelRootSet::create(TAVI::IData* remote, Session* session, const char* name)
{
    return new LabelRootSet(remote, session, name);
}

void LabelRootSet::init()
{
    Session* session = getSession();
    try {
        // Created, and exported if the session has a core, before initSetData passes it to the
        // host.
        callBack = new LabelRootSetCallBack(elementArray.get());
        if (session->getCore())
            session->getCore()->exportObject(callBack.get(), nullptr, nullptr);
        KELVO_DEBUG(logger, getName() << ": initSetData()");
        const TAVI::SetDataInfo info =
            errorHandler->callHost("initiating the data", [&](TAVI::Status& status) {
                return remote->initSetData(callBack.get(), status);
            });
        // The cast gives null for a space of another kind as well as for a missing one, so both
        // end in the error below, and the pointer is used unchecked after it.
        auto* labels = dynamic_cast<LabelElementSpace*>(session->getCreateElementSpace(getName()));
        if (!labels)
            session->getErrorHandler()->localError(
                kelvo::MessageGeneral,
                (std::string("The element space of the root set ") + getName() + " holds no labels.")
                    .c_str());
        space = labels;
        space->registerRootSet(this);
        readOnly = info.ReadOnly;
    } catch (const InternalException&) {
        // Deletes this object, so no member may be touched after the call.
        discardAfterFailedInit();
    }
}

// ------------------------------------------------------------ membership

bool LabelRootSet::inSet(ElNr number) const
{
    KELVO_TRACE(logger, getName() << ": inSet(" << number << ")");
    // Comes first because a delete that is still queued has to win over the other two sources. A
    // number such as 7 is then looked up in the space, while -2 is a member only as long as
    // tempInserts has an entry for it.
    if (isPendingDelete(number))
        return false;
    if (number >= 0)
        return labelSpace()->isValid(number);
    return tempInserts.count(number) > 0;
}

bool LabelRootSet::checkInSetForWrite(ElNr number)
{
    return inSet(number);
}

ElNr LabelRootSet::ordToElNr(int ordinal)
{
    return labelSpace()->ordToElNr(ordinal);
}

int LabelRootSet::elnrToOrd(ElNr number)
{
    return labelSpace()->elnrToOrd(number);
}

void LabelRootSet::getElements()
{
    labelSpace()->waitForLabels();
}

void LabelRootSet::ensureElements()
{
    labelSpace()->waitForLabels();
}

ElNr LabelRootSet::findLabelInSet(const char* label)
{
    // Read in the current load only: a reload may be under way.
    LabelElementSpace* labels = labelSpace();
    labels->waitForLabels();
    return labels->getData()->findLabel(label);
}

// ------------------------------------------------------------ the insert chain

void LabelRootSet::recordNew(bool isExplicit)
{
    // reserveTemp may flush, and the label may then have a real number. Both paths write the
    // number back to inFlight(), where a subset that started the insert reads it after its own
    // recording.
    ElNr number = inFlight();
    // A budget flush sent the new label, which made it a member.
    if (reserveTemp(number)) {
        inFlight() = number;
        return;
    }
    inFlight() = number;
    // A number not seen before starts as false. Combining with or keeps an explicit insert
    // explicit: true followed by an implied insert stays true, and false followed by an explicit
    // one becomes true.
    bool& flag = tempInserts[number];
    flag = flag || isExplicit;
    space->markInserts();
}

void LabelRootSet::addNew()
{
    recordNew(true);
}

void LabelRootSet::addCreated()
{
    recordNew(true);
}

void LabelRootSet::addImpliedNew()
{
    recordNew(false);
}

void LabelRootSet::addImpliedCreated()
{
    recordNew(false);
}

void LabelRootSet::addExisting() {}

void LabelRootSet::addImpliedExisting(ElNr) {}

// ------------------------------------------------------------ removal, emptying

void LabelRootSet::internalRemove(ElNr number)
{
    // Removing a label that is no member, or whose delete is already queued, does nothing and
    // reports nothing.
    if (!checkInSetForWrite(number))
        return;
    if (number < 0) {
        // Send the label first, so the delete names its real number.
        ElNr& inFlightNumber = inFlight();
        // inFlight() carries the number through the flush: -3 goes in, and the number the host
        // gave, say 12, is read back for the delete.
        inFlightNumber = number;
        getSession()->flushAll(true, -1);
        number = inFlightNumber;
    }
    queueDelete(number);
    labelSpace()->removeLabel(number);
}

void LabelRootSet::empty()
{
    KELVO_TRACE(logger, getName() << ": empty()");
    errorHandler->guard([&] {
        checkWritableTree();
        if (internalGetCardinality() <= 0)
            return;
        // Copied before dropContents, which clears the local state. With no elements on the host's
        // side, emptying is finished without a host call.
        const int hostCount = cardinality;
        dropContents();
        if (hostCount <= 0)
            return;
        KELVO_TRACE(logger, getName() << ": wrapped.empty()");
        try {
            errorHandler->callHost("empty", [&](TAVI::Status& status) { remote->empty(status); });
        } catch (const InternalException&) {
            // Emptied here, refused there: read the host's state again.
            forgetContentsTree();
            throw;
        }
        getSession()->getChangedData();
    });
}

kelvo::IElement* LabelRootSet::createElement()
{
    KELVO_TRACE(logger, getName() << ": createElement()");
    return new Element(this, false);
}

BaseSetIterator* LabelRootSet::internalCreateIterator()
{
    KELVO_TRACE(logger, getName() << ": createIterator()");
    // The iterator walks the host's numbers only, so waiting inserts and deletes are sent before
    // it is built.
    if (space->hasDeletes() || !tempInserts.empty() || !realInserts.empty())
        getSession()->flushAll(true, -1);
    internalGetCardinality();
    // Has to precede the constructor below, which reads the label count at once to fix where the
    // walk ends.
    getElements();
    auto* iterator =
        new LabelRootSetIterator(labelSpace()->getHoles(), this, getSession()->getCallBackField());
    iterators.push_back(iterator);
    return iterator;
}

} // namespace tavi4cxx
