#include "LabelElementSpace.h"

#include <cctype>
#include <mutex>
#include <sstream>

#include "BaseSet.h"
#include "EmptyString.h"
#include "Logging.h"
#include "Session.h"

KELVO_DEFINE_LOGGER("tavi4cxx.LabelElementSpace")

namespace tavi4cxx {

bool LabelLess::operator()(const std::string& a, const std::string& b) const
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const signed char ca = static_cast<signed char>(std::toupper(static_cast<unsigned char>(a[i])));
        const signed char cb = static_cast<signed char>(std::toupper(static_cast<unsigned char>(b[i])));
        if (ca != cb)
            return ca < cb;
    }
    return a.size() < b.size();
}

// --- receiver ---

LabelElementSpaceData::LabelElementSpaceData(kelvo::ICallBack** callbackField, const char* name)
    : GeneralDataReceiver(callbackField, name ? name : ""),
      labelCount_(-1),
      owner_(nullptr),
      allDataReceived_(false),
      requestNumber_(0),
      received_(0)
{}

LabelElementSpaceData::~LabelElementSpaceData() = default;

bool LabelElementSpaceData::isComplete()
{
    return allDataReceived_;
}

void LabelElementSpaceData::cancel()
{
    ++requestNumber_;
}

void LabelElementSpaceData::setOwner(LabelElementSpace* owner)
{
    owner_ = owner;
}

int LabelElementSpaceData::nextRequestNumber()
{
    std::lock_guard<Common::LockImpl> guard(getLock());
    allDataReceived_ = false;
    return ++requestNumber_;
}

int LabelElementSpaceData::reset()
{
    std::lock_guard<Common::LockImpl> guard(getLock());
    labels_.clear();
    labelMap_.clear();
    labelCount_ = -1;
    allDataReceived_ = false;
    received_ = 0;
    return ++requestNumber_;
}

void LabelElementSpaceData::dtor()
{
    std::lock_guard<Common::LockImpl> guard(getLock());
    ++requestNumber_;
    allDataReceived_ = true;
    broadcast();
    labelCount_ = -1;
    owner_ = nullptr;
    labels_.clear();
    labelMap_.clear();
}

void LabelElementSpaceData::completeLoad()
{
    KELVO_TRACE(logger, getName() << ": setAllDataReceived()");
    allDataReceived_ = true;
    broadcast();
}

void LabelElementSpaceData::onElementNames(const int32_t& requestNr, const int32_t& totalLength,
                                           const int32_t& offset, const std::vector<std::string>& names,
                                           const TAVI::Status& status)
{
    std::lock_guard<Common::LockImpl> guard(getLock());
    if (requestNr != requestNumber_ || !owner_)
        return;
    if (!setStatus_nolock(status, "getLabels")) {
        ++requestNumber_;
        completeLoad();
        return;
    }
    // A chunk must lie inside one announced total; anything else is refused
    // before it is used.
    const bool totalChanged = labelCount_ != -1 && totalLength != labelCount_ && received_ != 0;
    if (totalLength < 0 || offset < 0 || offset > totalLength ||
        names.size() > static_cast<size_t>(totalLength - offset) || totalChanged) {
        const TAVI::Status refused = [] {
            TAVI::Status s;
            s.flags = Wire::StatusFailed;
            TAVI::StatusMessage m;
            m.code = kelvo::MessageGeneral;
            m.message = "getLabels: The host sent labels outside the announced range.";
            s.messages.push_back(m);
            return s;
        }();
        setStatus_nolock(refused);
        ++requestNumber_;
        completeLoad();
        return;
    }
    if (totalLength != labelCount_) {
        labels_.assign(static_cast<size_t>(totalLength), std::string());
        labelCount_ = totalLength;
        received_ = 0;
    }
    for (size_t i = 0; i < names.size(); ++i)
        labels_[static_cast<size_t>(offset) + i] = names[i];
    received_ += static_cast<int32_t>(names.size());
    if (received_ >= labelCount_) {
        labelMap_.clear();
        for (int32_t e = 0; e < labelCount_; ++e)
            if (!labels_[static_cast<size_t>(e)].empty())
                labelMap_[labels_[static_cast<size_t>(e)]] = e; // a later duplicate wins
        completeLoad();
    }
}

void LabelElementSpaceData::newElementNumbers(const int32_t& requestNr, const std::vector<int32_t>& nrs,
                                              const TAVI::Status& status)
{
    std::lock_guard<Common::LockImpl> guard(getLock());
    if (!owner_)
        return;
    Session* session = owner_->getSession();
    if (session->setStatus(requestNr, status))
        owner_->renumber(requestNr, nrs);
}

ElNr LabelElementSpaceData::findLabel(const char* label) const
{
    auto it = labelMap_.find(label);
    return it == labelMap_.end() ? ElNrNotFound : it->second;
}

const std::string* LabelElementSpaceData::labelAt(ElNr number) const
{
    if (number < 0 || number >= labelCount_)
        return nullptr;
    return &labels_[static_cast<size_t>(number)];
}

// --- callback ---

LabelElementSpaceCallBack::LabelElementSpaceCallBack(LabelElementSpaceData* data) : data_(data) {}

LabelElementSpaceCallBack::~LabelElementSpaceCallBack() = default;

