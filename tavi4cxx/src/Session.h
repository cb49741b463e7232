#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "Common/SmartPtr.h"
#include "Config.h"
#include "ErrorHandler.h"
#include "TAVI/Interfaces.h"
#include "VORI/Core.h"
#include "kelvo/ICallBack.h"
#include "kelvo/IConfig.h"

namespace tavi4cxx {

class BaseData;
class InternalObject;
class Procedure;

// Order of the name registries: strncasecmp over the shorter name, then the
// difference of the lengths, so names differing only in case are one key.
int caseInsensitiveCompare(const std::string& a, const std::string& b);

struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const
    {
        return caseInsensitiveCompare(a, b) < 0;
    }
};

// The client-side session. Owns its copy of the configuration, the current
// callback, the session error handler (whose ThreadState is the session lock)
// and the registries of every open object. Used by one application thread at
// a time; the registries are not locked.
class Session {
public:
    struct DataEntry {
        BaseData* data = nullptr;
        bool changed = false;
    };

    // core, server and childProcess may be null; a counted reference is taken
    // to each. config is copied (and validated) into the session's own copy.
    Session(VORI::ICore* core, TAVI::IServer* server, const kelvo::IConfig* config,
            VORI::IChildProcess* childProcess);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // cb null restores the default callback; every handler of the session
    // reports to the new one from then on.
    void setCallBack(kelvo::ICallBack* cb);
    const kelvo::IConfig* getConfig();

    VORI::ICore* getCore() { return core.get(); }
    // The session error handler, named "Session"; borrowed.
    ErrorHandler* getErrorHandler() const { return errorHandler.get(); }
    // Address of the current-callback member, given to every handler of the
    // session.
    kelvo::ICallBack** getCallBackField() { return &callBack; }

    // dataRegistry[d's name].data := d; d is then no longer closed by the session.
    void registerData(BaseData* d);
    // Erases the object's registry entry (looked up by its name); null, and
    // a missing entry, do nothing. The object itself is not touched.
    void unregisterObject(InternalObject* o);

    using DataRegistry = std::map<std::string, DataEntry, CaseInsensitiveLess>;
    using ProcedureRegistry = std::map<std::string, Procedure*, CaseInsensitiveLess>;
    const DataRegistry& getDataRegistry() const { return dataRegistry; }

private:
    Common::SmartPtr<VORI::ICore> core;
    Common::SmartPtr<TAVI::IServer> server;
    Common::SmartPtr<VORI::IChildProcess> childProcess;
    Config config;
    // Never null: the default callback unless the application set one.
    kelvo::ICallBack* callBack;
    // The configured Timeout in microseconds.
    int64_t timeout;
    Common::SmartPtr<ErrorHandler> errorHandler;
    DataRegistry dataRegistry;
    ProcedureRegistry procedureRegistry;
};

} // namespace tavi4cxx
