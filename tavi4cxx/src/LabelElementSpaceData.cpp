/*
 * Collects the labels of a space from chunks that runtime threads deliver, then answers look-ups
 * by text, number and ordinal. Starting a load clears the arrays and raises the request number,
 * onElementNames checks and stores each chunk, and the chunk that completes the total builds the
 * label map and the ordinal offset. A refused or faulty load ends as Abandoned and wakes the
 * waiting thread as well, so that restartIfAbandoned can start another. Numbers for new labels are
 * not kept here but go to the owning space.
 */
#include "LabelElementSpaceData.h"

#include <algorithm>
#include <mutex>

#include "LabelElementSpace.h"
#include "Logging.h"

KELVO_DEFINE_LOGGER("tavi4cxx.LabelElementSpaceData")

namespace tavi4cxx {

namespace {

// The C locale's toupper, which the host uses: an application's setlocale
// must not change which labels are equal.
inline unsigned char upper(char c)
{
    // Unsigned, so that bytes above 127 sort after ASCII whatever the sign of char. Only a to z
    // change, for example 97 to 65; other bytes compare as they are.
    const auto u = static_cast<unsigned char>(c);
    return u >= 'a' && u <= 'z' ? static_cast<unsigned char>(u - ('a' - 'A')) : u;
}

const char* const outsideText = "getLabels: The host sent labels outside the announced range.";
const char* const overlapText = "getLabels: The host sent labels over labels it had sent already.";
const char* const totalText = "getLabels: The host changed the number of labels within one load.";

} // namespace

bool labelsEqual(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i]))
            return false;
    return true;
}

// Orders by upper-cased bytes, and a prefix comes before the longer label: "ab" sorts before
// "ABC". Neither of "ab" and "AB" is less, so the map treats them as one key, in agreement with
// labelsEqual.
bool LabelLess::operator()(std::string_view a, std::string_view b) const
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char ca = upper(a[i]);
        const unsigned char cb = upper(b[i]);
        if (ca != cb)
            return ca < cb;
    }
    return a.size() < b.size();
}

LabelElementSpaceData::LabelElementSpaceData(kelvo::ICallBack** callbackField, const char* name)
    : GeneralDataReceiver(callbackField, name ? name : ""),
      labelCount_(-1),
      ordinalOffset_(-5),
      owner_(nullptr),
      allDataReceived_(false),
      loadState_(Abandoned),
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
    // Late chunks of the abandoned load are dropped; the next look-up asks again.
    ++requestNumber_;
    loadState_ = Abandoned;
}

void LabelElementSpaceData::setOwner(LabelElementSpace* owner)
{
    Common::LockGuard guard(getLock());
    owner_ = owner;
}

void LabelElementSpaceData::startLoad_nolock()
{
    // The map goes first because its keys are views into labels_.
    labelMap_.clear();
    labels_.clear();
    filled_.clear();
    holes_.clear();
    labelCount_ = -1;
    received_ = 0;
    ordinalOffset_ = -5;
    allDataReceived_ = false;
    loadState_ = Loading;
}

int LabelElementSpaceData::nextRequestNumber()
{
    Common::LockGuard guard(getLock());
    startLoad_nolock();
    // Raised under the same hold of the lock that cleared the arrays, so no chunk of the previous
    // load can get into the new one.
    return ++requestNumber_;
}

int LabelElementSpaceData::restartIfAbandoned()
{
    Common::LockGuard guard(getLock());
    if (loadState_ != Abandoned || !owner_)
        return 0;
    startLoad_nolock();
    return ++requestNumber_;
}

void LabelElementSpaceData::dtor()
{
    Common::LockGuard guard(getLock());
    ++requestNumber_;
    // Releases a thread that still waits for the load, although no labels will be there to read.
    allDataReceived_ = true;
    loadState_ = Abandoned;
    broadcast();
    labelCount_ = -1;
    owner_ = nullptr;
    labelMap_.clear();
    labels_.clear();
    filled_.clear();
    holes_.clear();
}

void LabelElementSpaceData::completeLoad_nolock(LoadState state)
{
    KELVO_TRACE(logger, getName() << ": setAllDataReceived()");
    loadState_ = state;
    allDataReceived_ = true;
    broadcast();
}

const char* LabelElementSpaceData::chunkFault_nolock(int32_t totalLength, int32_t offset, size_t count)
{
    if (labelCount_ != -1 && totalLength != labelCount_)
        return totalText;
    // The offset is checked against the total before the subtraction, which therefore cannot go
    // negative. With a total of 10 and offset 8, a chunk of 3 labels is refused because only 2
    // places remain.
    if (totalLength < 0 || offset < 0 || offset > totalLength ||
        count > static_cast<size_t>(totalLength - offset))
        return outsideText;
    if (labelCount_ != -1)
        for (size_t i = 0; i < count; ++i)
            if (filled_[static_cast<size_t>(offset) + i])
                return overlapText;
    return nullptr;
}

