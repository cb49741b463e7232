/*
 * Opens raw sockets to a listening runtime, builds frames by hand, starts a peer process to aim
 * them at and reads its state from /proc. A typical run starts a ListeningPeer, connects RawPeers
 * to its URL, sends a hello and then lookups or prepared frames, and afterwards checks the log,
 * memory or descriptors of the peer's pid. All sockets are non-blocking: a call tries first and
 * polls only when the kernel would block, against a deadline on the steady clock. Replies that
 * arrive in pieces are collected in a buffer that belongs to the connection.
 */
#include "Probe.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "Wire.h"

extern char** environ;

namespace vtest {

namespace {

using Clock = std::chrono::steady_clock;

// The bounds every probe keeps, whatever it is asked for.
constexpr size_t kMaxConnections = 4096;
constexpr int kMaxMillis = 60000;

// Keeps a wait between 0 and one minute: -1 becomes 0 and 90000 becomes 60000. The lower bound
// matters because poll takes a negative time-out as "wait forever".
int clampMs(int ms)
{
    return ms < 0 ? 0 : (ms > kMaxMillis ? kMaxMillis : ms);
}

// Rounds down and stops at 0, so a deadline that has passed turns the next poll into a single
// check.
int msLeft(Clock::time_point end)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool waitFor(int fd, short events, int ms)
{
    pollfd p{fd, events, 0};
    for (;;) {
        const int r = ::poll(&p, 1, ms);
        if (r < 0 && errno == EINTR)
            continue;
        // Also true when poll reports only an error or a hang-up, so callers learn the real state
        // from the socket call that follows.
        return r > 0;
    }
}

bool isLoopback(const std::string& host)
{
    in_addr a4{};
    if (::inet_pton(AF_INET, host.c_str(), &a4) == 1)
        return (ntohl(a4.s_addr) >> 24) == 127;
    in6_addr a6{};
    return ::inet_pton(AF_INET6, host.c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
}

// Shared by all connections of the test process, so two-way requests from lookup and requestFrame
// draw from one sequence of ids.
std::atomic<uint32_t> nextRequest{1};

// Gives the rest of the first line that starts with field, leading blanks included, or an empty
// string when the process is gone or has no such line.
std::string statusField(pid_t pid, const char* field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0)
            return line.substr(std::strlen(field));
    return "";
}

// stoull skips the leading blanks and stops at the unit, so "  1234 kB" gives 1234 * 1024 =
// 1263616. A missing field counts as 0.
size_t kilobytes(const std::string& text)
{
    return text.empty() ? 0 : static_cast<size_t>(std::stoull(text)) * 1024;
}

} // namespace

// ------------------------------------------------------------------ RawPeer

RawPeer::RawPeer(const std::string& url, int ms)
{
    sockaddr_storage addr{};
    socklen_t len = 0;
    int family = AF_UNIX;
    if (url.rfind("unix://", 0) == 0) {
        const std::string path = url.substr(7);
        sockaddr_un un{};
        un.sun_family = AF_UNIX;
        // The test is >= because the terminating null, copied below with the path, needs a place
        // too.
        if (path.size() >= sizeof un.sun_path)
            throw std::runtime_error("socket path too long: " + path);
        std::memcpy(un.sun_path, path.c_str(), path.size() + 1);
        std::memcpy(&addr, &un, sizeof un);
        len = sizeof un;
        unix_ = true;
    } else if (url.rfind("tcp://", 0) == 0) {
        const std::string rest = url.substr(6);
        // The last colon separates the port, because an IPv6 host has colons of its own:
        // "[::1]:80" splits into "[::1]" and "80", and the brackets are then taken off.
        const size_t colon = rest.rfind(':');
        std::string host = rest.substr(0, colon);
        if (host.size() >= 2 && host.front() == '[')
            host = host.substr(1, host.size() - 2);
        // The missing colon is refused here, before colon + 1 is used to find the port.
        if (colon == std::string::npos || !isLoopback(host))
            throw std::runtime_error("probes reach loopback addresses only, not " + url);
        const auto port = static_cast<uint16_t>(std::stoi(rest.substr(colon + 1)));
        if (host.find(':') != std::string::npos) {
            sockaddr_in6 in6{};
            in6.sin6_family = AF_INET6;
            in6.sin6_port = htons(port);
            ::inet_pton(AF_INET6, host.c_str(), &in6.sin6_addr);
            std::memcpy(&addr, &in6, sizeof in6);
            len = sizeof in6;
            family = AF_INET6;
        } else {
            sockaddr_in in{};
            in.sin_family = AF_INET;
            in.sin_port = htons(port);
            ::inet_pton(AF_INET, host.c_str(), &in.sin_addr);
            std::memcpy(&addr, &in, sizeof in);
            len = sizeof in;
            family = AF_INET;
        }
    } else {
        throw std::runtime_error("not a probe location: " + url);
    }
    // Non-blocking from the start, so that the connect below can be given a time limit.
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0)
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        // Saved at once, because the calls that follow may change errno.
        const int err = errno;
        int soErr = 0;
        socklen_t l = sizeof soErr;
        // A socket that becomes writable has only finished connecting; SO_ERROR tells whether it
        // succeeded. On failure the descriptor is closed by hand, since no destructor runs for an
        // object whose constructor throws.
        if ((err != EINPROGRESS && err != EAGAIN) || !waitFor(fd_, POLLOUT, clampMs(ms)) ||
            ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &soErr, &l) != 0 || soErr != 0) {
            ::close(fd_);
            throw std::runtime_error("connect to " + url + " failed: " + std::strerror(soErr ? soErr : err));
        }
    }
}

