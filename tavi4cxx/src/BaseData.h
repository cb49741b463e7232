#pragma once

#include <cstdint>

#include "Common/SmartPtr.h"
#include "ErrorHandler.h"
#include "InternalObject.h"
#include "TAVI/Interfaces.h"
#include "kelvo/IData.h"

namespace tavi4cxx {

// Virtual base of every identifier (set, scalar, multi-dimensional): the
// host's data object, the identifier's error handler, a cached cardinality
// and the read-only flag.
class BaseData : public virtual InternalObject, public virtual kelvo::IData {
public:
    // remote may be null; one reference is taken.
    explicit BaseData(TAVI::IData* remote);
    ~BaseData() override;

    // Fetches the identifier's description from the host; called once by the
    // session right after construction.
    virtual void init() = 0;
    // The host reported a change of this identifier.
    virtual void onChanged(int dataVersion) = 0;
    // Waiting for flushes timed out.
    virtual void clearFlushes();
    // Drops the remote handle without a host call.
    void onSessionClose() override;
    // Sends the one-way close to the host object, then drops the handle.
    void onSingleClose() override;
    // The value-type name used in cast messages.
    virtual const char* getValueTypeName() const;

    // Every mutator calls this first: MessageInvalidUse on read-only data.
    void checkWritable();
    // Borrowed; no reference added.
    TAVI::IData* getRemote() const { return remote.get(); }
    ErrorHandler* getErrorHandler() const { return errorHandler.get(); }
    // Written or changed since the session last listed its changed
    // identifiers (SessionRegistry); application thread only.
    bool isChanged() const { return changed; }
    void setChanged(bool c) { changed = c; }

protected:
    // For the catch of a failed init: closes the host object, keeping the
    // failure being handled rather than the close's, destroys this object
    // and rethrows. Must be called from inside that catch.
    [[noreturn]] void discardAfterFailedInit();

    // Installed by every subclass constructor.
    Common::SmartPtr<ErrorHandler> errorHandler;
    Common::SmartPtr<TAVI::IData> remote;
    // -1 until fetched from the host.
    int32_t cardinality;
    // Set by init from the host's answer.
    bool readOnly;

private:
    bool changed = false;
};

using BaseDataPtr = Common::SmartPtr<BaseData>;

} // namespace tavi4cxx
