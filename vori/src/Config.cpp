/*
 * Gives the communication settings their defaults, copies them and converts them to and from JSON.
 * The numbers live in atomics and the character set behind a lock, so other threads can read
 * settings while they change. A configuration starts from the defaults, is filled by setters or
 * readJson(), and can be copied by copyOf() for a holder that wants its own. readJson() checks the
 * whole document before it stores a value, and writeJson() emits the same eight keys that
 * readJson() accepts.
 */
#include <limits>
#include <nlohmann/json.hpp>

#include "ConfigImpl.h"
#include "VORI/Exceptions.h"

namespace VORI {

namespace {
constexpr int32_t kDefaultRequestTimeout = 10000;
constexpr int32_t kDefaultConnectTimeout = 30000;
constexpr int32_t kDefaultHeartbeatInterval = 1000;
constexpr int32_t kDefaultHeartbeatTimeout = 5000;
// The library's largest transmission is its MaxTransmitSize, which its
// MaxBufferSize bounds (32 MiB by default); the frame limit leaves as much
// again for the encoding (tuples, string lengths, the header).
constexpr int32_t kDefaultMaxFrameSize = 64 * 1024 * 1024;
// Smallest frame limit that still carries a header and a few values.
constexpr int32_t kMinFrameSize = 1024;
constexpr int32_t kDefaultFrameTimeout = 30000;
constexpr int32_t kDefaultMaxPendingConnections = 64;

struct IntKey {
    const char* name;
    int32_t minimum;
};
// The row position links a key to its field: readJson() fills ints[] and assigns ints[0] to
// ints[6] in this order. "maxFrameSize" is row 4 and reaches maxFrameSize_ through ints[4]. A new
// key needs a row, a starting value and an assignment at the same index.
const IntKey kIntKeys[] = {
    {"requestTimeout", 1},        {"connectTimeout", 1},           {"heartbeatInterval", 1},
    {"heartbeatTimeout", 1},      {"maxFrameSize", kMinFrameSize}, {"frameTimeout", 1},
    {"maxPendingConnections", 1},
};
constexpr size_t kIntKeyCount = sizeof kIntKeys / sizeof kIntKeys[0];
} // namespace

ConfigImpl::ConfigImpl()
    : requestTimeout_(kDefaultRequestTimeout),
      connectTimeout_(kDefaultConnectTimeout),
      heartbeatInterval_(kDefaultHeartbeatInterval),
      heartbeatTimeout_(kDefaultHeartbeatTimeout),
      maxFrameSize_(kDefaultMaxFrameSize),
      frameTimeout_(kDefaultFrameTimeout),
      maxPendingConnections_(kDefaultMaxPendingConnections),
      charset_(CharSet::create("UTF-8"))
{}

// The numbers are loaded one after another, so a copy made while another thread sets values can
// mix old and new. The new object gets its own m_.
ConfigImpl::ConfigImpl(const ConfigImpl& o)
    : IRefCnt(),
      IConfig(),
      requestTimeout_(o.requestTimeout_.load()),
      connectTimeout_(o.connectTimeout_.load()),
      heartbeatInterval_(o.heartbeatInterval_.load()),
      heartbeatTimeout_(o.heartbeatTimeout_.load()),
      maxFrameSize_(o.maxFrameSize_.load()),
      frameTimeout_(o.frameTimeout_.load()),
      maxPendingConnections_(o.maxPendingConnections_.load()),
      charset_(o.charset())
{}

ConfigImpl* ConfigImpl::copyOf(IConfig* config)
{
    // Another ConfigImpl passes on its CharSet object without a lookup by name. For a null config
    // the cast gives null too, and the result below keeps the defaults.
    if (auto* impl = dynamic_cast<ConfigImpl*>(config))
        return new ConfigImpl(*impl);
    auto* c = new ConfigImpl();
    if (config) {
        c->setTimeout(config->getTimeout());
        c->setConnectTimeout(config->getConnectTimeout());
        c->setHeartbeatInterval(config->getHeartbeatInterval());
        c->setHeartbeatTimeout(config->getHeartbeatTimeout());
        c->setMaxFrameSize(config->getMaxFrameSize());
        c->setFrameTimeout(config->getFrameTimeout());
        c->setMaxPendingConnections(config->getMaxPendingConnections());
        // An unknown character set name throws while c is still a bare pointer, so c is deleted
        // before the exception goes on.
        try {
            c->setCharacterSet(config->getCharacterSet());
        } catch (...) {
            delete c;
            throw;
        }
    }
    return c;
}

std::shared_ptr<const CharSet> ConfigImpl::charset() const
{
    Common::LockGuard g(m_);
    return charset_;
}

void ConfigImpl::setCharacterSet(const std::string& name)
{
    // Looked up before the lock and the swap, so a name that throws leaves the current set in
    // place.
    auto cs = CharSet::create(name); // throws for an unknown name
    Common::LockGuard g(m_);
    charset_ = std::move(cs);
}

void ConfigImpl::readJson(std::istream& in)
{
    using nlohmann::json;
    json doc;
    try {
        doc = json::parse(in);
    } catch (const json::exception& e) {
        throw RuntimeException(std::string("communication configuration is not valid JSON: ") + e.what());
    }
    if (!doc.is_object())
        throw RuntimeException("communication configuration is not a JSON object");

    // Starting from the current values lets a key absent from the document keep its setting. The
    // fields are written after the loop has accepted every key, so one bad entry leaves the
    // configuration unchanged.
    int32_t ints[kIntKeyCount] = {requestTimeout_, connectTimeout_, heartbeatInterval_,    heartbeatTimeout_,
                                  maxFrameSize_,   frameTimeout_,   maxPendingConnections_};
    std::shared_ptr<const CharSet> cs;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        const std::string& key = it.key();
        if (key == "characterSet") {
            if (!it->is_string())
                throw RuntimeException("communication configuration key 'characterSet': expected a string");
            try {
                cs = CharSet::create(it->get<std::string>());
            } catch (const RuntimeException& e) {
                throw RuntimeException(std::string("communication configuration key 'characterSet': ") +
                                       e.what());
            }
            continue;
        }
        size_t k = 0;
        while (k < kIntKeyCount && key != kIntKeys[k].name)
            ++k;
        // No row matched, so a misspelled key is refused instead of being silently ignored.
        if (k == kIntKeyCount)
            throw RuntimeException("communication configuration: unknown key '" + key + "'");
        const IntKey& entry = kIntKeys[k];
        const std::string range = " between " + std::to_string(entry.minimum) + " and " +
                                  std::to_string(std::numeric_limits<int32_t>::max());
        if (!it->is_number_integer())
            throw RuntimeException("communication configuration key '" + key + "': expected an integer" +
                                   range);
        bool inRange = false;
        // The parser keeps non-negative numbers as unsigned, and they are compared at 64 bits
        // before narrowing: 3000000000 exceeds 2147483647 and is refused, where a bare cast to
        // int32_t would turn it negative. A maxFrameSize of 512 fails the lower bound of 1024.
        if (it->is_number_unsigned())
            inRange = it->get<uint64_t>() <= uint64_t(std::numeric_limits<int32_t>::max()) &&
                      it->get<uint64_t>() >= uint64_t(entry.minimum);
        else
            inRange = it->get<int64_t>() >= entry.minimum &&
                      it->get<int64_t>() <= std::numeric_limits<int32_t>::max();
        if (!inRange)
            throw RuntimeException("communication configuration key '" + key + "': value " + it->dump() +
                                   " out of range, expected an integer" + range);
        ints[k] = static_cast<int32_t>(it->get<int64_t>());
    }
    requestTimeout_ = ints[0];
    connectTimeout_ = ints[1];
    heartbeatInterval_ = ints[2];
    heartbeatTimeout_ = ints[3];
    maxFrameSize_ = ints[4];
    frameTimeout_ = ints[5];
    maxPendingConnections_ = ints[6];
    if (cs) {
        Common::LockGuard g(m_);
        charset_ = std::move(cs);
    }
}

void ConfigImpl::writeJson(std::ostream& out) const
{
    nlohmann::json doc = nlohmann::json::object();
    doc["requestTimeout"] = requestTimeout_.load();
    doc["connectTimeout"] = connectTimeout_.load();
    doc["heartbeatInterval"] = heartbeatInterval_.load();
    doc["heartbeatTimeout"] = heartbeatTimeout_.load();
    doc["maxFrameSize"] = maxFrameSize_.load();
    doc["frameTimeout"] = frameTimeout_.load();
    doc["maxPendingConnections"] = maxPendingConnections_.load();
    doc["characterSet"] = getCharacterSet();
    out << doc.dump();
}

} // namespace VORI
