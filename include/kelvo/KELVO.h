#pragma once

#include "kelvo/Export.h"
#include "kelvo/IConfig.h"
#include "kelvo/ISession.h"

/// @file
/// @brief The entry points: createDefaultConfig(), openSession(),
/// openSessionExt().

namespace kelvo {

/// @brief A new configuration with the default settings.
///
/// The caller owns it and deletes it through the virtual destructor (it may
/// go as soon as openSession() has returned: the session keeps a copy).
/// Throws nothing but std::bad_alloc.
KELVO_API IConfig* createDefaultConfig();

/// @brief Opens a session on a model project.
///
/// @param location where the engine is:
///   - an installation folder, the engine home (or a "file://" URL of one):
///     the library checks its layout (Lib/libkelvo3.so, Solvers/), starts
///     the host kelvosdk_kvhost itself (see IConfig::getHostFolder() for
///     where it is looked for) and stops it when the session closes. The
///     bundled installation is the engine home beside the installed SDK
///     home (kelvosdk_ENGINE_HOME of the CMake package, the variable
///     enginehome of kelvosdk.pc);
///   - any other URL ("tcp://HOST:PORT", "unix:///PATH"): a running host,
///     reached over the network or a socket.
/// @param project the project to open, as the host names it (the bundled
///   host: a JSON project file, ".json" may be left out, relative to its
///   --project-root).
/// @param config the settings; read, not kept (the session takes a copy),
///   and changed: its CommunicationConfig receives the runtime's effective
///   configuration.
/// @return the session; the caller owns it until it calls
///   ISession::close(), which deletes it (never delete it).
///
/// The first open of the process also sets up logging for the whole process
/// (see IConfig::getConfigureLogging()). The open runs on the calling thread
/// and either returns an open session or leaves nothing behind.
///
/// @throws InvalidUseException "The szKelvoLocation argument cannot be
///   null.", "The szProjectLocation argument cannot be null." or "The
///   sessionConfig argument cannot be null."
/// @throws std::runtime_error for a local installation that is not usable:
///   "Unable to access KELVO folder '...'.", "... lib folder ...", "...
///   solver folder ...", "Unable to access '.../Lib/libkelvo3.so'.", "...
///   not found." for the host, "Unable to access host log file config
///   '...'.".
/// @throws RuntimeException when the host cannot be started or reached,
///   refuses the connection or answers with another interface version, or
///   CommunicationConfig is refused; its text says why.
/// @throws Exception (of the code the host gives) when the project cannot be
///   opened, e.g. InvalidUseException "Session: No projectname provided."
///   for an empty name; the session is closed first.
KELVO_API ISession* openSession(const char* location, const char* project, IConfig* config);

/// @brief openSession() with an access token for a running host; the same
/// results and errors.
/// @param location as for openSession().
/// @param project as for openSession().
/// @param config as for openSession().
/// @param extra the token a host started with --token-file requires, or
///   null. It crosses the connection in the clear: across machines, reach
///   the host through a tunnel or a Unix socket.
KELVO_API ISession* openSessionExt(const char* location, const char* project, IConfig* config,
                                   const char* extra);

} // namespace kelvo
