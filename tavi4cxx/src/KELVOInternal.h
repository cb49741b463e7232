#pragma once

// Functions of the entry file that the rest of the library (and its tests)
// call; not exported.

#include <string>

#include "kelvo/IConfig.h"
#include "kelvo/ISession.h"

namespace kelvo {

// Sets log4cxx up from the configuration: its XML file, else a rolling log
// file, else everything discarded. Applies to the whole process.
void setUpLogging(const IConfig& config);

// The logging step of an open: the first call of the process sets up logging
// if the configuration asks for it; every later call does nothing, also when
// that first configuration switched the set-up off.
void setUpLoggingOnce(const IConfig& config);
bool isLoggingSetUp();

// INFO "KELVO SDK C++ " and the version text.
void logVersion();
// The INFO lines describing the configuration an open uses.
void logConfiguration(const char* location, const char* project, const IConfig& config);

// How an open reaches its host: a local installation folder (started by the
// library) or a running host at a URL. target receives the folder or the URL.
enum class LocationKind { LocalFolder, RunningHost };
LocationKind classifyLocation(const char* location, std::string& target);

// The open behind openSession and openSessionExt.
ISession* openSessionImpl(const char* szKelvoLocation, const char* szProjectLocation, IConfig* sessionConfig,
                          const char* extra);

} // namespace kelvo
