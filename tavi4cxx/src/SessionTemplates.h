#pragma once

// Template members of Session that need the complete identifier classes.

#include "BaseData.h"

namespace tavi4cxx {

template <class T>
T* Session::getLocalData(const char* name)
{
    auto it = dataRegistry.find(name);
    if (it == dataRegistry.end())
        return nullptr;
    T* typed = dynamic_cast<T*>(it->second.data);
    if (!typed)
        errorHandler->localError(kelvo::MessageInvalidUse,
                                 "Symbol (already retrieved) is not of requested type.");
    return typed;
}

} // namespace tavi4cxx
