#pragma once

#include <string>
#include <vector>

#include "VORI/Core.h"
#include "kelvo/IConfig.h"

namespace tavi4cxx {

// How the local host process is started: checks the installation, finds the
// host executable (in the host folder or under a trusted KELVO_SDK_HOME) and
// composes its arguments and library path. Read by the runtime.
class HostProcessStartInfo : public VORI::IProcessStartInfo {
public:
    // config is not owned; the settings used are copied now.
    HostProcessStartInfo(const char* folder, const kelvo::IConfig* config);
    ~HostProcessStartInfo() override;

    // Throws std::runtime_error naming what is unusable.
    void prepareAndValidate();

    size_t getNumberOfArguments() const override;
    const char* getArgument(size_t i) const override;
    size_t getNumberOfEnvVars() const override;
    bool inheritEnvironment() const override;
    const char* getEnvVarsKey(size_t i) const override;
    const char* getEnvVarsVal(size_t i) const override;
    EnvVarMode getEnvVarsMode(size_t i) const override;

    static bool pathExists(const char* path, bool wantFile);
    static bool findSdkHome(std::string& out);
    static void trimTrailingSeparator(std::string& path);

    const std::string& getLibraryPath() const { return libraryPath; }
    const std::string& getExecutablePath() const { return hostExecutable; }

private:
    std::string installationFolder;
    const kelvo::IConfig* config;
    std::string hostFolder;
    std::string hostLogFile;
    std::string hostExecutable;
    std::string hostOptions;
    std::string libraryPath;
    std::vector<std::string> arguments;
};

} // namespace tavi4cxx
