#pragma once

#include <string>
#include <vector>

#include "VORI/Core.h"
#include "kelvo/IConfig.h"

namespace tavi4cxx {

// How the local host process is started: checks the installation, finds the
// host executable (in the host folder, under a trusted KELVO_SDK_HOME, or in
// the SDK home this library is installed in) and composes its arguments and
// library path. Read by the runtime.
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
    // The folder of the file this code was loaded from (the library, or the
    // program it is linked into), canonical; empty when the loader cannot say.
    static std::string getDllPath();
    // The SDK home whose cpp/lib folder is libraryFolder, if it is one.
    static bool sdkHomeOfLibraryFolder(const std::string& libraryFolder, std::string& out);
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
