#pragma once

#include "kelvo/Export.h"

namespace kelvo {

// Every identifier and procedure the application opens.
class KELVO_API IKelvoObject {
public:
    virtual ~IKelvoObject();
    virtual const char* getName() const = 0;
    // Gives the application's reference back; the object must not be used
    // afterwards.
    virtual void close() = 0;
};

} // namespace kelvo
