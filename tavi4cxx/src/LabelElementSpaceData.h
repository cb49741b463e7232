#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "Common/ThreadAnnotations.h"
#include "ElNr.h"
#include "GeneralDataReceiver.h"
#include "TAVI/Records.h"

namespace tavi4cxx {

class LabelElementSpace;

// Labels are equal when they have the same length and are equal byte by
// byte after an ASCII upper-casing, the host's rule whatever locale the
// application has set.
bool labelsEqual(std::string_view a, std::string_view b);

struct LabelLess {
    // Look-ups by C string need no std::string.
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

// Receives the labels of one label element space and the numbers of its new
// labels; entered by runtime threads under its own lock.
//
// A load fills the label array chunk by chunk. The array, the label map and
// the holes are written only while a load is under way (under the lock) and
// read only after a wait has seen the load complete, so the readers below
// take no lock.
class LabelElementSpaceData : public GeneralDataReceiver {
public:
    // name: the space's, so that its messages name it.
    LabelElementSpaceData(kelvo::ICallBack** callbackField, const char* name);
    ~LabelElementSpaceData() override;

    // Called with the lock held.
    bool isComplete() REQUIRES(getLock()) override;
    void cancel() REQUIRES(getLock()) override;

    void setOwner(LabelElementSpace* owner);
    // Starts a new load, dropping the labels held; returns its request number.
    int nextRequestNumber();
    int reset() { return nextRequestNumber(); }
    // When the last load was abandoned (timed out or refused), starts a new
    // one as nextRequestNumber does and returns its number; otherwise 0.
    int restartIfAbandoned();
    // The space goes away: later answers are dropped.
    void dtor();

    void onElementNames(const int32_t& requestNr, const int32_t& totalLength, const int32_t& offset,
                        const std::vector<std::string>& names, const TAVI::Status& status);
    void newElementNumbers(const int32_t& requestNr, const std::vector<int32_t>& nrs,
                           const TAVI::Status& status);

    // --- read after the load was waited for ---
    ElNr findLabel(const char* label) const;
    const std::string* labelAt(ElNr number) const;
    int getLabelCount() const { return labelCount_; }
    // Sorted element numbers whose label is empty (0 among them).
    const std::vector<ElNr>* getHoles() const { return &holes_; }
    // The element number of 1-based ordinal ord of the root set, or
    // ElNrNotFound.
    ElNr ordToElNr(int ordinal) const;
    // The ordinal of a number that holds a label.
    int elnrToOrd(ElNr number) const;
    // A root-set delete: the label of number is gone until the next load.
    void removeLabel(ElNr number);

private:
    enum LoadState { Loading, Loaded, Abandoned };

    void startLoad_nolock() REQUIRES(getLock());
    void completeLoad_nolock(LoadState state) REQUIRES(getLock());
    // What is wrong with a chunk, or null.
    const char* chunkFault_nolock(int32_t totalLength, int32_t offset, size_t count) REQUIRES(getLock());
    void finishLoad_nolock() REQUIRES(getLock());

    // Written under the lock while a load is under way, read without it
    // after the wait (see the class comment).
    std::vector<std::string> labels_;
    int32_t labelCount_;
    std::vector<ElNr> holes_;
    // Views into labels_.
    std::map<std::string_view, ElNr, LabelLess> labelMap_;
    // -1: no holes; H-1: the H holes are exactly 0 .. H-1; -5: ordinals
    // need the holes.
    int32_t ordinalOffset_;

    // Which numbers a chunk of the current load has filled.
    std::vector<bool> filled_ GUARDED_BY(getLock());
    LabelElementSpace* owner_ GUARDED_BY(getLock());
    bool allDataReceived_ GUARDED_BY(getLock());
    LoadState loadState_ GUARDED_BY(getLock());
    int32_t requestNumber_ GUARDED_BY(getLock());
    int32_t received_ GUARDED_BY(getLock());
};

} // namespace tavi4cxx
