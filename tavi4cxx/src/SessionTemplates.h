/*
 * Finds a session's named local data, refusing an entry of another type, and sends a flush so that
 * one whose send throws is withdrawn again.
 */
#pragma once

// Template members of Session that need the complete identifier classes.

#include "BaseData.h"

namespace tavi4cxx {

template <class T>
T* Session::getLocalData(const char* name)
{
    const SessionRegistry::DataEntry* entry = objects.findData(name);
    if (!entry)
        return nullptr;
    T* typed = dynamic_cast<T*>(entry->data);
    if (!typed)
        errorHandler->localError(kelvo::MessageInvalidUse,
                                 "Symbol (already retrieved) is not of requested type.");
    return typed;
}

template <class Send>
void Session::sendFlush(const Common::Time& deadline, Send&& send)
{
    const int32_t epoch = increaseActiveFlushCount(deadline);
    try {
        send();
    } catch (...) {
        // The count went up before the send, so without this the failed flush would stay counted.
        flushes.withdraw(epoch);
        throw;
    }
}

} // namespace tavi4cxx
