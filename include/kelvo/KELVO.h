#pragma once

#include "kelvo/Export.h"
#include "kelvo/IConfig.h"

namespace kelvo {

// A new configuration with the default settings; the caller owns it and
// deletes it through the virtual destructor.
KELVO_API IConfig* createDefaultConfig();

} // namespace kelvo
