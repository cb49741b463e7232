#pragma once

#include <atomic>
#include <memory>

#include "Common/LockImpl.h"
#include "FrameStream.h"
#include "VORI/Export.h"

namespace VORI {

// A FrameStream over a connected stream socket, which it owns. Reads go
// through a buffer (small frames arrive several per receive); large bodies
// are received straight into their own memory.
class VORI_API SocketStream : public FrameStream {
public:
    // hooks may be null; it must outlive the stream.
    SocketStream(int fd, FrameHooks* hooks);
    ~SocketStream() override;
    SocketStream(const SocketStream&) = delete;
    SocketStream& operator=(const SocketStream&) = delete;

    ReadStatus read(wire::Frame& f, Common::Time deadline, const ReadLimit& limit,
                    std::string& reason) override;
    SendStatus send(const wire::FrameWriter& w, int32_t timeoutMs, std::string& reason) override;
    bool pending() const override { return inFrame_ || rlen_ > rpos_; }
    void waitReadable() override;
    void settle() override;
    void wake() override;
    void handOn() override;
    bool drained() const override { return drained_; }
    void shutdown() override;
    // From now on a frame must arrive whole within ms of its first byte
    // (0: no limit, the default); a read past that ends with Stalled. The
    // reading thread sets it.
    void setFrameTimeout(int32_t ms) { frameTimeout_ = ms; }
    int descriptor() const { return fd_; }

private:
    ReadStatus startFrame(Common::Time deadline, const ReadLimit& limit, std::string& reason);
    ReadStatus finishBody(Common::Time deadline, std::string& reason);
    ReadStatus fill(size_t n, Common::Time deadline, std::string& reason);
    ReadStatus receive(char* p, size_t n, Common::Time deadline, bool all, size_t& got, std::string& reason);
    // The earlier of deadline and the end of the frame time-out (a null time
    // is no limit).
    Common::Time limitFor(Common::Time deadline) const;
    void setReceiveTimeout(int64_t micros);
    // Sleeps until bytes may have come, wake() or the deadline (null: none).
    void sleep(Common::Time deadline);
    // Counts a sleeper; false when the socket could not join the set.
    bool watch();
    void unwatch();
    // Bytes came within the last spin window: the peer still polls for our
    // next frame, and a wait for its answer spins. A peer that sleeps has to
    // be woken anyway, and often lands on the waker's processor (the
    // scheduler expects the waker to sleep): a spin there would keep it
    // from running, a yield would give the processor to anyone for a time
    // slice, so the wait sleeps at once, like a blocking ping-pong.
    bool peerAwake() const;

    const int fd_;
    // Sleeps wait on the set, edge-triggered, so that an arrival wakes the
    // thread that began to sleep last (a reading caller) and only it. Without
    // it (out of descriptors) sleeps poll the socket, and every sleeper
    // wakes.
    const int wakeFd_;  // an eventfd
    const int epollFd_; // wakeFd_, and the socket while a thread sleeps
    FrameHooks* const hooks_;
    // Threads sleeping in a read, counted before their last look at the
    // socket: a reader thread that sees none after its wake-up knows that no
    // read missed the bytes that woke it.
    std::atomic<int> sleepers_{0};
    std::atomic<bool> shut_{false};
    Common::LockImpl watchM_;
    int watchers_ GUARDED_BY(watchM_) = 0; // threads sleeping in the set
    std::atomic<bool> inSet_{false};       // the socket is in the set; changed under watchM_

    // Read side: the reading thread's own.
    std::unique_ptr<char[]> rbuf_;
    size_t rpos_ = 0;
    size_t rlen_ = 0;
    // The frame being read, when a read returned before its end.
    wire::Frame partial_;
    size_t have_ = 0;
    bool inFrame_ = false;
    Common::Time lastData_;
    // When the first byte of the frame being read came (null: none yet).
    Common::Time frameStart_;
    int32_t frameTimeout_ = 0;
    int64_t receiveTimeout_ = 0; // SO_RCVTIMEO in microseconds as last set
    bool drained_ = true;

    Common::LockImpl sendM_;
    int32_t sendTimeout_ GUARDED_BY(sendM_) = 0; // SO_SNDTIMEO in ms as last set
};

} // namespace VORI