RawPeer::~RawPeer()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int RawPeer::hello(const std::string& token, int ms)
{
    using namespace VORI::wire;
    // The hello has the same header as a request: the protocol version takes the place of the
    // method number and the magic that of the method name.
    FrameWriter w(Kind::Hello, 0, 0, static_cast<int32_t>(kProtocolVersion), kMagic, nullptr, false);
    const int32_t i0 = 0;
    w.writeString(&i0, token);
    w.finish(1 << 20);
    const auto end = Clock::now() + std::chrono::milliseconds(clampMs(ms));
    // A server that refuses at once may close before the hello is sent: its
    // refusal is still there to read.
    send(w.bytes(), ms);
    // The deadline was taken before sending, so the wait for the answer gets only what the send
    // left over.
    const std::string answer = readFrame(msLeft(end));
    // The first byte after the prefix is the frame kind. The cast keeps values above 127 from
    // turning negative.
    return answer.size() > kPrefixSize ? static_cast<unsigned char>(answer[kPrefixSize]) : 0;
}

// Returns one frame and keeps whatever follows it in pending_ for the next call. One read can
// bring half a frame or several, so the buffer is checked before the socket is. On a time-out the
// partial frame stays buffered. The public read() and closedWithin() take from the socket directly
// and do not see these bytes.
std::string RawPeer::readFrame(int ms)
{
    using VORI::wire::kPrefixSize;
    const auto end = Clock::now() + std::chrono::milliseconds(clampMs(ms));
    for (;;) {
        if (pending_.size() >= kPrefixSize) {
            uint32_t len = 0;
            std::memcpy(&len, pending_.data(), 4);
            // The length in the prefix counts the body alone, so the whole frame is kPrefixSize +
            // len bytes.
            if (pending_.size() >= kPrefixSize + len) {
                std::string frame = pending_.substr(0, kPrefixSize + len);
                pending_.erase(0, kPrefixSize + len);
                return frame;
            }
        }
        const std::string more = read(msLeft(end));
        if (more.empty())
            return "";
        pending_ += more;
    }
}

