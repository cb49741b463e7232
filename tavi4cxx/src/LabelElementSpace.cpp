/*
 * Serves look-ups from two stores: the host's labels, which the receiver holds under non-negative
 * numbers, and labels created here, held under negative temporary numbers until the host numbers
 * them. Label look-ups go through waitForLabels first, because the receiver's arrays are read
 * without a lock once a load is complete. New labels collect in newLabels, newElNrs and newIndex;
 * realizeLabels sends them, and renumber, on a runtime thread, passes the real numbers to the sets
 * and empties the three. Between the send and the end of the session's wait for the answer, those
 * members can therefore change at any moment.
 */
#include "LabelElementSpace.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>

#include "BaseSet.h"
#include "EmptyString.h"
#include "Logging.h"
#include "Session.h"
#include "Wire/Codes.h"

KELVO_DEFINE_LOGGER("tavi4cxx.LabelElementSpace")

namespace tavi4cxx {

namespace {
// What a new label costs of the write budget: its text and its number.
constexpr int32_t newLabelBytes = 36;
} // namespace

LabelElementSpace::LabelElementSpace(LabelElementSpaceData* dataIn, Session* sessionIn, const char* nameIn)
    : ElementSpace(sessionIn, nameIn),
      data(dataIn),
      newCapacity(8),
      newCount(0),
      labelsReceived(false),
      sentRequest(0),
      sentCount(0)
{
    data->setOwner(this);
}

LabelElementSpace::~LabelElementSpace()
{
    KELVO_TRACE(logger, name << ": dtor()");
    if (callBack)
        callBack->unregister();
    // Takes the receiver's lock, so a renumber already running on a runtime thread ends first and
    // later answers find no owner. The receiver can outlive the space, because the callback object
    // also holds a reference to it.
    data->dtor();
    callBack.reset();
    remote.reset();
}

LabelElementSpace* LabelElementSpace::open(Session* session, const char* name)
{
    TAVI::ISession* remote = session->requireRemote();
    auto* data = new LabelElementSpaceData(session->getCallBackField(), name);
    // If a later step throws, the unique_ptr destroys the half-built space, and its destructor
    // detaches the receiver.
    std::unique_ptr<LabelElementSpace> space(new LabelElementSpace(data, session, name));
    Common::SmartPtr<LabelElementSpaceCallBack> cb(new LabelElementSpaceCallBack(data));
    space->setCallBack(cb.get());
    if (VORI::ICore* core = session->getCore())
        core->exportObject(cb.get(), nullptr, nullptr);
    Common::SmartPtr<TAVI::IElementSpace> hostSpace(
        session->getErrorHandler()->callHost("getElementSpace", [&](TAVI::Status& status) {
            return remote->getElementSpace(name, cb.get(), status);
        }));
    if (!hostSpace)
        session->throwNoObject("getElementSpace");
    space->init(hostSpace.get());
    return space.release();
}

void LabelElementSpace::setCallBack(LabelElementSpaceCallBack* cb)
{
    callBack = cb;
}

void LabelElementSpace::init(TAVI::IElementSpace* remoteIn)
{
    remote = remoteIn;
    labelsReceived = false;
    // Fetching the number starts the load in the receiver before the request goes out, so the
    // first chunk cannot arrive ahead of the state it is checked against.
    requestLabels(data->nextRequestNumber());
}

void LabelElementSpace::requestLabels(int requestNumber)
{
    KELVO_TRACE(logger, name << ": wrapped.getLabels( reqNr : " << requestNumber << " )");
    if (remote)
        data->convertFailures("getLabels", [&] { remote->getLabels(requestNumber); });
}

void LabelElementSpace::waitForLabels()
{
    // This flag belongs to the application thread and saves taking the lock on the usual path. It
    // is set only when waitForData returns normally, so after an exception the next look-up comes
    // through here again.
    if (labelsReceived)
        return;
    // A load that timed out or was refused is asked for again, with a fresh
    // request number: otherwise every later look-up would wait in vain.
    if (const int requestNumber = data->restartIfAbandoned())
        requestLabels(requestNumber);
    Common::TimeDelta wait(session->getTimeoutMicros());
    data->waitForData(wait, "labels", session->getConnectionLoss());
    labelsReceived = true;
}

void LabelElementSpace::resetError()
{
    data->resetError();
}

// The reference points into the receiver's array or into newLabels. It does not outlast the next
// load or, for a new label, a newElement that grows the vector or the answer that drops the new
// labels.
const std::string& LabelElementSpace::getLabel(ElNr number)
{
    waitForLabels();
    if (number >= 0) {
        const std::string* label = data->labelAt(number);
        return label ? *label : emptyString;
    }
    for (int32_t i = 0; i < newCount; ++i)
        if (newElNrs[static_cast<size_t>(i)] == number)
            return newLabels[static_cast<size_t>(i)];
    return emptyString;
}

ElNr LabelElementSpace::findElement(const char* label)
{
    waitForLabels();
    if (!label || !*label)
        return ElNrNotFound;
    const ElNr found = data->findLabel(label);
    if (found != ElNrNotFound)
        return found;
    auto it = newIndex.find(label);
    return it == newIndex.end() ? ElNrNotFound : newElNrs[static_cast<size_t>(it->second)];
}

// True means that the label was created here and has a temporary number. False means that it
// existed, though its number may be temporary too if the host has not answered yet.
bool LabelElementSpace::getCreateElement(const char* label, ElNr& number)
{
    if (!label || !*label)
        data->localError(kelvo::MessageInvalidUse, "Empty string is not a valid label.");
    number = findElement(label);
    if (number != ElNrNotFound)
        return false;
    number = newElement(label);
    return true;
}

bool LabelElementSpace::isValid(ElNr number)
{
    waitForLabels();
    if (number >= 0) {
        const std::string* label = data->labelAt(number);
        return label && !label->empty();
    }
    // Temporary numbers descend in creation order.
    for (int32_t i = 0; i < newCount; ++i)
        if (newElNrs[static_cast<size_t>(i)] == number)
            return true;
    return false;
}

void LabelElementSpace::onChanged()
{
    // Cleared before the new load starts, so that the next look-up waits instead of reading arrays
    // that are being refilled.
    labelsReceived = false;
    // The root set's iterators walk the holes of the load that is replaced.
    if (rootSet)
        rootSet->markIteratorsOutOfDate();
    requestLabels(data->reset());
}

bool LabelElementSpace::isIntegerSpace() const
{
    return false;
}

ElNr LabelElementSpace::ordToElNr(int ordinal)
{
    if (ordinal <= 0)
        return ElNrNotFound;
    // Ordinals are the host's: what is pending goes there first.
    if (hasDeletes() || hasInserts())
        session->flushAll(true, -1);
    waitForLabels();
    return data->ordToElNr(ordinal);
}

int LabelElementSpace::elnrToOrd(ElNr number)
{
    // The number travels in flight: the flush gives a new label its real number.
    session->lastElNr() = number;
    if (hasDeletes() || hasInserts())
        session->flushAll(true, -1);
    number = session->lastElNr();
    // A number still negative after the flush has no ordinal. isValid also waits for the labels
    // and refuses holes, both of which the receiver's elnrToOrd relies on.
    if (number < 0 || !isValid(number))
        return -1;
    return data->elnrToOrd(number);
}

void LabelElementSpace::removeLabel(ElNr number)
{
    // Without the wait, a chunk of a running load could write the text back.
    waitForLabels();
    data->removeLabel(number);
}

ElNr LabelElementSpace::newElement(const char* label)
{
    KELVO_TRACE(logger, name << ": newElement(" << label << ")");
    // The vectors hold spare slots, so newCount and not size() tells how many labels there are.
    // Room grows by 8 slots first (8 * 36 = 288 bytes reserved), then by 16 to 24 in all, then by
    // 32.
    if (newCount >= static_cast<int32_t>(newLabels.size())) {
        KELVO_DEBUG(logger, name << ": reserve memory");
        if (!session->reserveTransmit(newLabelBytes * newCount, newLabelBytes * newCapacity)) {
            // The budget flush realized and dropped the new labels.
            KELVO_DEBUG(logger, name << ": reserve memory");
            // newCapacity is read afresh: dropping the labels set it back to 8, so a reservation
            // refused for 16 slots (576 bytes) asks for 288 here.
            session->reserveBuffer(newLabelBytes * newCapacity);
        }
        newLabels.resize(newLabels.size() + static_cast<size_t>(newCapacity));
        newElNrs.resize(newElNrs.size() + static_cast<size_t>(newCapacity), 0);
        newCapacity *= 2;
    }
    const ElNr number = session->newTemporaryElNr();
    newLabels[static_cast<size_t>(newCount)] = label;
    newElNrs[static_cast<size_t>(newCount)] = number;
    newIndex.emplace(label, newCount);
    ++newCount;
    markInserts();
    return number;
}

ElNr LabelElementSpace::appendNewLabel(const char* label)
{
    const ElNr number = session->newTemporaryElNr();
    // Cuts off spare slots left by newElement, so that emplace_back lands at newCount, the slot
    // newIndex records. With 3 labels in 8 slots the text would otherwise go to slot 8 while the
    // index said 3.
    newLabels.resize(static_cast<size_t>(newCount));
    newElNrs.resize(static_cast<size_t>(newCount));
    newLabels.emplace_back(label);
    newElNrs.push_back(number);
    newIndex.emplace(label, newCount);
    ++newCount;
    return number;
}

int LabelElementSpace::realizeLabels(int requestNumber)
{
    if (newCount == 0)
        return 0;
    KELVO_DEBUG(logger, name << ": realizeLabels()");
    // The answer may arrive before the send returns, and a runtime thread
    // then drops the new labels: nothing of them is read after the send.
    const int count = newCount;
    // With 5 labels in 8 slots, 3 are spare: they must not go out as empty labels, and their 3 *
    // 36 = 108 bytes return to the budget.
    const int spare = static_cast<int>(newLabels.size()) - count;
    newLabels.resize(static_cast<size_t>(count));
    newElNrs.resize(static_cast<size_t>(count));
    if (spare > 0)
        session->returnBufferSize(newLabelBytes * spare);
    {
        // renumber compares the answer with these two fields on a runtime thread that holds this
        // lock, so they must be set before the send.
        Common::LockGuard guard(data->getLock());
        sentRequest = requestNumber;
        sentCount = count;
    }
    session->expectNewElementNumbers(count);
    data->convertFailures("sendNewLabels", [&] { remote->sendNewLabels(requestNumber, newLabels); });
    return count;
}

void LabelElementSpace::renumber(const int32_t& requestNumber, const std::vector<int32_t>& numbers,
                                 const TAVI::Status& status)
{
    KELVO_TRACE(logger, name << ": renumber( reqNr " << requestNumber << " )");
    // The lambda returns an empty string on success and the error text otherwise. A rejected
    // answer returns before the table, the sets or the new labels are touched.
    session->applyNewElementNumbers(
        requestNumber, status, static_cast<int>(numbers.size()), [&](RenumberTable& table) {
            // Checked before use: one real number per label sent.
            bool usable = requestNumber == sentRequest && numbers.size() == static_cast<size_t>(sentCount);
            // Zero and negative numbers are refused too, since a negative one would read as
            // temporary. For 3 labels sent, the answer 12, 0, 14 is rejected as a whole.
            for (int32_t n : numbers)
                usable = usable && n > 0;
            if (!usable) {
                std::ostringstream text;
                text << "The host answered " << numbers.size() << " element numbers for " << sentCount
                     << " new labels of '" << name << "'.";
                return text.str();
            }
            if (!table.empty()) {
                // Answers pair with labels by position, so newElNrs must keep the order of the
                // send and may be dropped only after this loop.
                for (size_t i = 0; i < numbers.size(); ++i)
                    table.assign(newElNrs[i], numbers[i]);
                for (BaseSet* set : sets)
                    set->renumber(table);
            }
            dropNewLabels();
            sentCount = 0;
            return std::string();
        });
}

bool LabelElementSpace::isPendingDelete(ElNr number)
{
    return rootSet && rootSet->isPendingDelete(number);
}

void LabelElementSpace::dropNewLabels()
{
    // The containers and newCount are reset together, because newIndex holds slots of the two
    // vectors.
    newLabels.clear();
    newElNrs.clear();
    newIndex.clear();
    newCapacity = 8;
    newCount = 0;
}

void LabelElementSpace::clearBuffers()
{
    // A root-set delete erased its label here at once; the host still has it.
    const bool erasedLabels = rootSet && rootSet->getDeleteCount() > 0;
    // Drops the pending changes, so the root set's delete count has to be read before this call.
    ElementSpace::clearBuffers();
    dropNewLabels();
    if (erasedLabels)
        onChanged();
}

void LabelElementSpace::checkLabels(const char* const* labels, int count) const
{
    if (count < 0)
        data->localError(kelvo::MessageInvalidUse, "The count argument cannot be negative.");
    if (count > 0 && !labels)
        data->localError(kelvo::MessageInvalidUse, "The labels argument cannot be null.");
    for (int i = 0; i < count; ++i)
        if (!labels[i] || !*labels[i])
            data->localError(kelvo::MessageInvalidUse, "Empty string is not a valid label.");
}

// Each batch collects the numbers of as many labels as fit, has the host number the new ones, puts
// the real numbers into the block and then sends it.
void LabelElementSpace::addLabelsToSet(BaseSet* set, bool clearFirst, const char* const* labels, int count)
{
    // Nothing is recorded unless every label can go.
    checkLabels(labels, count);
    const Config& config = session->getSessionConfig();
    const int64_t transmit = config.getMaxTransmitSize();
    const int64_t buffer = config.getMaxBufferSize();
    session->waitForFlushes();
    if (count <= 0) {
        // A replacement by nothing still tells the host to clear the set.
        if (clearFirst)
            set->flushEmptyInsert(session->getEpoch());
        session->waitForFlushes();
        return;
    }
    // Each batch's numbers go straight into the block that is sent; new
    // labels have temporary numbers there until the host answers them.
    std::vector<int32_t> block;
    // A batch ends with the label that reaches a limit, so it holds at most the quotient plus one
    // numbers and the block does not have to grow.
    block.reserve(static_cast<size_t>(std::min<int64_t>(count, transmit / Wire::ElementNumberBytes + 1)));
    bool first = true;
    for (int i = 0; i < count;) {
        waitForLabels();
        block.clear();
        int64_t created = 0;
        while (i < count) {
            const char* label = labels[i++];
            ElNr number = data->findLabel(label);
            if (number == ElNrNotFound) {
                auto known = newIndex.find(label);
                if (known != newIndex.end()) {
                    number = newElNrs[static_cast<size_t>(known->second)];
                } else {
                    number = appendNewLabel(label);
                    ++created;
                }
            }
            block.push_back(number);
            const int64_t numberBytes = Wire::ElementNumberBytes * static_cast<int64_t>(block.size());
            // Tested after the label is added, so a batch takes at least one label and the loop
            // advances however small the limits are. With a transmit size of 1000, new labels end
            // a batch at the 28th (28 * 36 = 1008) unless another limit is reached sooner.
            if (numberBytes >= transmit || newLabelBytes * created >= transmit ||
                numberBytes + newLabelBytes * created >= buffer)
                break;
        }
        // Only the first batch may clear: a later one would remove what the earlier ones inserted.
        const bool clear = clearFirst && first;
        bool sent = false;
        try {
            session->waitForFlushes();
            if (newCount > 0) {
                session->resizeRenumberArray();
                realizeLabels(session->getEpoch());
                // Returns once renumber has run: the answers are in.
                session->waitForRealizeLabels();
                session->mapNewElementNumbers(block);
                // A number still temporary stays pending with the set.
                const auto unanswered = std::remove_if(block.begin(), block.end(), [&](int32_t number) {
                    if (!isTemporaryElNr(number))
                        return false;
                    set->recordBulkInsert(number);
                    return true;
                });
                // The predicate has already recorded these with the set. Left in the block, they
                // would go to the host as temporary numbers, or be recorded a second time by the
                // handler below.
                block.erase(unanswered, block.end());
            }
            // A first batch that must clear the set is sent even if no number is left in it.
            if (!block.empty() || clear)
                set->sendInsertBlock(session->getEpoch(), block, clear, Common::Time());
            sent = true;
        } catch (...) {
            // A batch that did not go stays pending with the set, for the next flush.
            if (!sent)
                for (int32_t number : block)
                    set->recordBulkInsert(number);
            throw;
        }
        // Numbers the set held pending before (renumbered meanwhile) follow.
        set->flushInserts(session->getEpoch(), false, Common::Time());
        first = false;
    }
    session->waitForFlushes();
}

} // namespace tavi4cxx
