#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include "Common/IRefCnt.h"
#include "VORI/Export.h"

namespace VORI {

// Communication settings of a core. Times are in milliseconds.
// JSON form (every key optional on reading; all written by writeJson):
//   {"requestTimeout": int, "connectTimeout": int, "heartbeatInterval": int,
//    "heartbeatTimeout": int, "maxFrameSize": int, "frameTimeout": int,
//    "maxPendingConnections": int, "characterSet": string}
class VORI_API IConfig : public virtual Common::IRefCnt {
public:
    ~IConfig() override;

    // How long a connect and its handshake may take (default 30000); a
    // listener gives a peer as long to present its hello.
    virtual void setConnectTimeout(const int32_t& ms) = 0;
    virtual int32_t getConnectTimeout() const = 0;
    // Time-out of a two-way request created with time-out 0.
    virtual void setTimeout(const int32_t& ms) = 0;
    virtual int32_t getTimeout() const = 0;
    // Character set of the application's strings; they cross the wire as UTF-8.
    // Throws RuntimeException for a name the converter does not know.
    virtual void setCharacterSet(const std::string& name) = 0;
    virtual std::string getCharacterSet() const = 0;
    virtual void setHeartbeatInterval(const int32_t& ms) = 0;
    virtual int32_t getHeartbeatInterval() const = 0;
    virtual void setHeartbeatTimeout(const int32_t& ms) = 0;
    virtual int32_t getHeartbeatTimeout() const = 0;
    // Largest frame, in bytes, that is sent or accepted (default 64 MiB, at
    // least 1024). Both ends need a limit that fits their largest frame.
    virtual void setMaxFrameSize(const int32_t& bytes) = 0;
    virtual int32_t getMaxFrameSize() const = 0;
    // How long a frame may take to arrive whole once its first byte came
    // (default 30000): a peer that stalls or dribbles inside a frame is cut
    // off after it. Not applied before the handshake (connectTimeout is).
    virtual void setFrameTimeout(const int32_t& ms) = 0;
    virtual int32_t getFrameTimeout() const = 0;
    // How many connections a listener holds that have not completed their
    // handshake (default 64); more are refused at once. They cost no thread.
    virtual void setMaxPendingConnections(const int32_t& count) = 0;
    virtual int32_t getMaxPendingConnections() const = 0;

    // Applies the keys present in the JSON object; throws RuntimeException
    // naming the key for unknown keys, wrong types or invalid values, and for
    // text that is not a JSON object. Nothing is changed on failure.
    virtual void readJson(std::istream& in) = 0;
    // Writes the complete effective configuration as one JSON object.
    virtual void writeJson(std::ostream& out) const = 0;
};

} // namespace VORI
