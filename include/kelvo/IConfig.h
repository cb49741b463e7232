#pragma once

#include "kelvo/Export.h"

namespace kelvo {

/// @brief The settings of a session, handed to openSession().
///
/// Get one from createDefaultConfig() (or clone()), change what you need and
/// pass it to openSession(); the caller owns it and deletes it (it is the
/// one object of the SDK that is deleted, not closed). The session takes its
/// own copy when it opens, so later changes never reach an open session, and
/// the object may be deleted once openSession() has returned. Pass only
/// objects made by createDefaultConfig() or clone(): the open copies the
/// settings through the library's own class.
///
/// The settings by purpose (the operations below stay in the order of the
/// binary interface):
///
/// | purpose | settings |
/// |---|---|
/// | waiting for the host | Timeout, ConnectTimeout, WaitForProcedureCancel |
/// | write buffers and transfers | MaxBufferSize, MaxTransmitSize, MaxFlush |
/// | starting the host (local installations only) | HostFolder, HostCommandLineOptions, HostLogFile |
/// | the engine and the runtime | KelvoCommandLine, CommunicationConfig |
/// | strings | CharacterSet |
/// | logging of the library | ConfigureLogging, LogFile, LogConfigFile |
///
/// @par Errors
/// Every setter checks its value at once. A refused value throws
/// InvalidUseException (code 4) straight to the caller, never through a
/// callback, and leaves the setting unchanged. A null text clears a text
/// setting, except for setCharacterSet(), which refuses it.
///
/// @par Texts
/// Text getters never return null (an empty setting is ""); the text stays
/// valid until that setting changes or the object is destroyed.
///
/// @par Thread safety
/// None: the object holds no lock. Use it from one thread at a time, and do
/// not change it while an openSession() on another thread reads it.
class KELVO_API IConfig {
public:
    virtual ~IConfig();

    /// @name Waits and write buffers
    /// @{

    /// @brief Timeout, in seconds: how long the session waits for the host.
    ///
    /// Default 10, at least 1. It bounds every wait of the session for an
    /// answer of the host (flush acknowledgements, new element numbers, set
    /// contents and labels; each reported as code 7 "Timeout while waiting
    /// for ...") and is the runtime's time-out for every two-way call
    /// to the host (code 7 naming the call). updateData() with a time-out of
    /// 0 or less uses it for each of its waits. A procedure run waits as long
    /// as IProcedure::run() says, but the flush that precedes the run uses
    /// this time-out.
    ///
    /// Interacts with CommunicationConfig: a "requestTimeout" there (in
    /// milliseconds) replaces this value for the host calls, not for the
    /// session's waits; and after an open CommunicationConfig holds one (see
    /// setCommunicationConfig()).
    virtual int getTimeout() const = 0;
    /// @throws InvalidUseException "Timeout must be at least 1 second." for
    ///         a value below 1.
    virtual void setTimeout(int seconds) = 0;

    /// @brief MaxBufferSize, in bytes: the write budget of the whole session.
    ///
    /// Default 33554432 (32 MiB), at least 5120 and at least MaxTransmitSize.
    /// Buffered changes (set inserts and deletes, new labels) reserve bytes
    /// from this budget; when a change would exceed it, the session first
    /// sends what is buffered, then takes the change. A larger
    /// budget means fewer, larger flushes and more client memory; a single
    /// change larger than the budget fails with code 9.
    ///
    /// To raise both sizes, raise MaxBufferSize first; to lower both, lower
    /// MaxTransmitSize first.
    virtual int getMaxBufferSize() const = 0;
    /// @throws InvalidUseException "Buffer size must be at least equal to max
    ///         transmit size (currently N bytes)." or "Buffer size must be at
    ///         least 5120 bytes.".
    virtual void setMaxBufferSize(int bytes) = 0;

    /// @brief MaxFlush: how many flush requests may be in flight at once.
    ///
    /// Default 128, at least 1. Sets send their buffered changes in blocks,
    /// one request each, without waiting for the host; once MaxFlush blocks
    /// are unacknowledged, sending the next one waits for an acknowledgement
    /// (bounded by Timeout). More overlaps the host's work with the sending;
    /// fewer bounds what is queued at the host.
    virtual int getMaxFlush() const = 0;
    /// @throws InvalidUseException "Maximum number of flushes in background
    ///         must be positive." for a value below 1.
    virtual void setMaxFlush(int count) = 0;

