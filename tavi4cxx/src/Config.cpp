/*
 * Holds the settings; the numeric setters and setCharacterSet() check a value before storing it,
 * so a refused one leaves the old value in place. The setters also keep two sizes tied together:
 * the transmit size does not exceed the buffer size, and neither is below minimumBufferSize. The
 * constructor's defaults meet this. clone() and copyOf() start from a default object and run
 * copyFrom(), which goes through the same setters, so the order of its calls matters.
 */
#include "Config.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>

#include "Common/CharSetConverter.h"
#include "kelvo/Exceptions.h"

namespace kelvo {

// The interface's key function lives here so that its type information is
// emitted once, in the library.
IConfig::~IConfig() = default;

} // namespace kelvo

namespace tavi4cxx {

namespace {

[[noreturn]] void refuse(const std::string& message)
{
    throw kelvo::InvalidUseException(message.c_str());
}

// Null means empty here, because assigning a null pointer to a std::string is undefined behaviour.
void assignText(std::string& target, const char* text)
{
    if (text)
        target = text;
    else
        target.clear();
}

// Lowers text only, so part must be given in lower case: "UTF-16" becomes "utf-16", which contains
// "utf".
bool containsNoCase(const std::string& text, const char* part)
{
    std::string lower(text);
    // std::tolower() is defined only for EOF and values of unsigned char, so a negative char has
    // to be converted first.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find(part) != std::string::npos;
}

// Strings are exchanged byte-wise with the runtime, which converts them from
// and to UTF-8; an encoding that does not keep ASCII in single bytes (UCS-2,
// UCS-4, EBCDIC ...) would garble every one of them.
bool writesAsciiAsOneByte(const char* name)
{
    Common::CharSetConverter converter;
    if (!converter.open("UTF-8", name))
        return false;
    try {
        // Only the single byte 0x41 counts as yes; a longer result, another byte or a failed
        // conversion refuses the encoding.
        return converter.convert("A") == "\x41";
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

Config::Config()
    : timeout_(10),
      maxBufferSize_(33554432),
      maxFlush_(128),
      maxTransmitSize_(1048576),
      communicationConfig_("{}"),
      configureLogging_(true),
      hostFolder_("."),
      hostFolderSet_(false),
      connectTimeout_(30),
      characterSet_("UTF-8"),
      waitForProcedureCancel_(true)
{}

Config::~Config() = default;

int Config::getTimeout() const
{
    return timeout_;
}

void Config::setTimeout(int seconds)
{
    if (seconds < 1)
        refuse("Timeout must be at least 1 second.");
    timeout_ = seconds;
}

int Config::getMaxBufferSize() const
{
    return maxBufferSize_;
}

void Config::setMaxBufferSize(int bytes)
{
    // Checked against the current transmit size: with the defaults 1048575 is refused and 1048576
    // accepted. To bring both sizes below that, lower the transmit size first.
    if (bytes < maxTransmitSize_)
        refuse("Buffer size must be at least equal to max transmit size (currently " +
               std::to_string(maxTransmitSize_) + " bytes).");
    if (bytes < minimumBufferSize)
        refuse("Buffer size must be at least " + std::to_string(minimumBufferSize) + " bytes.");
    maxBufferSize_ = bytes;
}

int Config::getMaxFlush() const
{
    return maxFlush_;
}

void Config::setMaxFlush(int count)
{
    if (count < 1)
        refuse("Maximum number of flushes in background must be positive.");
    maxFlush_ = count;
}

int Config::getMaxTransmitSize() const
{
    return maxTransmitSize_;
}

void Config::setMaxTransmitSize(int bytes)
{
    // The mirror of the check in setMaxBufferSize(): to raise both sizes above the current buffer
    // size, raise the buffer size first.
    if (bytes > maxBufferSize_)
        refuse("Max Transmit size cannot be higher than max buffer size (currently " +
               std::to_string(maxBufferSize_) + " bytes).");
    if (bytes < minimumBufferSize)
        refuse("Transmit size must be at least " + std::to_string(minimumBufferSize) + " bytes.");
    maxTransmitSize_ = bytes;
}

const char* Config::getCommunicationConfig() const
{
    return communicationConfig_.c_str();
}
void Config::setCommunicationConfig(const char* json)
{
    assignText(communicationConfig_, json);
}

const char* Config::getKelvoCommandLine() const
{
    return kelvoCommandLine_.c_str();
}
void Config::setKelvoCommandLine(const char* commandLine)
{
    assignText(kelvoCommandLine_, commandLine);
}

bool Config::getConfigureLogging() const
{
    return configureLogging_;
}
void Config::setConfigureLogging(bool configure)
{
    configureLogging_ = configure;
}

const char* Config::getLogFile() const
{
    return logFile_.c_str();
}
void Config::setLogFile(const char* path)
{
    assignText(logFile_, path);
}

const char* Config::getLogConfigFile() const
{
    return logConfigFile_.c_str();
}
void Config::setLogConfigFile(const char* path)
{
    assignText(logConfigFile_, path);
}

const char* Config::getHostLogFile() const
{
    return hostLogFile_.c_str();
}
void Config::setHostLogFile(const char* path)
{
    assignText(hostLogFile_, path);
}

const char* Config::getHostFolder() const
{
    return hostFolder_.c_str();
}

void Config::setHostFolder(const char* path)
{
    assignText(hostFolder_, path);
    // Set even when path is null and the folder becomes empty. copyFrom() reads this flag to tell
    // a chosen folder from the default ".".
    hostFolderSet_ = true;
}

int Config::getConnectTimeout() const
{
    return connectTimeout_;
}

void Config::setConnectTimeout(int seconds)
{
    if (seconds < 1)
        refuse("Open Session Timeout must be positive.");
    connectTimeout_ = seconds;
}

const char* Config::getCharacterSet() const
{
    return characterSet_.c_str();
}

void Config::setCharacterSet(const char* name)
{
    if (!name)
        refuse("The character set name cannot be null.");
    // An empty name selects the default again, whereas null is refused above.
    if (!*name) {
        characterSet_ = "UTF-8";
        return;
    }
    const std::string text(name);
    {
        Common::CharSetConverter converter;
        // Opening the name against itself tests only whether the converter knows it, so that an
        // unknown name gets its own message instead of the one about width.
        if (!converter.open(name, name))
            refuse(text + ": Unknown character encoding.");
    }
    const std::string wideMessage = text + ": Character encoding must be 8-bit or smaller.";
    // Refuses names such as "UTF-16LE" without a trial conversion. "UCS-2" lacks "utf" and passes
    // this test, so it is left to the conversion below.
    if (containsNoCase(text, "utf") && (containsNoCase(text, "16") || containsNoCase(text, "32")))
        refuse(wideMessage);
    if (!writesAsciiAsOneByte(name))
        refuse(wideMessage);
    characterSet_ = text;
}

void Config::setCharacterSetFromLocale()
{
    characterSet_ = Common::CharSetConverter::getCurrentLocaleCharSet();
}

const char* Config::getHostCommandLineOptions() const
{
    return hostCommandLineOptions_.c_str();
}
void Config::setHostCommandLineOptions(const char* options)
{
    assignText(hostCommandLineOptions_, options);
}

bool Config::getWaitForProcedureCancel() const
{
    return waitForProcedureCancel_;
}
void Config::setWaitForProcedureCancel(bool wait)
{
    waitForProcedureCancel_ = wait;
}

kelvo::IConfig* Config::clone() const
{
    // The unique_ptr frees the copy if a setter throws in copyFrom(); after release() the caller
    // owns the object.
    auto copy = std::make_unique<Config>();
    copy->copyFrom(*this);
    return copy.release();
}

Config Config::copyOf(const kelvo::IConfig& source)
{
    Config copy;
    copy.copyFrom(source);
    return copy;
}

// Settings are applied one by one, so when a setter or the cast below throws, those before it stay
// changed.
void Config::copyFrom(const kelvo::IConfig& source)
{
    setTimeout(source.getTimeout());
    // The two sizes are applied in the order that keeps transmit <= buffer at
    // every step, so every pair the setters accepted can be copied.
    const int transmit = source.getMaxTransmitSize();
    const int buffer = source.getMaxBufferSize();
    // Here buffer >= transmit > maxBufferSize_ >= maxTransmitSize_, so the buffer size can go
    // first. Copying 40000000 and 50000000 onto the defaults raises the buffer to 50000000, and
    // then the transmit size fits.
    if (transmit > maxBufferSize_) {
        setMaxBufferSize(buffer);
        setMaxTransmitSize(transmit);
    } else {
        // Copying a transmit size of 8192 and a buffer size of 16384 onto the defaults needs this
        // order: 16384 would be refused while the transmit size is still 1048576.
        setMaxTransmitSize(transmit);
        setMaxBufferSize(buffer);
    }
    setMaxFlush(source.getMaxFlush());
    setCommunicationConfig(source.getCommunicationConfig());
    setKelvoCommandLine(source.getKelvoCommandLine());
    setConfigureLogging(source.getConfigureLogging());
    setLogFile(source.getLogFile());
    setLogConfigFile(source.getLogConfigFile());
    setHostLogFile(source.getHostLogFile());
    setCharacterSet(source.getCharacterSet());
    // IConfig is a virtual base, from which static_cast cannot go down to Config.
    const Config& config = dynamic_cast<const Config&>(source);
    // Otherwise the target keeps its own folder and its flag.
    if (config.isHostFolderSet())
        setHostFolder(config.getHostFolder());
    setConnectTimeout(source.getConnectTimeout());
    setHostCommandLineOptions(source.getHostCommandLineOptions());
    setWaitForProcedureCancel(source.getWaitForProcedureCancel());
}

bool Config::isHostFolderSet() const
{
    return hostFolderSet_;
}

} // namespace tavi4cxx
