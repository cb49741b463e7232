/*
 * Checks the installation on disk and works out the command line and library path with which the
 * host process is started. The constructor only copies settings; prepareAndValidate does the
 * checking and fills the executable, the arguments and the library path, so it must succeed before
 * the getters have anything useful to give. The static helpers find an SDK home, from the
 * environment or from the place of the loaded library, for the case that the host folder holds no
 * executable.
 */
#include "HostProcessStartInfo.h"

#include <dlfcn.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "Config.h"
#include "Logging.h"

KELVO_DEFINE_LOGGER("tavi4cxx.HostProcessStartInfo")

namespace tavi4cxx {

namespace {
const std::string pathSeparator = "/";
const std::string pathListSeparator = ":";
const char* const hostExecutableName = "kelvosdk_kvhost";

std::string orEmpty(const char* text)
{
    return text ? text : "";
}
} // namespace

// configIn must not be null, since its settings are read here, and it must outlive this object's
// use, since prepareAndValidate looks at the configuration again. Null settings become empty
// strings.
HostProcessStartInfo::HostProcessStartInfo(const char* folder, const kelvo::IConfig* configIn)
    : installationFolder(orEmpty(folder)),
      config(configIn),
      hostFolder(orEmpty(configIn->getHostFolder())),
      hostLogFile(orEmpty(configIn->getHostLogFile())),
      hostOptions(orEmpty(configIn->getHostCommandLineOptions()))
{}

HostProcessStartInfo::~HostProcessStartInfo() = default;

// Follows symbolic links, as stat does. With wantFile anything that is not a directory passes;
// without it only a directory does. A null path is a no.
bool HostProcessStartInfo::pathExists(const char* path, bool wantFile)
{
    KELVO_TRACE(logger, "pathExists('" << orEmpty(path) << "', '" << (wantFile ? 1 : 0) << "')");
    if (!path || access(path, F_OK) != 0)
        return false;
    struct stat info;
    if (stat(path, &info) != 0)
        return false;
    const bool isDirectory = S_ISDIR(info.st_mode);
    return wantFile ? !isDirectory : isDirectory;
}

// Removes at most one separator, so "/opt/kelvo/" becomes "/opt/kelvo" but "/opt/kelvo//" keeps
// one slash, and "/" becomes empty.
void HostProcessStartInfo::trimTrailingSeparator(std::string& path)
{
    if (!path.empty() && (path.back() == '/' || path.back() == '\\'))
        path.pop_back();
}

// Accepts the variable only if it is an absolute path without line breaks or tabs that leads to an
// existing directory. out receives the canonical form and stays untouched when the answer is
// false.
bool HostProcessStartInfo::findSdkHome(std::string& out)
{
    const char* value = std::getenv("KELVO_SDK_HOME");
    if (!value || !*value)
        return false;
    const std::string text(value);
    if (text.find_first_of("\r\n\t") != std::string::npos)
        return false;
    std::error_code error;
    const std::filesystem::path path(text);
    if (!path.has_root_directory())
        return false;
    // Resolves links and ".." first, so that the directory test and the result concern the same
    // real folder.
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    if (error || !std::filesystem::is_directory(canonical, error) || error)
        return false;
    std::string result = canonical.string();
    trimTrailingSeparator(result);
    // A value of "/" is trimmed to nothing and thereby refused.
    if (result.empty())
        return false;
    out = result;
    return true;
}

std::string HostProcessStartInfo::getDllPath()
{
    // Asks the loader which file contains this very function. An empty answer is later refused by
    // sdkHomeOfLibraryFolder, because it has no root directory.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&HostProcessStartInfo::getDllPath), &info) == 0 || !info.dli_fname ||
        !*info.dli_fname)
        return "";
    std::error_code error;
    const std::filesystem::path file = std::filesystem::canonical(info.dli_fname, error);
    return error ? "" : file.parent_path().string();
}

// Goes by the names alone, without touching the disk: "/opt/sdk/cpp/lib" gives "/opt/sdk", while
// "/cpp/lib" would give "/" and is refused. A trailing slash makes the last name empty, so such a
// folder is refused too.
bool HostProcessStartInfo::sdkHomeOfLibraryFolder(const std::string& libraryFolder, std::string& out)
{
    const std::filesystem::path lib(libraryFolder);
    if (!lib.has_root_directory() || lib.filename() != "lib" || lib.parent_path().filename() != "cpp")
        return false;
    const std::string home = lib.parent_path().parent_path().string();
    if (home.empty() || home == "/")
        return false;
    out = home;
    return true;
}