    /// @brief MaxTransmitSize, in bytes: the most the library sends, and asks
    /// the host to send, in one transmission.
    ///
    /// Default 1048576 (1 MiB), at least 5120, at most MaxBufferSize. A set
    /// sends its changes in blocks of MaxTransmitSize / 4 element numbers;
    /// the value is also given to the host when the project opens, which
    /// sizes its label and set-content chunks by it. Larger blocks mean fewer
    /// requests and callbacks. Every message must also fit the runtime's
    /// "maxFrameSize" (CommunicationConfig, default 64 MiB) on both ends: a
    /// transmission above 32 MiB, or one of long strings (a string takes 32
    /// bytes of the budget, whatever its length), needs a larger limit here
    /// and at the host (the bundled host's --runtime-config).
    virtual int getMaxTransmitSize() const = 0;
    /// @throws InvalidUseException "Max Transmit size cannot be higher than
    ///         max buffer size (currently N bytes)." or "Transmit size must be
    ///         at least 5120 bytes.".
    virtual void setMaxTransmitSize(int bytes) = 0;
    /// @}

    /// @name The runtime and the engine
    /// @{

    /// @brief CommunicationConfig: the remote-invocation runtime's settings,
    /// a JSON object.
    ///
    /// Default "{}". Keys (all optional; times in milliseconds):
    /// "requestTimeout" (default: Timeout), "connectTimeout" (default:
    /// ConnectTimeout), "heartbeatInterval" (1000: how often a waiting
    /// procedure run checks that the host is alive), "heartbeatTimeout"
    /// (5000: how long such a check waits, never longer than what is left
    /// of the run's time-out), "maxFrameSize" (bytes, at least 1024, default
    /// 67108864: the largest message sent or accepted; a larger one from the
    /// host closes the connection), "frameTimeout" (30000: how
    /// long a message from the host may take to arrive once it has begun),
    /// "maxPendingConnections" (64; used by a listening host only),
    /// "characterSet" (default: CharacterSet). A key given here wins over the
    /// setting it shadows.
    ///
    /// The open checks the text and writes the runtime's complete effective
    /// configuration back into this object, so after an open it names every
    /// key: a later change of Timeout, ConnectTimeout or CharacterSet on the
    /// same object reaches the runtime of the next open only when this is
    /// set back to "{}". Not JSON, not an object, an unknown key or a value
    /// of the wrong type or range makes openSession() fail with
    /// RuntimeException naming the key; a null or empty text is not JSON
    /// either.
    virtual const char* getCommunicationConfig() const = 0;
    /// Null clears the text (which the open then refuses, see above).
    virtual void setCommunicationConfig(const char* json) = 0;

    /// @brief KelvoCommandLine: the command line handed to the engine when
    /// the project opens. Default empty. The bundled engine ignores it.
    virtual const char* getKelvoCommandLine() const = 0;
    /// Null clears the text.
    virtual void setKelvoCommandLine(const char* commandLine) = 0;
    /// @}

    /// @name Logging of the library (log4cxx)
    /// The first openSession() of the process sets logging up for the whole
    /// process, from its own configuration, once; later opens never touch it
    /// again, whatever their settings say. Closing a session does not undo it.
    /// @{

    /// @brief ConfigureLogging: whether the first open sets log4cxx up.
    ///
    /// Default true. Then, by precedence: with a LogConfigFile, log4cxx reads
    /// that XML file; else with a LogFile, the root logger writes INFO and
    /// above to that file; else the root logger is switched off and every
    /// event is discarded. All of it applies to the root logger, so it also
    /// reaches the application's own loggers. An application with its own
    /// log4cxx set-up sets this to false on the configuration of its first
    /// open: log4cxx is then left exactly as the application made it.
    virtual bool getConfigureLogging() const = 0;
    virtual void setConfigureLogging(bool configure) = 0;

    /// @brief LogFile: the path of the log file. Default empty.
    ///
    /// Written by a rolling file appender in append mode (an existing file is
    /// continued; size limit and backups are log4cxx's defaults), one line
    /// per event: "%d{yyyy-MM-dd HH:mm:ss,SSS} %t [%p] {%c} %m%n". Ignored
    /// when LogConfigFile is set or ConfigureLogging is false.
    virtual const char* getLogFile() const = 0;
    /// Null clears the path.
    virtual void setLogFile(const char* path) = 0;

    /// @brief LogConfigFile: the path of a log4cxx XML configuration file.
    /// Default empty. Wins over LogFile; ignored when ConfigureLogging is
    /// false. An exception log4cxx raises while reading it passes out of
    /// openSession().
    virtual const char* getLogConfigFile() const = 0;
    /// Null clears the path.
    virtual void setLogConfigFile(const char* path) = 0;
    /// @}

