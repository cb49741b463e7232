#pragma once

#include <vector>

#include "ElNr.h"
#include "GeneralDataReceiver.h"
#include "TAVI/Records.h"

namespace tavi4cxx {

class BaseSet;
class Session;

// Receives a set's element numbers from the host and acknowledges its insert
// and delete blocks; also the set's error handler. Entered by runtime threads.
class SharedElementArray : public GeneralDataReceiver {
public:
    enum State { Idle = 0, Receiving = 1, Complete = 2 };

    // elements: the set's array, filled by onData; not owned.
    SharedElementArray(BaseSet* set, Session* session, std::vector<ElNr>* elements);
    ~SharedElementArray() override;

    bool isComplete() REQUIRES(getLock()) override;
    void cancel() REQUIRES(getLock()) override;

    // Makes room for count numbers and starts a new request; returns its number.
    int prepareRetrieveElements(int count);
    void onData(const int32_t& requestNr, const int32_t& offset, const std::vector<int32_t>& elements,
                const TAVI::Status& status);
    void flushComplete(const int32_t& requestNr, const TAVI::Status& status);
    int getState();
    void setState(int state);
    // Ends any transfer and empties the array, freeing its memory unless
    // keepRoom.
    void releaseElements(bool keepRoom = false);
    // The set is closed: later answers are dropped.
    void detach();
    // The element numbers a chunk may hold (default 1 to 0x7FFFFFFF).
    void setValidRange(ElNr lowest, ElNr highest);
    // After a completed transfer: raises MessageGeneral unless the whole array is
    // ascending (chunks are checked one by one as they arrive).
    void checkComplete();
    // A transfer failed: no element is valid, and the next access fetches again.
    void resetToIdle();

private:
    // Called with the lock held: the request is over and nothing of it counts.
    void failTransfer_nolock() REQUIRES(getLock());
    // What is wrong with a chunk, or null.
    const char* chunkFault(int32_t offset, const std::vector<int32_t>& chunk) REQUIRES(getLock());
    // Waits out running copies, ends the request and gives the numbers back,
    // leaving the array in state.
    void dropElements(State state, bool keepRoom = false);

    Session* session_ GUARDED_BY(getLock());
    // The array itself is written outside the lock while copying_ counts the
    // copy: prepareRetrieveElements and the drops wait for it.
    std::vector<ElNr>* elements_ GUARDED_BY(getLock());
    int state_ GUARDED_BY(getLock());
    int requestNr_ GUARDED_BY(getLock());
    // The numbers asked for; the array grows to it as chunks come.
    size_t expected_ GUARDED_BY(getLock());
    int received_ GUARDED_BY(getLock());
    int copying_ GUARDED_BY(getLock());
    // Every chunk so far came at the array's end and its first number is
    // above the one before it: the array is ascending without a scan.
    bool inOrder_ GUARDED_BY(getLock());
    ElNr lowest_ GUARDED_BY(getLock());
    ElNr highest_ GUARDED_BY(getLock());
};

} // namespace tavi4cxx
