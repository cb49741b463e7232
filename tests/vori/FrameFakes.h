#pragma once

// Frames built and parsed in memory, and a FrameStream fake that serves
// frames from a queue and keeps what is sent: for the layers above the
// stream.

#include <cstring>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "FrameStream.h"
#include "Wire.h"

namespace vtest {

// A whole frame (prefix and body) as sent on the wire.
inline std::string frameBytes(VORI::wire::Kind kind, uint32_t id, int32_t target, int32_t method,
                              const std::string& name,
                              const std::function<void(VORI::wire::FrameWriter&)>& values = {})
{
    VORI::wire::FrameWriter w(kind, id, target, method, name, nullptr, false);
    if (values)
        values(w);
    w.finish(1 << 30);
    return w.bytes();
}

// Decodes a whole frame; throws when it does not decode.
inline VORI::wire::Frame parseFrame(const std::string& bytes)
{
    VORI::wire::Frame f;
    const size_t size = bytes.size() - VORI::wire::kPrefixSize;
    f.body = VORI::wire::allocateBody(size);
    std::memcpy(f.body.get(), bytes.data() + VORI::wire::kPrefixSize, size);
    f.size = size;
    std::string error;
    if (!VORI::wire::decodeFrame(f.body.get(), f.size, f.decoded, error))
        throw std::runtime_error(error);
    return f;
}

class MemoryStream : public VORI::FrameStream {
public:
    // Frames read() hands out, in order; once empty, reads time out (or end
    // after shutdown or with ended set).
    std::deque<std::string> incoming;
    std::vector<std::string> sent;
    bool ended = false;
    std::vector<size_t> limits; // the limit of each read

    VORI::ReadStatus read(VORI::wire::Frame& f, Common::Time, const VORI::ReadLimit& limit,
                          std::string& reason) override
    {
        limits.push_back(limit.bytes);
        if (incoming.empty()) {
            reason = ended ? "peer closed the connection" : "no data within the time-out";
            return ended ? VORI::ReadStatus::Eof : VORI::ReadStatus::Timeout;
        }
        const std::string bytes = incoming.front();
        incoming.pop_front();
        if (bytes.size() - VORI::wire::kPrefixSize > limit.bytes) {
            reason = std::string("exceeds ") + limit.name;
            return VORI::ReadStatus::TooLarge;
        }
        try {
            f = parseFrame(bytes);
        } catch (const std::exception& e) {
            reason = e.what();
            return VORI::ReadStatus::Bad;
        }
        return VORI::ReadStatus::Ok;
    }
    VORI::SendStatus send(const VORI::wire::FrameWriter& w, int32_t, std::string&) override
    {
        sent.push_back(w.bytes());
        return VORI::SendStatus::Ok;
    }
    bool pending() const override { return false; }
    void waitReadable() override {}
    void wake() override {}
    void handOn() override {}
    bool drained() const override { return true; }
    void settle() override {}
    void shutdown() override { ended = true; }
};

} // namespace vtest