    /// @name Starting the host
    /// Used only when openSession() is given an installation folder (it then
    /// starts the host itself), not when it connects to a running host.
    /// @{

    /// @brief HostLogFile: a log configuration file for the host, passed as
    /// "--logcfg FILE". Default empty (the bundled host then logs warnings and
    /// errors to its standard error). The bundled host reads an ".xml" file
    /// as log4cxx XML, anything else as log4cxx properties.
    ///
    /// A path that is not an existing file makes the open fail with
    /// std::runtime_error "Unable to access host log file config '...'.".
    virtual const char* getHostLogFile() const = 0;
    /// Null clears the path.
    virtual void setHostLogFile(const char* path) = 0;

    /// @brief HostFolder: the folder of the host executable kelvosdk_kvhost.
    ///
    /// Default "." (the process's current folder), not set. While it is not
    /// set, a host missing there is looked for under
    /// $KELVO_SDK_HOME/cpp/bin (an absolute path free of control characters
    /// that names an existing folder) and, without such a variable, in the
    /// SDK home the library is installed in (the host beside an installed
    /// libkelvosdk). Once set, even to ".", only this folder is tried. A host
    /// that is not found makes the open fail with std::runtime_error
    /// "<folder>/kelvosdk_kvhost not found." (without the final full stop
    /// when no SDK home could be used).
    virtual const char* getHostFolder() const = 0;
    /// Marks the folder as set; null clears the path (and also marks it).
    virtual void setHostFolder(const char* path) = 0;
    /// @}

    /// @brief ConnectTimeout, in seconds: how long opening the connection to
    /// the host may take.
    ///
    /// Default 30, at least 1. Bounds the handshake with a host the library
    /// started (so it covers the host's own start-up) or connects to; when it
    /// passes, openSession() fails with RuntimeException. A "connectTimeout"
    /// in CommunicationConfig (milliseconds) wins over it.
    virtual int getConnectTimeout() const = 0;
    /// @throws InvalidUseException "Open Session Timeout must be positive."
    ///         for a value below 1.
    virtual void setConnectTimeout(int seconds) = 0;

    /// @name Strings
    /// @{

    /// @brief CharacterSet: the character set of every text the application
    /// passes to and gets from the SDK (names, labels, string values).
    ///
    /// Default "UTF-8". Texts cross the wire as UTF-8 and are converted from
    /// and to this set. It must be a name iconv knows, and an encoding that
    /// writes ASCII as single bytes (no UTF-16, UTF-32, UCS-2, UCS-4 or
    /// EBCDIC); the name is stored as given. A "characterSet" in
    /// CommunicationConfig wins over it.
    virtual const char* getCharacterSet() const = 0;
    /// An empty name stores "UTF-8".
    /// @throws InvalidUseException "The character set name cannot be null."
    ///         for null; "<name>: Unknown character encoding." for a name
    ///         iconv does not know; "<name>: Character encoding must be 8-bit
    ///         or smaller." for a wide or non-ASCII encoding.
    virtual void setCharacterSet(const char* name) = 0;
    /// Stores the character set of the current locale (as iconv names it),
    /// without the checks of setCharacterSet().
    virtual void setCharacterSetFromLocale() = 0;
    /// @}

    /// @brief HostCommandLineOptions: further arguments for a host the
    /// library starts, split at white space (no quoting), after "--service"
    /// and the "--logcfg" of HostLogFile. Default empty. The bundled host
    /// takes the options kelvosdk_kvhost --help lists, e.g.
    /// "--project-root DIR"; an option it refuses makes its start, and so
    /// the open, fail.
    virtual const char* getHostCommandLineOptions() const = 0;
    /// Null clears the text.
    virtual void setHostCommandLineOptions(const char* options) = 0;

    /// @brief WaitForProcedureCancel: whether a procedure run that is given
    /// up waits for the host to confirm the cancel.
    ///
    /// Default true. An aborted run waits up to the time-out given to
    /// IProcedure::abort(), a run that timed out not at all: either wait
    /// ends at the run's own time-out, which IProcedure::run() keeps. Then
    /// run() reports code 3 or 7. False reports at once, while the host may
    /// still be stopping the run.
    virtual bool getWaitForProcedureCancel() const = 0;
    virtual void setWaitForProcedureCancel(bool wait) = 0;

    /// @brief A new configuration with the same settings, owned by the caller
    /// (delete it). Whether the host folder was set is copied too.
    virtual IConfig* clone() const = 0;
};

} // namespace kelvo
