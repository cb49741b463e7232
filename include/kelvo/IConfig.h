#pragma once

#include "kelvo/Export.h"

namespace kelvo {

// Settings of a session. Setters refuse a bad value with InvalidUseException
// and leave the setting unchanged. Text getters never return null; the text
// stays valid until the setting changes or the object is destroyed. A null
// text given to a text setter (except setCharacterSet) clears the setting.
// The order of the operations is part of the binary interface.
class KELVO_API IConfig {
public:
    virtual ~IConfig();

    virtual int getTimeout() const = 0; // seconds
    virtual void setTimeout(int seconds) = 0;
    virtual int getMaxBufferSize() const = 0; // bytes
    virtual void setMaxBufferSize(int bytes) = 0;
    virtual int getMaxFlush() const = 0;
    virtual void setMaxFlush(int count) = 0;
    virtual int getMaxTransmitSize() const = 0; // bytes
    virtual void setMaxTransmitSize(int bytes) = 0;
    virtual const char* getCommunicationConfig() const = 0; // JSON text
    virtual void setCommunicationConfig(const char* json) = 0;
    virtual const char* getKelvoCommandLine() const = 0;
    virtual void setKelvoCommandLine(const char* commandLine) = 0;
    virtual bool getConfigureLogging() const = 0;
    virtual void setConfigureLogging(bool configure) = 0;
    virtual const char* getLogFile() const = 0;
    virtual void setLogFile(const char* path) = 0;
    virtual const char* getLogConfigFile() const = 0;
    virtual void setLogConfigFile(const char* path) = 0;
    virtual const char* getHostLogFile() const = 0;
    virtual void setHostLogFile(const char* path) = 0;
    virtual const char* getHostFolder() const = 0;
    virtual void setHostFolder(const char* path) = 0;
    virtual int getConnectTimeout() const = 0; // seconds
    virtual void setConnectTimeout(int seconds) = 0;
    virtual const char* getCharacterSet() const = 0;
    virtual void setCharacterSet(const char* name) = 0;
    virtual void setCharacterSetFromLocale() = 0;
    virtual const char* getHostCommandLineOptions() const = 0;
    virtual void setHostCommandLineOptions(const char* options) = 0;
    virtual bool getWaitForProcedureCancel() const = 0;
    virtual void setWaitForProcedureCancel(bool wait) = 0;
    // A new copy with the same settings, owned by the caller.
    virtual IConfig* clone() const = 0;
};

} // namespace kelvo
