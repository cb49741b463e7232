#pragma once

// Peers that misbehave on purpose, for the tests of a listening runtime (the
// bundled host's included): raw connections that flood a listener, never
// read their replies, or send slowly. They reach loopback addresses and
// Unix-domain sockets only, and every one of them is bounded in count and
// time. Also: a listening test peer in a child process, and what the kernel
// tells of a process (memory, descriptors).

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vtest {

// A connection to a listening runtime that speaks the frames itself.
class RawPeer {
public:
    // Connects to "tcp://127.0.0.1:PORT" (any loopback address) or
    // "unix:///PATH"; throws std::runtime_error for another host or when the
    // connect fails within ms.
    explicit RawPeer(const std::string& url, int ms = 5000);
    ~RawPeer();
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    // Sends a hello with token and waits up to ms for the answer: its frame
    // kind (6 acknowledged, 7 refused), or 0 when none came.
    int hello(const std::string& token = "", int ms = 5000);
    // Looks name up in the peer's register after the hello: its object id,
    // 0 when there is none or no answer came within ms.
    int32_t lookup(const std::string& name, int ms = 5000);
    // Sends all of bytes within ms; false when the socket took less.
    bool send(const std::string& bytes, int ms = 5000);
    // Sends frame again and again without reading anything, until total
    // bytes are sent or the socket took nothing for stallMs; the bytes sent.
    size_t flood(const std::string& frame, size_t total, int stallMs);
    // Sends bytes piece bytes at a time with pauseMs between pieces, for at
    // most ms or until the peer closes; the bytes sent.
    size_t dribble(const std::string& bytes, size_t piece, int pauseMs, int ms);
    // What arrives within ms (empty on a time-out or at the end).
    std::string read(int ms);
    // True when the peer closed the connection within ms (what came before
    // is read and dropped).
    bool closedWithin(int ms);
    int descriptor() const { return fd_; }

private:
    // The next whole frame's bytes (prefix included) within ms, or empty.
    std::string readFrame(int ms);

    int fd_ = -1;
    bool unix_ = false;
    std::string pending_; // received, not yet handed out
};

// Opens up to n connections without a hello. Each stays open as long as the
// vector holds it.
std::vector<std::unique_ptr<RawPeer>> openMany(const std::string& url, size_t n);

// A whole request frame (length prefix included) for object target.
std::string requestFrame(bool twoWay, int32_t target, int32_t method, const std::string& name,
                         const std::string& stringArgument = "");
// A one-way request whose values are count empty records.
std::string emptyRecordsFrame(int32_t target, size_t count);

// What /proc tells of a process: resident and peak resident memory in bytes,
// and the number of open descriptors.
size_t residentBytes(pid_t pid);
size_t peakResidentBytes(pid_t pid);
size_t openDescriptors(pid_t pid);
// The lowest descriptor number the process has free (the next it opens).
int lowestFreeDescriptor(pid_t pid);
// Sets the (soft) descriptor limit of a running process (prlimit).
bool limitDescriptors(pid_t pid, size_t count);
// True when this build runs under a sanitizer: its shadow memory counts in
// a process's resident size, and an address-space limit does not fit it.
bool sanitized();
// True when this build checks dynamic types (our address-sanitizer build
// does): the checker tests whether memory is readable through a pipe, so in a
// process out of descriptors it reports valid objects as invalid and stops.
bool typeCheckerNeedsDescriptors();

// vori_test_peer listening on a Unix-domain socket in a child process, with
// its runtime configured by a JSON text. Its log goes to a file the test
// reads. Ended (and reaped) by the destructor.
class ListeningPeer {
public:
    explicit ListeningPeer(const std::string& runtimeConfig = "{}", const std::string& token = "");
    ~ListeningPeer();
    ListeningPeer(const ListeningPeer&) = delete;
    ListeningPeer& operator=(const ListeningPeer&) = delete;

    const std::string& url() const { return url_; }
    pid_t pid() const { return pid_; }
    bool alive() const;
    // Whether its log holds text (waits up to ms for it).
    bool logged(const std::string& text, int ms = 2000) const;
    std::string log() const;

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    std::string url_;
    std::string logPath_;
};

} // namespace vtest