void LabelElementSpaceCallBack::onElementNames(const int32_t& requestNr, const int32_t& totalLength,
                                               const int32_t& offset, const std::vector<std::string>& names,
                                               const TAVI::Status& status)
{
    data_->onElementNames(requestNr, totalLength, offset, names, status);
}

void LabelElementSpaceCallBack::newElementNumbers(const int32_t& requestNr, const std::vector<int32_t>& nrs,
                                                  const TAVI::Status& status)
{
    data_->newElementNumbers(requestNr, nrs, status);
}

// --- space ---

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
    data->dtor();
    callBack.reset();
    remote.reset();
}

void LabelElementSpace::setCallBack(LabelElementSpaceCallBack* cb)
{
    callBack = cb;
}

void LabelElementSpace::init(TAVI::IElementSpace* remoteIn)
{
    remote = remoteIn;
    labelsReceived = false;
    const int requestNr = data->nextRequestNumber();
    remote->getLabels(requestNr);
}

void LabelElementSpace::waitForLabels()
{
    if (labelsReceived)
        return;
    Common::TimeDelta wait(session->getTimeoutMicros());
    data->waitForData(wait, "labels");
    labelsReceived = true;
}

void LabelElementSpace::resetError()
{
    data->resetError();
}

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
    const LabelLess less;
    const std::string text(label);
    for (int32_t i = 0; i < newCount; ++i) {
        const std::string& candidate = newLabels[static_cast<size_t>(i)];
        if (!less(candidate, text) && !less(text, candidate))
            return newElNrs[static_cast<size_t>(i)];
    }
    return ElNrNotFound;
}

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
    for (int32_t i = 0; i < newCount; ++i)
        if (newElNrs[static_cast<size_t>(i)] == number)
            return true;
    return false;
}

void LabelElementSpace::onChanged()
{
    labelsReceived = false;
    const int requestNr = data->reset();
    KELVO_TRACE(logger, name << ": wrapped.getLabels( reqNr : " << requestNr << " )");
    if (remote)
        remote->getLabels(requestNr);
}

bool LabelElementSpace::isIntegerSpace() const
{
    return false;
}

ElNr LabelElementSpace::newElement(const char* label)
{
    KELVO_TRACE(logger, name << ": newElement(" << label << ")");
    if (newCount >= static_cast<int32_t>(newLabels.size())) {
        KELVO_DEBUG(logger, name << ": reserve memory");
        if (!session->reserveTransmit(36 * newCount, 36 * newCapacity)) {
            KELVO_DEBUG(logger, name << ": reserve memory");
            session->reserveBuffer(36 * newCapacity);
        }
        newLabels.resize(newLabels.size() + static_cast<size_t>(newCapacity));
        newElNrs.resize(newElNrs.size() + static_cast<size_t>(newCapacity), 0);
        newCapacity *= 2;
    }
    const ElNr number = session->newTemporaryElNr();
    newLabels[static_cast<size_t>(newCount)] = label;
    newElNrs[static_cast<size_t>(newCount)] = number;
    ++newCount;
    return number;
}

int LabelElementSpace::realizeLabels(int requestNumber)
{
    if (newCount == 0)
        return 0;
    KELVO_DEBUG(logger, name << ": realizeLabels()");
    const int spare = static_cast<int>(newLabels.size()) - newCount;
    newLabels.resize(static_cast<size_t>(newCount));
    newElNrs.resize(static_cast<size_t>(newCount));
    if (spare > 0)
        session->returnBufferSize(36 * spare);
    {
        std::lock_guard<Common::LockImpl> guard(data->getLock());
        sentRequest = requestNumber;
        sentCount = newCount;
    }
    // Counted before the send: the answer may arrive before it returns.
    session->expectNewElementNumbers(newCount);
    remote->sendNewLabels(requestNumber, newLabels);
    return newCount;
}

void LabelElementSpace::renumber(const int32_t& requestNumber, const std::vector<int32_t>& numbers)
{
    KELVO_TRACE(logger, name << ": renumber( reqNr " << requestNumber << " )");
    // Checked before use: one positive number per label sent.
    bool usable = requestNumber == sentRequest && numbers.size() == static_cast<size_t>(sentCount);
    for (int32_t n : numbers)
        usable = usable && n > 0;
    if (!usable) {
        std::ostringstream text;
        text << "The host answered " << numbers.size() << " element numbers for " << sentCount
             << " new labels of '" << name << "'.";
        session->storeProtocolError(text.str().c_str());
        return;
    }
    int tableSize = 0;
    ElNr* table = session->getRenumberArray(requestNumber, &tableSize);
    if (table) {
        for (size_t i = 0; i < numbers.size(); ++i) {
            const ElNr temporary = newElNrs[i];
            if (temporary < 0 && -temporary <= tableSize)
                table[temporary] = numbers[i];
        }
        for (BaseSet* set : sets)
            set->renumber(table);
    }
    dropNewLabels();
    sentCount = 0;
    session->renumbered(requestNumber, static_cast<int>(numbers.size()));
}

bool LabelElementSpace::isPendingDelete(ElNr number)
{
    return rootSet && rootSet->isPendingDelete(number);
}

void LabelElementSpace::dropNewLabels()
{
    newLabels.clear();
    newElNrs.clear();
    newCapacity = 8;
    newCount = 0;
}

void LabelElementSpace::clearBuffers()
{
    ElementSpace::clearBuffers();
    dropNewLabels();
}

} // namespace tavi4cxx