int32_t RawPeer::lookup(const std::string& name, int ms)
{
    using namespace VORI::wire;
    const uint32_t id = nextRequest++;
    FrameWriter w(Kind::TwoWay, id, kRegisterId, 0, kLookupMethod, nullptr, false);
    const int32_t i0 = 0;
    w.writeString(&i0, name);
    w.finish(1 << 20);
    const auto end = Clock::now() + std::chrono::milliseconds(clampMs(ms));
    if (!send(w.bytes(), ms))
        return 0;
    // Takes the next frame without comparing its id with the request's, so replies to earlier
    // requests must have been read before.
    const std::string bytes = readFrame(msLeft(end));
    if (bytes.size() <= kPrefixSize)
        return 0;
    Frame f;
    // The decoder gets the body alone, so the prefix is left out of both the size and the copy.
    f.size = bytes.size() - kPrefixSize;
    f.body = allocateBody(f.size);
    std::memcpy(f.body.get(), bytes.data() + kPrefixSize, f.size);
    std::string error;
    // Another kind of frame, such as an error or a close, ends up as 0, the same as a name that is
    // not found.
    if (!decodeFrame(f.body.get(), f.size, f.decoded, error) || f.decoded.header.kind != Kind::Reply)
        return 0;
    FrameReader r(f, nullptr, nullptr);
    int32_t object = 0;
    r.readInt(&i0, &object);
    return object;
}

bool RawPeer::send(const std::string& bytes, int ms)
{
    const auto end = Clock::now() + std::chrono::milliseconds(clampMs(ms));
    size_t at = 0;
    while (at < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE
        // would end the whole test process.
        const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            at += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A full socket buffer is waited out, but each wait gets only the time left, so many short
        // stalls together cannot exceed the deadline.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd_, POLLOUT, msLeft(end)))
            continue;
        return false;
    }
    return true;
}

// stallMs limits each wait for room and kMaxMillis the whole run. Since the full rest of a frame
// is offered each time, the result can pass total: with frames of 100 bytes and a total of 250, up
// to 300 may be sent.
size_t RawPeer::flood(const std::string& frame, size_t total, int stallMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(kMaxMillis);
    size_t sent = 0;
    size_t at = 0;
    while (sent < total && Clock::now() < end) {
        const ssize_t n = ::send(fd_, frame.data() + at, frame.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            // Continues inside the frame after a partial send and wraps at its end, so the stream
            // stays a sequence of whole frames. With 100 bytes, 60 sent leaves at = 60, and 40
            // more bring it back to 0.
            at = (at + static_cast<size_t>(n)) % frame.size();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd_, POLLOUT, clampMs(stallMs)))
            continue;
        break; // stalled, or closed
    }
    return sent;
}

