/*
 * Holds the communication settings in a form that several threads can read and change at once. The
 * numeric setters store what they are given, while readJson() applies the range checks. Character
 * set access goes through charset(), which copies the pointer under m_; getCharacterSet() takes
 * the name from that copy.
 */
#pragma once

#include <atomic>
#include <memory>

#include "CharSet.h"
#include "Common/LockImpl.h"
#include "VORI/Config.h"

namespace VORI {

class ConfigImpl : public IConfig {
public:
    ConfigImpl();
    ConfigImpl(const ConfigImpl& other);

    void setConnectTimeout(const int32_t& ms) override { connectTimeout_ = ms; }
    int32_t getConnectTimeout() const override { return connectTimeout_; }
    void setTimeout(const int32_t& ms) override { requestTimeout_ = ms; }
    int32_t getTimeout() const override { return requestTimeout_; }
    void setCharacterSet(const std::string& name) override;
    std::string getCharacterSet() const override { return charset()->name(); }
    void setHeartbeatInterval(const int32_t& ms) override { heartbeatInterval_ = ms; }
    int32_t getHeartbeatInterval() const override { return heartbeatInterval_; }
    void setHeartbeatTimeout(const int32_t& ms) override { heartbeatTimeout_ = ms; }
    int32_t getHeartbeatTimeout() const override { return heartbeatTimeout_; }
    void setMaxFrameSize(const int32_t& bytes) override { maxFrameSize_ = bytes; }
    int32_t getMaxFrameSize() const override { return maxFrameSize_; }
    void setFrameTimeout(const int32_t& ms) override { frameTimeout_ = ms; }
    int32_t getFrameTimeout() const override { return frameTimeout_; }
    void setMaxPendingConnections(const int32_t& count) override { maxPendingConnections_ = count; }
    int32_t getMaxPendingConnections() const override { return maxPendingConnections_; }
    void readJson(std::istream& in) override;
    void writeJson(std::ostream& out) const override;

    // The returned pointer keeps its CharSet alive after a later setCharacterSet(), so a holder
    // goes on with the set it took.
    std::shared_ptr<const CharSet> charset() const;
    // The frame limit as a size; a non-positive setting allows nothing.
    size_t maxFrameBytes() const { return maxFrameSize_ > 0 ? static_cast<size_t>(maxFrameSize_) : 0; }

    // Copies the settings of any IConfig (the core takes its own copy).
    static ConfigImpl* copyOf(IConfig* config);

private:
    // Atomics let the getters run without m_. The fields are independent of each other: reading
    // several gives no common snapshot.
    std::atomic<int32_t> requestTimeout_;
    std::atomic<int32_t> connectTimeout_;
    std::atomic<int32_t> heartbeatInterval_;
    std::atomic<int32_t> heartbeatTimeout_;
    std::atomic<int32_t> maxFrameSize_;
    std::atomic<int32_t> frameTimeout_;
    std::atomic<int32_t> maxPendingConnections_;
    // Mutable because charset() is const and still has to lock.
    mutable Common::LockImpl m_;
    std::shared_ptr<const CharSet> charset_ GUARDED_BY(m_);
};

} // namespace VORI
