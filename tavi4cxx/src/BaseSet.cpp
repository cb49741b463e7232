/*
 * Keeps the client-side state shared by the set kinds: pending inserts and deletes, a cached
 * cardinality, the fetched elements, open iterators and child sets. A change is recorded here
 * under a reservation from the session's write budget and goes to the host later, when a flush
 * calls flushInserts and flushDeletes. Any reservation can itself run a full flush, which empties
 * these buffers and may renumber elements, so the record methods take the element number by
 * reference and read it back afterwards. Temporary numbers wait in their own map until renumber
 * moves them to the real one, the map flushInserts sends.
 */
#include "BaseSet.h"

#include <algorithm>

#include "BaseSetIterator.h"
#include "Element.h"
#include "ElementSpace.h"
#include "Logging.h"
#include "Session.h"
#include "Wire/Codes.h"
#include "kelvo/ISetIterator.h"

KELVO_DEFINE_LOGGER("tavi4cxx.BaseSet")

namespace {
// What an insert costs of the write budget: its number and whether it is explicit.
constexpr int insertBytes = Wire::ElementNumberBytes + 1;
} // namespace

namespace kelvo {

ISetData::~ISetData() = default;
ISetIterator::~ISetIterator() = default;

} // namespace kelvo

namespace tavi4cxx {

// The three increments are doubled before they are used, so a first reservation asks for 16
// entries, not 8.
BaseSet::BaseSet()
    : BaseData(nullptr), // ignored: the most derived class constructs the virtual base
      space(nullptr),
      tempCapacity(0),
      tempIncrement(8),
      realCapacity(0),
      realIncrement(8),
      deleteCount(0),
      deleteIncrement(8),
      parent(nullptr)
{
    // The array keeps pointers to this set and to its vector, which is why the destructor detaches
    // it first. It doubles as the error handler and is counted, so an iterator holding it can
    // outlast this set's own reference.
    elementArray = new SharedElementArray(this, getSession(), &elements);
    errorHandler = elementArray.get();
}

BaseSet::~BaseSet()
{
    if (elementArray)
        elementArray->detach();
    elementArray.reset();
    errorHandler.reset();
    // Each iterator must forget the set before it is deleted; otherwise its destructor would
    // release a reference on a set already being destroyed.
    for (BaseSetIterator* iterator : iterators)
        iterator->detachSet();
    deleteIterators();
    releaseParent();
}

void BaseSet::setParent(BaseSet* set)
{
    // The new parent is referenced before the old one is released, so setting the same parent
    // again cannot drop its last reference in between.
    if (set)
        set->addRef();
    releaseParent();
    parent = set;
}

void BaseSet::releaseParent()
{
    // The field is cleared before the release, so code that runs as a result of the release no
    // longer finds the old parent here.
    BaseSet* old = parent;
    parent = nullptr;
    if (old)
        old->releaseRef();
}

void BaseSet::deleteIterators()
{
    while (!iterators.empty()) {
        // The entry leaves the list before the delete, because the iterator's destructor calls
        // back into the set through releaseRef.
        BaseSetIterator* last = iterators.back();
        iterators.pop_back();
        delete last;
    }
}

kelvo::DataType BaseSet::getType() const
{
    KELVO_TRACE(logger, getName() << ":getType()");
    return kelvo::DataType::Set;
}

kelvo::ValueType BaseSet::getValueType() const
{
    KELVO_TRACE(logger, getName() << ":getValueType()");
    return kelvo::ValueType::Set;
}

int BaseSet::getDimension() const
{
    return 1;
}

int BaseSet::getCardinality() const
{
    KELVO_TRACE(logger, getName() << ":getCardinality()");
    // The cast is needed because counting may flush pending deletes and fetch the number from the
    // host. A failure inside the guard yields -1.
    return errorHandler->guard([&]() -> int { return const_cast<BaseSet*>(this)->internalGetCardinality(); },
                               -1);
}

// An application's own implementation of kelvo::IElement, or null, is refused.
namespace {
const char* refuseElement(const kelvo::IElement* element)
{
    return element ? "The element is not an element of this library."
                   : "The element argument cannot be null.";
}
} // namespace

const Element* BaseSet::requireElement(const kelvo::IElement* element) const
{
    const Element* own = Element::fromInterface(element);
    if (!own)
        errorHandler->localError(kelvo::MessageInvalidUse, refuseElement(element));
    return own;
}

void BaseSet::requireSameSpace(const Element* element) const
{
    // An element not yet bound to a set has no space and is refused as well. The comparison is by
    // space, not by set, so an element obtained through another set of the same space passes.
    if (!element->getSet() || element->getSet()->getElementSpace() != space)
        errorHandler->localError(
            kelvo::MessageInvalidUse,
            (std::string("This is not an element of ") + (space ? space->getName() : "") + ".").c_str());
}

bool BaseSet::contains(const kelvo::IElement* element) const
{
    const Element* own = Element::fromInterface(element);
    KELVO_TRACE(logger, getName() << ": contains(" << (own ? own->getElementNumber() : 0) << ")");
    return errorHandler->guard([&]() -> bool { return inSet(requireElement(element)->getElementNumber()); });
}

bool BaseSet::contains(const char*) const
{
    // The text answers a caller who passed a string: it names the label type that would have been
    // right. The int overload mirrors it.
    errorHandler->directError(kelvo::MessageInvalidUse, "Label type is integer.");
    return false;
}

bool BaseSet::contains(int) const
{
    errorHandler->directError(kelvo::MessageInvalidUse, "Label type is not integer.");
    return false;
}

void BaseSet::remove(const kelvo::IElement* element)
{
    KELVO_TRACE(logger, getName() << ": remove(");
    errorHandler->guard([&] {
        // The checks run from the set to the argument, and each raises, so nothing is queued
        // unless all three pass.
        checkWritable();
        const Element* own = requireElement(element);
        requireSameSpace(own);
        internalRemove(own->getElementNumber());
    });
}

kelvo::ISetIterator* BaseSet::createIterator()
{
    return errorHandler->guard([&]() -> kelvo::ISetIterator* { return internalCreateIterator(); });
}

bool BaseSet::elementCompatible(const kelvo::IElement* element)
{
    const Element* own = Element::fromInterface(element);
    if (!own) {
        errorHandler->directError(kelvo::MessageInvalidUse, refuseElement(element));
        return false;
    }
    // Only the space is compared. A true result says nothing about membership, which contains()
    // answers.
    return own->getSet() && own->getSet()->getElementSpace() == space;
}

void BaseSet::onSessionClose()
{
    BaseData::onSessionClose();
    space = nullptr;
    // The session destroys every object itself.
    parent = nullptr;
}

void BaseSet::onSingleClose()
{
    // Pending changes are sent first, while the space, the parent and the host connection are
    // still in place. The list of deletes is non-empty as soon as slots are reserved in it,
    // whatever deleteCount says.
    if (!tempInserts.empty() || !realInserts.empty() || !deletes.empty())
        getSession()->flushAll(true, -1);
    // Unregistering has to come before releaseParent, which clears the pointer and may give up the
    // last reference on the parent.
    if (parent)
        parent->unregisterChildSet(this);
    if (space)
        space->unregisterSet(this);
    releaseParent();
    space = nullptr;
    BaseData::onSingleClose();
}

void BaseSet::onUsersDetached()
{
    KELVO_TRACE(logger, "onUsersDetached");
    // Every open iterator holds an internal reference on the set, so deleting them here removes
    // references that would otherwise keep the set alive.
    deleteIterators();
}

void BaseSet::onChanged(int)
{
    KELVO_DEBUG(logger, getName() << ":onChanged()");
    markIteratorsOutOfDate();
    // -1 marks the count as unknown, and the next internalGetCardinality asks the host again.
    cardinality = -1;
}

void BaseSet::emptyRecursive() {}

void BaseSet::internalRemove(ElNr number)
{
    if (checkInSetForWrite(number))
        queueDelete(number);
}

void BaseSet::queueDelete(ElNr& number)
{
    // The vector's size is the number of reserved slots and deleteCount the number in use. With 16
    // slots and 5 deletes, the sixth goes into slot 5 without touching the budget.
    if (deleteCount < static_cast<int32_t>(deletes.size())) {
        deletes[static_cast<size_t>(deleteCount++)] = number;
        return;
    }
    deleteIncrement *= 2;
    Session* session = getSession();
    // The number is parked in the session because the reservation may flush and renumber it; it is
    // read back below before being stored.
    session->lastElNr() = number;
    // A false result means a full flush ran, so the reservation is repeated for the state it left.
    // The increment is read again, since flushDeletes sets it back to 8 when it had deletes to
    // send.
    if (!session->reserveBuffer(Wire::ElementNumberBytes * deleteIncrement))
        session->reserveBuffer(Wire::ElementNumberBytes * deleteIncrement);
    deletes.resize(deletes.size() + static_cast<size_t>(deleteIncrement), 0);
    // Marking only on growth is enough: flushDeletes empties the vector, so the first delete after
    // it has to come through here again.
    space->markDeletes();
    number = session->lastElNr();
    deletes[static_cast<size_t>(deleteCount++)] = number;
}

void BaseSet::registerChildSet(BaseSet* child)
{
    KELVO_TRACE(logger, getName() << ":registerChildSet()");
    // Children are plain pointers without a reference. The counted link runs from child to parent,
    // so a child has to unregister before it goes away.
    children.push_back(child);
}

void BaseSet::unregisterChildSet(BaseSet* child)
{
    KELVO_TRACE(logger, getName() << ":unregisterChildSet()");
    auto it = std::find(children.begin(), children.end(), child);
    if (it != children.end())
        children.erase(it);
}

void BaseSet::removeIterator(BaseSetIterator* iterator)
{
    for (auto it = iterators.rbegin(); it != iterators.rend(); ++it) {
        if (*it == iterator) {
            // A reverse iterator's base() points one past its element, hence the step by one
            // before erasing. The entry is erased before the delete, and the set is not touched
            // afterwards, because the iterator's destructor releases its reference on this set.
            iterators.erase(std::next(it).base());
            delete iterator;
            return;
        }
    }
}

bool BaseSet::reserve(int32_t& capacity, int32_t& increment, size_t entries, ElNr& number, const char* what)
{
    // There must be room for one more entry. With capacity 16 and 16 entries stored, the increment
    // goes from 16 to 32 and the capacity to 48.
    if (static_cast<size_t>(capacity) > entries)
        return false;
    increment *= 2;
    KELVO_DEBUG(logger, getName() << ": reserve memory for " << what);
    Session* session = getSession();
    session->lastElNr() = number;
    if (session->reserveBuffer(insertBytes * increment)) {
        capacity += increment;
        number = session->lastElNr();
        return false;
    }
    // The budget ran a full flush; reserve for the state it left.
    KELVO_DEBUG(logger, getName() << ": reserve memory for " << what);
    session->reserveBuffer(insertBytes * increment);
    // The flush has used up the earlier reservations, so the capacity is set rather than added to.
    // The increment is a reference to the member, so a reset made by the flush is already in
    // effect here.
    capacity = increment;
    number = session->lastElNr();
    return true;
}

bool BaseSet::reserveTemp(ElNr& number)
{
    return reserve(tempCapacity, tempIncrement, tempInserts.size(), number, "new elements");
}

bool BaseSet::reserveReal(ElNr& number)
{
    return reserve(realCapacity, realIncrement, realInserts.size(), number, "existing elements");
}

void BaseSet::recordRealInsert(ElNr& number, bool isExplicit)
{
    reserveReal(number);
    bool& entry = realInserts[number];
    // A new entry starts as false, and an explicit insert is never turned back into an implied
    // one: true stays true when a subset later implies the same number.
    entry = entry || isExplicit;
    // After the entry is stored: a flush during the reservation cleared the flag.
    space->markInserts();
}

void BaseSet::recordTempInsert(ElNr& number, bool isExplicit)
{
    reserveTemp(number);
    // The reservation's flush may have given the label its real number.
    InsertMap& target = isTemporaryElNr(number) ? tempInserts : realInserts;
    bool& entry = target[number];
    entry = entry || isExplicit;
    space->markInserts();
}

void BaseSet::returnBufferReservations()
{
    // Deletes are given back by reserved slots, not by deleteCount, because queueDelete reserved
    // budget for the whole growth step. The insert maps are left alone, so a caller dropping the
    // contents must clear them itself.
    getSession()->returnBufferSize(insertBytes * (tempCapacity + realCapacity) +
                                   Wire::ElementNumberBytes * static_cast<int>(deletes.size()));
    tempCapacity = 0;
    realCapacity = 0;
    deletes.clear();
    deleteCount = 0;
    tempIncrement = realIncrement = deleteIncrement = 8;
}

// Unlike returnBufferReservations, this gives nothing back to the session's budget. Swapping with
// empty containers also frees their memory, which clear() need not do.
void BaseSet::clearBuffers()
{
    InsertMap().swap(tempInserts);
    InsertMap().swap(realInserts);
    std::vector<ElNr>().swap(deletes);
    tempCapacity = realCapacity = deleteCount = 0;
    tempIncrement = realIncrement = deleteIncrement = 8;
}

void BaseSet::sendInsertBlock(int requestNumber, const std::vector<int32_t>& block, bool clearFirst,
                              const Common::Time& deadline)
{
    KELVO_TRACE(logger, getName() << ": flushInserts(reqNr :" << requestNumber << ")");
    getSession()->sendFlush(deadline, [&] {
        errorHandler->convertFailures("flushInserts",
                                      [&] { remote->flushInserts(requestNumber, block, clearFirst); });
    });
}

// Sends only the real map, so temporary numbers must have gone through renumber first. The result
// tells whether a block went out; with no explicit entry none does, and clearFirst then has no
// effect on the host.
bool BaseSet::flushInserts(int requestNumber, bool clearFirst, const Common::Time& deadline)
{
    if (realInserts.empty())
        return false;
    const size_t limit = getSession()->elementNumbersPerTransmission();
    std::vector<int32_t> block;
    block.reserve(std::min(limit + 1, realInserts.size()));
    bool sent = false;
    auto send = [&] {
        // Only the first block may carry clearFirst, since a later one would wipe what the earlier
        // blocks inserted.
        sendInsertBlock(requestNumber, block, clearFirst && !sent, deadline);
        sent = true;
        block.clear();
    };
    // A block goes once it holds more than the limit: limit + 1 numbers.
    for (const auto& entry : realInserts) {
        // With a limit of 3 and six explicit entries, the first block goes with 4 numbers and the
        // second with 2.
        if (block.size() > limit)
            send();
        // An implied entry is not sent, as the subset insert that caused it covers it.
        if (entry.second)
            block.push_back(entry.first);
    }
    if (!block.empty())
        send();
    // The map is emptied only after the last block, so a send that throws leaves the entries
    // pending.
    InsertMap().swap(realInserts);
    realCapacity = 0;
    realIncrement = 8;
    return sent;
}

void BaseSet::flushDeletes(int requestNumber, const Common::Time& deadline)
{
    if (deletes.empty())
        return;
    Session* session = getSession();
    const size_t limit = session->elementNumbersPerTransmission();
    const size_t count = static_cast<size_t>(deleteCount);
    // Blocks hold at most limit numbers here: 10 deletes with a limit of 4 go as 4, 4 and 2. Slots
    // from deleteCount on are reserved but unused and are not sent.
    for (size_t start = 0; start < count; start += limit) {
        std::vector<int32_t> block(deletes.begin() + static_cast<std::ptrdiff_t>(start),
                                   deletes.begin() +
                                       static_cast<std::ptrdiff_t>(std::min(count, start + limit)));
        KELVO_TRACE(logger, getName() << ": flushDeletes(reqNr :" << requestNumber << ")");
        session->sendFlush(deadline, [&] {
            errorHandler->convertFailures("flushDeletes",
                                          [&] { remote->flushDeletes(requestNumber, block); });
        });
    }
    std::vector<ElNr>().swap(deletes);
    deleteCount = 0;
    deleteIncrement = 8;
}

int BaseSet::internalGetCardinality()
{
    // Pending deletes cannot simply be subtracted from a count, so they are sent before it is
    // read.
    if (space && space->hasDeletes())
        getSession()->flushAll(true, -1);
    if (cardinality == -1) {
        if (!remote)
            getSession()->getErrorHandler()->localError(kelvo::MessageCommunication, connectionLostText);
        const int32_t answer = errorHandler->callHost(
            "getCardinality", [&](TAVI::Status& status) { return remote->getCardinality(status); });
        // A negative answer must not reach the cache, where -1 means unknown.
        if (answer < 0)
            errorHandler->localError(kelvo::MessageGeneral,
                                     "getCardinality: The host answered a negative cardinality.");
        cardinality = answer;
    }
    // Pending inserts are added to the host's count: 10 there with 2 real and 1 temporary insert
    // gives 13. Implied inserts count too, being elements of this set as well.
    return cardinality + static_cast<int>(realInserts.size() + tempInserts.size());
}

// Turns implied entries into explicit ones for every number the subset has pending, so that
// flushInserts sends them from this set. Numbers with no entry here are not added.
void BaseSet::markRealInserts(const InsertMap& subsetInserts)
{
    for (const auto& entry : subsetInserts) {
        auto it = realInserts.find(entry.first);
        if (it != realInserts.end())
            it->second = true;
    }
}

void BaseSet::markTempInserts(const InsertMap& subsetInserts)
{
    for (const auto& entry : subsetInserts) {
        auto it = tempInserts.find(entry.first);
        if (it != tempInserts.end())
            it->second = true;
    }
}

void BaseSet::renumber(const RenumberTable& table)
{
    // Temporary numbers the table holds no answer for stay pending.
    InsertMap kept;
    for (const auto& entry : tempInserts) {
        const ElNr number = table.map(entry.first);
        if (isTemporaryElNr(number)) {
            kept.insert(entry);
            continue;
        }
        // The real number may already have an entry, in which case the flags are merged: an
        // explicit temporary insert mapped to a number held as implied leaves one explicit entry.
        bool& target = realInserts[number];
        target = target || entry.second;
    }
    tempInserts.swap(kept);
    // While some entries are kept, their reservation stays in force; only an empty map starts
    // over.
    if (tempInserts.empty()) {
        tempCapacity = 0;
        tempIncrement = 8;
    }
    for (int32_t i = 0; i < deleteCount; ++i) {
        ElNr& number = deletes[static_cast<size_t>(i)];
        number = table.map(number);
    }
}

void BaseSet::recordBulkInsert(ElNr number)
{
    (isTemporaryElNr(number) ? tempInserts : realInserts)[number] = true;
}

void BaseSet::flushEmptyInsert(int requestNumber)
{
    sendInsertBlock(requestNumber, {}, true, Common::Time());
}

void BaseSet::markIteratorsOutOfDate()
{
    // Two steps are needed: setChanged makes later access report the iterator as out of date, and
    // contentsMoved drops any direct view of the element array.
    for (auto it = iterators.rbegin(); it != iterators.rend(); ++it) {
        (*it)->setChanged();
        (*it)->contentsMoved();
    }
}

void BaseSet::forgetContentsTree()
{
    onChanged(-1);
    for (BaseSet* child : children)
        child->forgetContentsTree();
}

void BaseSet::checkWritableTree()
{
    checkWritable();
    for (BaseSet* child : children)
        child->checkWritableTree();
}

void BaseSet::dropContents(bool keepRoom)
{
    elementArray->releaseElements(keepRoom);
    if (!keepRoom)
        std::vector<ElNr>().swap(elements);
    // Iterators may hold a raw pointer into the array just released, so they must forget it even
    // though their state is left as it was.
    for (BaseSetIterator* iterator : iterators)
        iterator->contentsMoved();
    InsertMap().swap(realInserts);
    InsertMap().swap(tempInserts);
    returnBufferReservations();
    // The count is known to be zero, so it is cached as 0 rather than -1 and needs no question to
    // the host.
    cardinality = 0;
    for (BaseSet* child : children)
        child->emptyRecursive();
}

bool BaseSet::isPendingDelete(ElNr number) const
{
    // The search stops at deleteCount because the reserved slots behind it hold filler zeros.
    const auto end = deletes.begin() + deleteCount;
    return std::find(deletes.begin(), end, number) != end;
}

} // namespace tavi4cxx
