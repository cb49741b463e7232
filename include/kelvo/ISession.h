#pragma once

#include <vector>

#include "kelvo/Export.h"
#include "kelvo/Forward.h"

namespace kelvo {

// An open session on a model project, from openSession until close().
// Failures go to the session's callback (by default a public exception);
// the operation then returns a neutral value (null, nothing).
// The order of the operations is part of the binary interface.
class KELVO_API ISession {
public:
    virtual ~ISession();

    // Flushes, closes every object still open, ends the host session and
    // deletes the session; the object must not be used afterwards.
    virtual void close() = 0;
    // Closes every open identifier locally and at the host; procedures stay open.
    virtual void closeAllData() = 0;
    // cb is not owned; null restores the default callback.
    virtual void setCallBack(ICallBack* cb) = 0;
    // Each open adds one reference that the application gives back with the
    // object's close(). Names are compared case-insensitively.
    virtual IData* openData(const char* name) = 0;
    virtual ISetData* openSet(const char* name) = 0;
    virtual IScalarData* openScalar(const char* name) = 0;
    virtual IMultiDimData* openMultiDim(const char* name) = 0;
    virtual IProcedure* openProcedure(const char* name) = 0;
    // Sends everything buffered and brings every open object up to date;
    // timeoutSeconds <= 0 takes the configured time-out for each wait.
    virtual void updateData(int timeoutSeconds) = 0;
    // The same; appends the open identifiers that changed to changed.
    virtual void updateData(std::vector<IData*>& changed, int timeoutSeconds) = 0;
    // Drops every change not yet sent, without talking to the host.
    virtual void clearBuffers() = 0;
    // The session's own copy of the configuration.
    virtual const IConfig* getConfig() = 0;
};

} // namespace kelvo
