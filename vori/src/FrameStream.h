#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Common/Time.h"
#include "Wire.h"

namespace VORI {

// The largest frame a read accepts, and the name of that limit for the
// reason of a refusal ("maxFrameSize", "the handshake limit").
struct ReadLimit {
    size_t bytes;
    const char* name;
};

// Stalled: a frame that had begun did not arrive whole within the frame
// time-out.
enum class ReadStatus { Ok, Eof, Error, Timeout, TooLarge, Bad, Stalled };
enum class SendStatus { Ok, Stalled, Failed };

// Frames at least this large are announced to the FrameHooks while they
// arrive.
constexpr size_t kLargeFrame = 4 * 1024 * 1024;

// What the layer above offers a stream for large frames: a recycled body
// (fresh memory costs a page fault per page) and a look at the first bytes
// while the rest still arrives.
class FrameHooks {
public:
    virtual ~FrameHooks() = default;
    // A body of at least size bytes, or null for a fresh one.
    virtual wire::Body reuseBody(size_t size) = 0;
    // The first `have` bytes of a frame of `size` bytes are in its body.
    virtual void arriving(const char* body, size_t have, size_t size) = 0;
};

// A byte stream cut into frames. One thread at a time reads (the connection
// decides which) and calls pending(); any thread may wait for bytes or send,
// and sends do not interleave.
//
// Bytes that arrive wake one sleeping thread, not all: the one that sleeps
// in a read rather than the reader thread in waitReadable() (a second
// wake-up would compete with the first for a processor). The reader thread
// hands on a wake-up it got while another thread reads (handOn()), and a
// reader that may have left bytes unreceived when it gives up its turn wakes
// the reader thread (drained(), wake()).
class FrameStream {
public:
    virtual ~FrameStream() = default;

    // Reads the next whole frame into f and decodes it. A null deadline waits
    // without limit, a past one takes only what has arrived. Timeout keeps a
    // partly read frame for the next read; the other failures end the stream.
    virtual ReadStatus read(wire::Frame& f, Common::Time deadline, const ReadLimit& limit,
                            std::string& reason) = 0;
    // True when bytes have been received that no read has handed out yet
    // (part of a frame, or whole frames behind the last one read).
    virtual bool pending() const = 0;
    // Sleeps until bytes may wait to be received, the stream has ended or
    // wake() is called (a wake() meanwhile ends the next sleep at once).
    // The caller has received until nothing was left.
    virtual void waitReadable() = 0;
    // Ends a sleep in waitReadable() or a read.
    virtual void wake() = 0;
    // The sleep in waitReadable() that just ended may have been the wake-up
    // of a thread sleeping in a read: wakes that thread, if there is one.
    virtual void handOn() = 0;
    // False when the last receive may have left bytes behind.
    virtual bool drained() const = 0;
    // The reader thread is about to poll or wait for its turn rather than
    // sleep: while no thread sleeps, arrivals need not pass through what
    // sleeps wait on (each one costs the peer's send a little).
    virtual void settle() = 0;
    // Sends a finished frame. Stalled: the peer took nothing for timeoutMs
    // (a non-positive time-out waits without limit).
    virtual SendStatus send(const wire::FrameWriter& w, int32_t timeoutMs, std::string& reason) = 0;
    // Ends both directions; a read or send blocked in another thread returns.
    virtual void shutdown() = 0;
};

} // namespace VORI
