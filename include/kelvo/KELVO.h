#pragma once

#include "kelvo/Export.h"
#include "kelvo/IConfig.h"
#include "kelvo/ISession.h"

namespace kelvo {

// A new configuration with the default settings; the caller owns it and
// deletes it through the virtual destructor.
KELVO_API IConfig* createDefaultConfig();

// Opens a session on a project. location: an installation folder or a
// "file" URL of one (the host is started), or the URL of a running host.
// The session belongs to the caller until its close().
KELVO_API ISession* openSession(const char* location, const char* project, IConfig* config);
// The same; extra is the access token presented to a running host.
KELVO_API ISession* openSessionExt(const char* location, const char* project, IConfig* config,
                                   const char* extra);

} // namespace kelvo
