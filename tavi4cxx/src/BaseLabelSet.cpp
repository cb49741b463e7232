/*
 * Changes and queries a set whose elements are text labels, and refuses integer labels. The text
 * forms run inside guard() and turn labels into element numbers through the label space. The
 * number being worked on travels in the session's lastElNr, reached by inFlight(), so it must be
 * stored before addCreated(), addExisting() or addNew() runs. Single additions flush pending
 * deletes and then mark inserts, while bulk changes flush the whole session before they add.
 */
#include "BaseLabelSet.h"

#include "Element.h"
#include "LabelElementSpace.h"
#include "Logging.h"
#include "Session.h"

KELVO_DEFINE_LOGGER("tavi4cxx.BaseLabelSet")

namespace tavi4cxx {

namespace {
const char* const notIntegersText = "Set is not a subset of Integers.";
const char* const nullLabelText = "The label argument cannot be null.";
} // namespace

BaseLabelSet::BaseLabelSet() : BaseData(nullptr) {} // ignored: the most derived class builds the virtual base

BaseLabelSet::~BaseLabelSet() = default;

// A null space means the set is closed, which is reported instead of handing out a null pointer.
// The downcast is unchecked: space must be a LabelElementSpace here.
LabelElementSpace* BaseLabelSet::labelSpace() const
{
    if (!space)
        errorHandler->localError(kelvo::MessageGeneral, "The set is closed.");
    return static_cast<LabelElementSpace*>(space);
}

// One slot per session, not per set: the next addition overwrites it, so read the result before
// then.
ElNr& BaseLabelSet::inFlight() const
{
    return getSession()->lastElNr();
}

// ------------------------------------------------------------ refused forms

void BaseLabelSet::add(int label)
{
    KELVO_TRACE(logger, getName() << ":add(" << label << ")");
    errorHandler->directError(kelvo::MessageInvalidUse, notIntegersText);
}

void BaseLabelSet::remove(int label)
{
    KELVO_TRACE(logger, getName() << ":remove (" << label << ")");
    errorHandler->directError(kelvo::MessageInvalidUse, notIntegersText);
}

void BaseLabelSet::appendLabels(const int*, int)
{
    KELVO_TRACE(logger, getName() << ": appendLabels( int*)");
    errorHandler->directError(kelvo::MessageInvalidUse, notIntegersText);
}

void BaseLabelSet::setLabels(const int*, int)
{
    KELVO_TRACE(logger, getName() << ": setLabels( int*)");
    errorHandler->directError(kelvo::MessageInvalidUse, notIntegersText);
}

ElNr BaseLabelSet::internalAddLabel(int)
{
    errorHandler->localError(kelvo::MessageInvalidUse, notIntegersText);
}

// ------------------------------------------------------------ single changes

ElNr BaseLabelSet::internalAddLabel(const char* label)
{
    checkWritable();
    if (!label)
        errorHandler->localError(kelvo::MessageInvalidUse, nullLabelText);
    LabelElementSpace* labels = labelSpace();
    // Pending deletes reach the host before this insert.
    labels->flushIfDeletes();
    ElNr number = ElNrNotFound;
    const bool created = labels->getCreateElement(label, number);
    inFlight() = number;
    // A label just created cannot be in the set yet, so the membership test is skipped. Otherwise
    // a label already in the set needs no insert; for one outside it, number 7 goes to
    // addExisting() and -3 to addNew().
    if (created) {
        labels->markInserts();
        addCreated();
    } else if (!checkInSetForWrite(inFlight())) {
        labels->markInserts();
        if (inFlight() >= 1)
            addExisting();
        else
            addNew();
    }
    return inFlight();
}

void BaseLabelSet::add(const char* label)
{
    KELVO_TRACE(logger, getName() << ":add(" << (label ? label : "") << ")");
    errorHandler->guard([&] { internalAddLabel(label); });
}

void BaseLabelSet::add(const kelvo::IElement* element)
{
    const Element* own = Element::fromInterface(element);
    // Runs before guard() and its checks, so own may still be null here and is traced as 0.
    KELVO_TRACE(logger, getName() << ":add(" << (own ? own->getElementNumber() : 0) << ")");
    errorHandler->guard([&] {
        checkWritable();
        requireElement(element);
        requireSameSpace(own);
        // Adding a member again ends here, before any flush.
        if (checkInSetForWrite(own->getElementNumber()))
            return;
        LabelElementSpace* labels = labelSpace();
        if (!labels->isValid(own->getElementNumber()))
            errorHandler->localError(kelvo::MessageInvalidUse, "Element does not exist.");
        labels->flushIfDeletes();
        labels->markInserts();
        // The flush renumbers a registered element: read its number again.
        inFlight() = own->getElementNumber();
        if (inFlight() < 0)
            addNew();
        else
            addExisting();
    });
}

void BaseLabelSet::remove(const char* label)
{
    KELVO_TRACE(logger, getName() << ":remove (" << (label ? label : "") << ")");
    errorHandler->guard([&] {
        checkWritable();
        if (!label)
            errorHandler->localError(kelvo::MessageInvalidUse, nullLabelText);
        // Looks up without creating, unlike an addition. An unknown label is reported as a runtime
        // conflict; a known label outside this set is left to internalRemove().
        const ElNr number = labelSpace()->findElement(label);
        if (number == ElNrNotFound)
            errorHandler->localError(
                kelvo::MessageRuntime,
                (std::string("The label '") + label + "' does not exist in the root set.").c_str());
        internalRemove(number);
    });
}

bool BaseLabelSet::contains(const char* label) const
{
    KELVO_TRACE(logger, getName() << ":contains (" << (label ? label : "") << ")");
    return errorHandler->guard([&]() -> bool {
        if (!label)
            errorHandler->localError(kelvo::MessageInvalidUse, nullLabelText);
        // An unknown label is ElNrNotFound, which no set holds.
        return inSet(labelSpace()->findElement(label));
    });
}

// Returns true when it recorded a new temporary insert, and false when reserveTemp() already
// settled the number. Either way the number goes back to inFlight(), so that later steps see the
// one reserveTemp() left.
bool BaseLabelSet::recordImpliedTemp()
{
    ElNr number = inFlight();
    if (reserveTemp(number)) {
        inFlight() = number;
        return false;
    }
    inFlight() = number;
    tempInserts.emplace(number, false);
    space->markInserts();
    return true;
}

// ------------------------------------------------------------ bulk changes

void BaseLabelSet::appendLabels(const char* const* labels, int count)
{
    KELVO_TRACE(logger, getName() << ": appendLabels( char* )");
    errorHandler->guard([&] { insertLabels(false, labels, count); });
}

void BaseLabelSet::setLabels(const char* const* labels, int count)
{
    KELVO_TRACE(logger, getName() << ": setLabels( char* )");
    errorHandler->guard([&] { insertLabels(true, labels, count); });
}

void BaseLabelSet::insertLabels(bool replace, const char* const* labels, int count)
{
    checkWritable();
    LabelElementSpace* labelsSpace = labelSpace();
    // Refused as a whole, before anything changes.
    labelsSpace->checkLabels(labels, count);
    // The labels were checked first, so a refused list leaves the old contents alone. With {a, b}
    // in the set, setLabels() of c ends with {c} and appendLabels() with {a, b, c}.
    if (replace) {
        checkWritableTree();
        emptyRecursive();
    }
    Session* session = getSession();
    // Everything buffered goes first, so the space holds no new labels.
    session->flibAll();
    try {
        labelsSpace->addLabelsToSet(this, replace, labels, count);
    } catch (const Session::FlushException&) {
        // Pending messages are handled before the failure is raised, and it is reported under the
        // session, not this set. getChangedData() below is then skipped.
        session->handleMessages();
        session->getErrorHandler()->localError(kelvo::MessageGeneral, "A flush was interrupted.");
    }
    session->getChangedData();
}

// Opens no guard() of its own, so a failure passes to the caller's, as in setLabels().
void BaseLabelSet::emptyRecursive()
{
    KELVO_TRACE(logger, getName() << ": emptyRecursive()");
    checkWritable();
    dropContents();
}

} // namespace tavi4cxx