size_t RawPeer::dribble(const std::string& bytes, size_t piece, int pauseMs, int ms)
{
    const auto end = Clock::now() + std::chrono::milliseconds(clampMs(ms));
    size_t at = 0;
    while (at < bytes.size() && Clock::now() < end) {
        // A piece of 0 counts as 1, and the last piece may be shorter: 10 bytes in pieces of 4 go
        // out as 4, 4 and 2.
        const size_t n = std::min(piece ? piece : 1, bytes.size() - at);
        const ssize_t sent = ::send(fd_, bytes.data() + at, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        // A full socket buffer ends the dribble as well; unlike send(), it does not wait for room.
        if (sent <= 0)
            break;
        at += static_cast<size_t>(sent);
        std::this_thread::sleep_for(std::chrono::milliseconds(clampMs(pauseMs)));
    }
    return at;
}

std::string RawPeer::read(int ms)
{
    if (!waitFor(fd_, POLLIN, clampMs(ms)))
        return "";
    char buf[65536];
    // One receive of at most 65536 bytes, so more may be waiting afterwards. A time-out, an
    // orderly close and an error all look the same here; closedWithin() tells them apart.
    const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

bool RawPeer::closedWithin(int ms)
{
    const auto end = Clock::now() + std::chrono::milliseconds(clampMs(ms));
    char buf[65536];
    for (;;) {
        if (!waitFor(fd_, POLLIN, msLeft(end)))
            return false;
        const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        // 0 is an orderly close. Errors such as a reset count as closed too, except those that
        // only mean "try again".
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return true;
    }
}

std::vector<std::unique_ptr<RawPeer>> openMany(const std::string& url, size_t n)
{
    std::vector<std::unique_ptr<RawPeer>> out;
    // Asking for more than kMaxConnections gives that many, without an error. If one connect
    // throws, the vector is unwound and the connections already open are closed.
    for (size_t i = 0; i < std::min(n, kMaxConnections); ++i)
        out.push_back(std::make_unique<RawPeer>(url));
    return out;
}

// ------------------------------------------------------------------- frames

std::string requestFrame(bool twoWay, int32_t target, int32_t method, const std::string& name,
                         const std::string& stringArgument)
{
    using namespace VORI::wire;
    // One-way requests carry the id 0 and use up no number.
    FrameWriter w(twoWay ? Kind::TwoWay : Kind::OneWay, twoWay ? nextRequest++ : 0, target, method, name,
                  nullptr, false);
    // An empty string leaves the argument out altogether, so the frame then has no values.
    if (!stringArgument.empty()) {
        const int32_t i0 = 0;
        w.writeString(&i0, stringArgument);
    }
    w.finish(1u << 31);
    return w.bytes();
}

std::string emptyRecordsFrame(int32_t target, size_t count)
{
    using namespace VORI::wire;
    FrameWriter w(Kind::OneWay, 0, target, 0, "records", nullptr, false);
    // The writer completes a request without values; the records are then appended as raw bytes,
    // which makes large counts cheap.
    w.finish(1 << 20);
    std::string bytes = w.bytes();
    bytes.reserve(bytes.size() + count * 6);
    for (size_t k = 0; k < count; ++k) {
        const int32_t index = static_cast<int32_t>(k & 0x7fffffff);
        // Each record takes 1 + 4 + 1 = 6 bytes: tag, index and end tag. That is the 6 in the
        // reserve above, so 1000 records add 6000 bytes.
        bytes += static_cast<char>(Tag::Record);
        bytes.append(reinterpret_cast<const char*>(&index), 4);
        bytes += static_cast<char>(Tag::RecordEnd);
    }
    // The length prefix must be written again, because it has to cover the records added after
    // finish().
    const uint32_t body = static_cast<uint32_t>(bytes.size() - kPrefixSize);
    std::memcpy(&bytes[0], &body, 4);
    return bytes;
}

// ------------------------------------------------------------------- /proc

namespace {

#if defined(__has_feature)
#define PROBE_HAS_FEATURE(name) __has_feature(name)
#else
// Stands in for compilers without __has_feature, where using it directly in an #if would not even
// parse.
#define PROBE_HAS_FEATURE(name) 0
#endif

#if defined(__SANITIZE_ADDRESS__) || PROBE_HAS_FEATURE(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#if defined(__SANITIZE_THREAD__) || PROBE_HAS_FEATURE(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#if PROBE_HAS_FEATURE(undefined_behavior_sanitizer)
constexpr bool kUndefinedSanitizer = true;
#else
constexpr bool kUndefinedSanitizer = false;
#endif
#undef PROBE_HAS_FEATURE

} // namespace

bool sanitized()
{
    return kAddressSanitizer || kThreadSanitizer;
}

size_t residentBytes(pid_t pid)
{
    return kilobytes(statusField(pid, "VmRSS:"));
}

size_t peakResidentBytes(pid_t pid)
{
    return kilobytes(statusField(pid, "VmHWM:"));
}

namespace {

// The descriptor numbers a process has open, ascending; false when its
// /proc entry cannot be read.
bool descriptorsOf(pid_t pid, std::vector<int>& fds)
{
    DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!d)
        return false;
    while (const dirent* e = ::readdir(d))
        if (e->d_name[0] != '.')
            fds.push_back(std::stoi(e->d_name));
    ::closedir(d);
    // lowestFreeDescriptor relies on this order; readdir promises none.
    std::sort(fds.begin(), fds.end());
    return true;
}

} // namespace

size_t openDescriptors(pid_t pid)
{
    std::vector<int> fds;
    descriptorsOf(pid, fds);
    return fds.size();
}

int lowestFreeDescriptor(pid_t pid)
{
    std::vector<int> fds;
    if (!descriptorsOf(pid, fds))
        return -1;
    // Walks up while the numbers have no gap: with 0, 1, 2 and 4 open the answer is 3.
    int fd = 0;
    for (const int open : fds)
        if (open == fd)
            ++fd;
    return fd;
}

bool limitDescriptors(pid_t pid, size_t count)
{
    // The soft limit only: a hard limit once lowered cannot be raised again
    // without privilege.
    rlimit limit{};
    // With no new limit given, this call only reads the current one, so that the hard limit is
    // written back unchanged.
    if (::prlimit(pid, RLIMIT_NOFILE, nullptr, &limit) != 0 || count > limit.rlim_max)
        return false;
    limit.rlim_cur = count;
    return ::prlimit(pid, RLIMIT_NOFILE, &limit, nullptr) == 0;
}

bool typeCheckerNeedsDescriptors()
{
    return kAddressSanitizer || kUndefinedSanitizer;
}

// ------------------------------------------------------------- ListeningPeer

ListeningPeer::ListeningPeer(const std::string& runtimeConfig, const std::string& token)
{
    // Together with the pid this gives each instance its own log and socket path, even when test
    // programs run side by side.
    static std::atomic<int> serial{0};
    const std::string stem = "/tmp/vori-probe-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
    logPath_ = stem + ".log";
    const std::string url = "unix://" + stem + ".sock";
    // Only the name of the variable goes on the command line; the token itself is passed in the
    // environment.
    std::vector<std::string> args = {VORI_TEST_PEER, "--config", runtimeConfig,
                                     "--listen",     url,        "VORI_PROBE_TOKEN"};
    std::vector<std::string> env = {"VORI_PROBE_TOKEN=" + token};
    // An inherited value is dropped so that the variable occurs once; 17 is the length of
    // "VORI_PROBE_TOKEN=".
    for (char** e = ::environ; *e; ++e)
        if (std::strncmp(*e, "VORI_PROBE_TOKEN=", 17) != 0)
            env.push_back(*e);
    // These pointers lead into the strings of args and env, so they are collected only after both
    // vectors are complete; a later push_back could move the strings.
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    int in[2], out[2];
    // With close-on-exec the child keeps just the copies dup2 makes as 0 and 1. If it also
    // inherited the write end of its own stdin, it would never see that end.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int rc = ::posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    if (rc != 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot start the test peer");
    }
    std::string line;
    char c = 0;
    // Reads one byte at a time up to the first newline, waiting up to ten seconds for each. An
    // early exit of the peer closes the pipe and ends the loop too.
    while (waitFor(out[0], POLLIN, 10000) && ::read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    ::close(out[0]);
    url_ = line;
    if (url_.empty())
        throw std::runtime_error("the test peer printed no URL: " + log());
}

ListeningPeer::~ListeningPeer()
{
    if (stdin_ >= 0)
        ::close(stdin_); // its end: the peer shuts down
    int status = 0;
    const auto end = Clock::now() + std::chrono::seconds(10);
    // Polls every 5 ms for about ten seconds, then kills the peer. The blocking waitpid after the
    // kill reaps it, so no zombie is left.
    while (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() > end) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::unlink(logPath_.c_str());
    if (url_.rfind("unix://", 0) == 0)
        ::unlink(url_.substr(7).c_str());
}

bool ListeningPeer::alive() const
{
    // Signal 0 only tests whether the process exists. A peer that has exited but is not yet reaped
    // still does, hence the look for state Z.
    return pid_ > 0 && ::kill(pid_, 0) == 0 && statusField(pid_, "State:").find('Z') == std::string::npos;
}

std::string ListeningPeer::log() const
{
    std::ifstream in(logPath_);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool ListeningPeer::logged(const std::string& text, int ms) const
{
    const auto end = Clock::now() + std::chrono::milliseconds(clampMs(ms));
    for (;;) {
        // Reads the whole file again on each round, and at least once, so ms = 0 is a plain check.
        if (log().find(text) != std::string::npos)
            return true;
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace vtest
