#pragma once

#include <cstdint>
#include <string>

#include "kelvo/IConfig.h"

namespace tavi4cxx {

// The settings behind kelvo::IConfig. Every setter validates at once and
// throws kelvo::InvalidUseException with the setting unchanged.
class Config : public virtual kelvo::IConfig {
public:
    Config();
    ~Config() override;

    int getTimeout() const override;
    void setTimeout(int seconds) override;
    int getMaxBufferSize() const override;
    void setMaxBufferSize(int bytes) override;
    int getMaxFlush() const override;
    void setMaxFlush(int count) override;
    int getMaxTransmitSize() const override;
    void setMaxTransmitSize(int bytes) override;
    const char* getCommunicationConfig() const override;
    void setCommunicationConfig(const char* json) override;
    const char* getKelvoCommandLine() const override;
    void setKelvoCommandLine(const char* commandLine) override;
    bool getConfigureLogging() const override;
    void setConfigureLogging(bool configure) override;
    const char* getLogFile() const override;
    void setLogFile(const char* path) override;
    const char* getLogConfigFile() const override;
    void setLogConfigFile(const char* path) override;
    const char* getHostLogFile() const override;
    void setHostLogFile(const char* path) override;
    const char* getHostFolder() const override;
    void setHostFolder(const char* path) override;
    int getConnectTimeout() const override;
    void setConnectTimeout(int seconds) override;
    const char* getCharacterSet() const override;
    void setCharacterSet(const char* name) override;
    void setCharacterSetFromLocale() override;
    const char* getHostCommandLineOptions() const override;
    void setHostCommandLineOptions(const char* options) override;
    bool getWaitForProcedureCancel() const override;
    void setWaitForProcedureCancel(bool wait) override;
    kelvo::IConfig* clone() const override;

    // Copies every setting of source through the validating setters; the
    // first refused value ends the copy. HostFolder is copied only when it was
    // set on source, which must be a Config (std::bad_cast otherwise).
    void copyFrom(const kelvo::IConfig& source);
    // A configuration with the values of source, validated by copyFrom.
    static Config copyOf(const kelvo::IConfig& source);
    // Whether setHostFolder was called on this object.
    bool isHostFolderSet() const;

    static constexpr int32_t minimumBufferSize = 5120;

private:
    int32_t timeout_;
    int32_t maxBufferSize_;
    int32_t maxFlush_;
    int32_t maxTransmitSize_;
    std::string communicationConfig_;
    std::string kelvoCommandLine_;
    bool configureLogging_;
    std::string logFile_;
    std::string logConfigFile_;
    std::string hostLogFile_;
    std::string hostCommandLineOptions_;
    std::string hostFolder_;
    bool hostFolderSet_;
    int32_t connectTimeout_;
    std::string characterSet_;
    bool waitForProcedureCancel_;
};

} // namespace tavi4cxx