// Checks in order the installation folders, the engine library, the host executable and the log
// configuration, and throws at the first one that fails. The library path and the arguments are
// built anew on each call, so a call after a failure does not add to old contents.
void HostProcessStartInfo::prepareAndValidate()
{
    KELVO_TRACE(logger, "prepareAndValidate");
    std::string folder = installationFolder;
    trimTrailingSeparator(folder);
    if (!pathExists(folder.c_str(), false))
        throw std::runtime_error("Unable to access KELVO folder '" + folder + "'.");
    const std::string lib = folder + pathSeparator + "Lib";
    if (!pathExists(lib.c_str(), false))
        throw std::runtime_error("Unable to access KELVO lib folder '" + lib + "'.");
    KELVO_INFO(logger, "using KELVO Lib Folder '" << lib << "'");
    libraryPath = lib;
    const std::string solvers = folder + pathSeparator + "Solvers";
    if (!pathExists(solvers.c_str(), false))
        throw std::runtime_error("Unable to access KELVO solver folder '" + solvers + "'.");
    KELVO_INFO(logger, "Using KELVO Solver Folder '" << solvers << "'.");
    libraryPath += pathListSeparator + solvers;
    const std::string engine = lib + pathSeparator + "libkelvo3." + "so";
    if (!pathExists(engine.c_str(), true))
        throw std::runtime_error("Unable to access '" + engine + "'.");

    std::string host = hostFolder;
    trimTrailingSeparator(host);
    hostExecutable = host + pathSeparator + hostExecutableName;
    // Kept because the fallback overwrites hostExecutable, while its error messages still name the
    // place looked at first.
    const std::string firstChoice = hostExecutable;
    if (pathExists(hostExecutable.c_str(), true)) {
        libraryPath += pathListSeparator + host + pathListSeparator + solvers;
    } else {
        // The concrete type is needed only for this fallback; another IConfig implementation works
        // as long as its host folder contains the executable.
        const auto* ours = dynamic_cast<const Config*>(config);
        if (!ours)
            throw std::runtime_error("Could not handle the configuration.");
        // A host folder that was set explicitly is binding: no other host is started in its place.
        if (ours->isHostFolderSet()) {
            KELVO_ERROR(logger, hostExecutable << " does not exist.");
            throw std::runtime_error(firstChoice + " not found.");
        }
        // Without a trusted KELVO_SDK_HOME, an installed library starts the
        // host of its own SDK home, so an installed application needs no
        // environment set.
        std::string home;
        if (!findSdkHome(home) && !sdkHomeOfLibraryFolder(getDllPath(), home)) {
            KELVO_WARN(logger, "KELVO_SDK_HOME environment variable is missing or not trusted.");
            throw std::runtime_error(firstChoice + " not found");
        }
        hostExecutable =
            home + pathSeparator + "cpp" + pathSeparator + "bin" + pathSeparator + hostExecutableName;
        if (!pathExists(hostExecutable.c_str(), true)) {
            KELVO_WARN(logger, hostExecutable << " does not exist.");
            throw std::runtime_error(firstChoice + " not found.");
        }
        const std::string sdkLib = home + pathSeparator + "cpp" + pathSeparator + "lib";
        if (!pathExists(sdkLib.c_str(), false)) {
            KELVO_WARN(logger, sdkLib << " does not exist.");
            throw std::runtime_error(sdkLib + " not found.");
        }
        // The SDK's own libraries go first in the search order. With home "/opt/sdk" and folder
        // "/opt/k" the path becomes "/opt/sdk/cpp/lib:/opt/k/Lib:/opt/k/Solvers".
        libraryPath = sdkLib + pathListSeparator + libraryPath;
    }
    // The variable is handed over in Prepend mode, so the closing colon parts the last folder from
    // what it already holds.
    libraryPath += pathListSeparator;
    KELVO_INFO(logger, "Using kvhost '" << hostExecutable << "'.");

    arguments.clear();
    // The first argument is the program itself, as is the custom for argv.
    arguments.push_back(hostExecutable);
    arguments.emplace_back("--service");
    if (!hostLogFile.empty()) {
        if (!pathExists(hostLogFile.c_str(), true))
            throw std::runtime_error("Unable to access host log file config '" + hostLogFile + "'.");
        KELVO_INFO(logger, "Using HostLogFile '" << hostLogFile << "'.");
        arguments.emplace_back("--logcfg");
        arguments.push_back(hostLogFile);
    }
    // Splits at white space only; quotes have no meaning, so an option value containing a space
    // arrives as two arguments.
    std::istringstream pieces(hostOptions);
    std::string piece;
    while (pieces >> piece)
        arguments.push_back(piece);
}

size_t HostProcessStartInfo::getNumberOfArguments() const
{
    KELVO_TRACE(logger, "getNumberOfArguments");
    return arguments.size();
}

// The pointer belongs to this object and is invalid after the next prepareAndValidate. An index
// past the end gives null.
const char* HostProcessStartInfo::getArgument(size_t i) const
{
    KELVO_TRACE(logger, "getArgument(" << i << ")");
    return i < arguments.size() ? arguments[i].c_str() : nullptr;
}

// Index 0, the library search path, is the one variable described by the three getters below.
size_t HostProcessStartInfo::getNumberOfEnvVars() const
{
    return 1;
}

bool HostProcessStartInfo::inheritEnvironment() const
{
    return true;
}

const char* HostProcessStartInfo::getEnvVarsKey(size_t i) const
{
    KELVO_TRACE(logger, "getEnvVarsKey(" << i << ")");
    return i == 0 ? "LD_LIBRARY_PATH" : nullptr;
}

const char* HostProcessStartInfo::getEnvVarsVal(size_t i) const
{
    KELVO_TRACE(logger, "getEnvVarsVal(" << i << ")");
    return i == 0 ? libraryPath.c_str() : nullptr;
}

VORI::IProcessStartInfo::EnvVarMode HostProcessStartInfo::getEnvVarsMode(size_t i) const
{
    KELVO_TRACE(logger, "getEnvVarsMode(" << i << ")");
    return i == 0 ? VORI::IProcessStartInfo::Prepend : VORI::IProcessStartInfo::Replace;
}

} // namespace tavi4cxx