void LabelElementSpaceData::finishLoad_nolock()
{
    // The map is built only now because its keys are views: a text stored later could leave a key
    // dangling.
    for (int32_t e = 0; e < labelCount_; ++e) {
        const std::string& label = labels_[static_cast<size_t>(e)];
        if (!label.empty())
            labelMap_[label] = e; // a later duplicate wins
    }
    // Chunks may come in any order, so the holes are sorted before the binary searches use them.
    // Holes 0 and 1 give offset 1, so ordinal 1 is number 2; holes 0 and 3 give -5, a value no
    // real offset can take.
    std::sort(holes_.begin(), holes_.end());
    const auto count = static_cast<int32_t>(holes_.size());
    if (count == 0)
        ordinalOffset_ = -1;
    else if (holes_.back() == count - 1)
        ordinalOffset_ = count - 1; // the holes are exactly 0 .. count-1
    else
        ordinalOffset_ = -5;
    filled_.clear();
    completeLoad_nolock(Loaded);
}

void LabelElementSpaceData::onElementNames(const int32_t& requestNr, const int32_t& totalLength,
                                           const int32_t& offset, const std::vector<std::string>& names,
                                           const TAVI::Status& status)
{
    Common::LockGuard guard(getLock());
    if (requestNr != requestNumber_ || !owner_ || loadState_ != Loading)
        return;
    if (!setStatus_nolock(status, "getLabels")) {
        ++requestNumber_;
        completeLoad_nolock(Abandoned);
        return;
    }
    // Checked before anything is written: a chunk must lie inside the one
    // total of its load and cover numbers no other chunk covered.
    if (const char* fault = chunkFault_nolock(totalLength, offset, names.size())) {
        storeLocalError_nolock(kelvo::MessageGeneral, fault);
        ++requestNumber_;
        completeLoad_nolock(Abandoned);
        return;
    }
    if (labelCount_ == -1) {
        labels_.assign(static_cast<size_t>(totalLength), std::string());
        filled_.assign(static_cast<size_t>(totalLength), false);
        labelCount_ = totalLength;
    }
    for (size_t i = 0; i < names.size(); ++i) {
        const size_t at = static_cast<size_t>(offset) + i;
        labels_[at] = names[i];
        filled_[at] = true;
        if (names[i].empty())
            holes_.push_back(static_cast<ElNr>(at));
    }
    received_ += static_cast<int32_t>(names.size());
    // Overlaps were refused, so equal counts mean that every number is filled. An empty space
    // completes with its first chunk, as 0 equals 0.
    if (received_ == labelCount_)
        finishLoad_nolock();
}

void LabelElementSpaceData::newElementNumbers(const int32_t& requestNr, const std::vector<int32_t>& nrs,
                                              const TAVI::Status& status)
{
    // Held during the whole of renumber, so the space cannot detach itself in dtor while it is
    // being called.
    Common::LockGuard guard(getLock());
    if (owner_)
        owner_->renumber(requestNr, nrs, status);
}

ElNr LabelElementSpaceData::findLabel(const char* label) const
{
    if (!label)
        return ElNrNotFound;
    auto it = labelMap_.find(label);
    return it == labelMap_.end() ? ElNrNotFound : it->second;
}

// Null means out of range, including when no load has set a count (-1); a hole gives a pointer to
// an empty string.
const std::string* LabelElementSpaceData::labelAt(ElNr number) const
{
    if (number < 0 || number >= labelCount_)
        return nullptr;
    return &labels_[static_cast<size_t>(number)];
}

ElNr LabelElementSpaceData::ordToElNr(int ordinal) const
{
    if (ordinal <= 0 || labelCount_ < 0)
        return ElNrNotFound;
    int64_t number;
    if (ordinalOffset_ != -5) {
        number = static_cast<int64_t>(ordinal) + ordinalOffset_;
    } else {
        // The least number with ordinal non-holes at or below it: grow the
        // candidate by the holes below it until it no longer moves.
        number = static_cast<int64_t>(ordinal) - 1;
        // With holes 0 and 3 and ordinal 3, the candidate starts at 2, moves to 3 (one hole at or
        // below 2), then to 4 (two holes), and stays there. upper_bound counts a hole at the
        // candidate itself, so the search cannot stop on one.
        for (;;) {
            const auto below = std::upper_bound(holes_.begin(), holes_.end(), number) - holes_.begin();
            const int64_t next = static_cast<int64_t>(ordinal) - 1 + below;
            if (next == number)
                break;
            number = next;
        }
    }
    return number < labelCount_ ? static_cast<ElNr>(number) : ElNrNotFound;
}

int LabelElementSpaceData::elnrToOrd(ElNr number) const
{
    if (ordinalOffset_ != -5)
        return number - ordinalOffset_;
    // The inverse of ordToElNr: with holes 0 and 3, number 4 gives 4 + 1 - 2 = 3. The result has
    // meaning only for a number that holds a label.
    const auto below = std::lower_bound(holes_.begin(), holes_.end(), number) - holes_.begin();
    return static_cast<int>(number + 1 - below);
}

// holes_ is left as it is, so ordinals keep following the last load and not this local delete.
void LabelElementSpaceData::removeLabel(ElNr number)
{
    Common::LockGuard guard(getLock());
    if (number < 0 || number >= labelCount_ || labels_.empty())
        return;
    std::string& label = labels_[static_cast<size_t>(number)];
    auto it = labelMap_.find(label);
    // A case duplicate at another number keeps its entry.
    if (it != labelMap_.end() && it->second == number)
        labelMap_.erase(it);
    label.clear();
}

} // namespace tavi4cxx
