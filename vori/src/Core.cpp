/*
 * Runs the process side of a remote-call runtime over TCP and Unix stream sockets: it opens or
 * accepts connections, tracks which local objects peers may call, and builds the stubs and
 * requests used to call theirs. An outgoing connection goes through address parsing, a timed
 * connect and a handshake before the core adopts it; an incoming one waits in the listener's own
 * thread until its hello arrives, and is then adopted and acknowledged. The core's mutex guards
 * the connection, listener, export and name tables, while slow work such as joining threads or
 * closing peers runs after the tables have been changed and the lock released. Shutdown sets a
 * flag under that lock, and later additions check it there, so nothing slips into tables that were
 * already emptied.
 */
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <log4cxx/logger.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "Handshake.h"
#include "Runtime.h"

namespace VORI {

namespace {

log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("VORI.Core");

// Turns off Nagle's algorithm, which would otherwise hold back small request and reply frames
// while earlier data is unacknowledged. The result is ignored because a failure costs latency, not
// correctness.
void setNoDelay(int fd)
{
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

std::string addressText(const sockaddr* sa)
{
    char host[INET6_ADDRSTRLEN] = "?";
    uint16_t port = 0;
    if (sa->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        port = ntohs(in->sin_port);
        return std::string(host) + ":" + std::to_string(port);
    }
    // IPv6 text contains colons itself, so the brackets keep the port separable: ::1 with port 80
    // becomes [::1]:80, which parseEndpoint can split again at its last colon.
    if (sa->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        port = ntohs(in6->sin6_port);
        return "[" + std::string(host) + "]:" + std::to_string(port);
    }
    return "?";
}

// A resolved TCP address or a Unix-domain path, ready for socket().
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_UNSPEC;
};

// Turns a parsed endpoint into what socket(), bind() and connect() need, and throws if that is
// impossible. For TCP the name lookup may block, and connect() calls this before it sets its
// deadline, so that time is not counted against the connect timeout.
SocketAddress resolve(const Endpoint& ep)
{
    SocketAddress out;
    if (!ep.tcp) {
        sockaddr_un un{};
        un.sun_family = AF_UNIX;
        // The comparison is >= because the terminating zero must fit too: with a 108-byte
        // sun_path, as on Linux, the longest accepted path has 107 characters. The memcpy below
        // relies on this check.
        if (ep.path.size() >= sizeof un.sun_path)
            throw RuntimeException("unix socket path too long: '" + ep.path + "'");
        std::memcpy(un.sun_path, ep.path.c_str(), ep.path.size() + 1);
        std::memcpy(&out.storage, &un, sizeof un);
        out.length = sizeof un;
        out.family = AF_UNIX;
        return out;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const std::string port = std::to_string(ep.port);
    const int rc = ::getaddrinfo(ep.host.c_str(), port.c_str(), &hints, &res);
    if (rc != 0 || !res)
        throw RuntimeException("cannot resolve host '" + ep.host + "': " + ::gai_strerror(rc));
    // The first address found is the one used; there is no fallback to later results. It is copied
    // out because freeaddrinfo releases the whole list.
    std::memcpy(&out.storage, res->ai_addr, res->ai_addrlen);
    out.length = res->ai_addrlen;
    out.family = res->ai_family;
    ::freeaddrinfo(res);
    return out;
}

std::string endpointName(const Endpoint& ep)
{
    return ep.tcp ? "tcp " + ep.host + ":" + std::to_string(ep.port) : "unix " + ep.path;
}

// Receives the reply to a name lookup and stores the id through a pointer into the caller's frame,
// so it must not outlive that call. Each failure kind is turned into the matching exception.
class RegisterHandler : public ICompletionHandler {
public:
    explicit RegisterHandler(int32_t* id) : id_(id) {}
    void onResult(IArgumentReader* reply) override
    {
        // Field names are set before the read and closed after it, in the same order as the writer
        // side in lookup(), with index 0 naming the single field.
        reply->setFieldNames(wire::kLookupReplyFields);
        const int32_t i0 = 0;
        reply->readInt(&i0, id_);
        reply->endFields();
    }
    void onTimeOut(const std::wstring& m) override { throw TimeOutException(m); }
    void onRemoteNullPointer(const std::wstring& m) override { throw RemoteNullPointerException(m); }
    void onRemoteException(const std::wstring& m) override { throw RemoteException(m); }
    void onUserException(const int32_t& code, const std::wstring& m) override
    {
        throw UserException(code, m);
    }

private:
    int32_t* id_;
};

} // namespace

Endpoint parseEndpoint(const char* url)
{
    const std::string u = url ? url : "";
    const auto bad = [&u] {
        return RuntimeException("unsupported location '" + u +
                                "' (expected tcp://HOST:PORT or unix:///PATH)");
    };
    Endpoint ep;
    // rfind with position 0 can match at the very start and nowhere else, so this is a prefix test
    // that does not scan the whole string.
    if (u.rfind("unix://", 0) == 0) {
        ep.path = u.substr(7);
        if (ep.path.empty() || ep.path[0] != '/')
            throw bad();
        return ep;
    }
    if (u.rfind("tcp://", 0) != 0)
        throw bad();
    const std::string rest = u.substr(6);
    // The last colon is the separator, since an IPv6 host has colons of its own.
    const size_t colon = rest.rfind(':');
    if (colon == std::string::npos)
        throw bad();
    std::string host = rest.substr(0, colon);
    const std::string port = rest.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    // At most five digits means at most 99999, so strtoul cannot overflow, and signs or blanks
    // that it would accept are ruled out here. The range check that follows then rejects 65536 to
    // 99999.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
        throw bad();
    const unsigned long p = std::strtoul(port.c_str(), nullptr, 10);
    if (p > 65535)
        throw bad();
    ep.tcp = true;
    ep.host = host.empty() ? "127.0.0.1" : host;
    ep.port = static_cast<uint16_t>(p);
    return ep;
}

// ------------------------------------------------------------ remote side

IRemoteRequest* RemoteObjectImpl::createRequest(const MethodDescriptor& method, ICompletionHandler* handler,
                                                int32_t timeoutMs)
{
    return new RemoteRequestImpl(conn_.get(), id_, method, handler, timeoutMs);
}

// Ids are counted per exporting core, so the same number on two connections can mean two different
// objects. Both the connection and the id have to match; null or another implementation compares
// unequal.
bool RemoteObjectImpl::equals(const IRemoteObject* other) const
{
    const auto* o = dynamic_cast<const RemoteObjectImpl*>(other);
    return o && o->conn_.get() == conn_.get() && o->id_ == id_;
}

// A null handler is what makes the request one-way; it decides both the frame kind and how
// invoke() sends it. The exporter hook lets the writer turn objects passed as arguments into ids
// for this connection.
RemoteRequestImpl::RemoteRequestImpl(ConnectionImpl* c, int32_t target, const MethodDescriptor& method,
                                     ICompletionHandler* handler, int32_t timeoutMs)
    : conn_(c),
      handler_(handler),
      timeout_(timeoutMs),
      what_(handler ? "two-way" : "one-way", method.name),
      writer_(handler ? wire::Kind::TwoWay : wire::Kind::OneWay, 0, target, method.index,
              method.name ? method.name : "", c->charset(), true)
{
    writer_.setExporter(&ConnectionImpl::exportForWrite, c);
}

// Sends the request once. A one-way frame is completed here against the configured size limit,
// whereas a two-way call hands the open writer to the connection together with the handler for the
// reply.
void RemoteRequestImpl::invoke()
{
    if (invoked_)
        throw RuntimeException(what_.str() + " was already invoked");
    // Set before the connection is checked, so a request that failed on a lost connection cannot
    // be retried either; the caller has to create a new one.
    invoked_ = true;
    if (!conn_->isOpen())
        throw ConnectionLostException(conn_->peerName() + ": connection lost");
    if (handler_) {
        conn_->call(writer_, handler_, timeout_, what_);
        return;
    }
    writer_.finish(conn_->config().maxFrameBytes());
    conn_->sendOneWay(writer_, timeout_, what_);
}

// Asks the peer's register for an object by name, using an ordinary two-way request to a fixed
// target id. Returns null when the name is unknown, and throws if the call itself fails.
IRemoteObject* RegisterImpl::lookup(const char* name)
{
    if (!name)
        throw RuntimeException("lookup of a null name");
    int32_t id = 0;
    // Both id and handler live on this stack frame, and id is read right after invoke(), so the
    // request has to be finished by the time invoke() returns.
    RegisterHandler handler(&id);
    const MethodDescriptor lookupMethod{0, wire::kLookupMethod};
    Common::SmartPtr<IRemoteRequest> req(new RemoteRequestImpl(
        conn_.get(), wire::kRegisterId, lookupMethod, &handler, conn_->config().getConnectTimeout()));
    IArgumentWriter* w = req->arguments();
    w->setFieldNames(wire::kLookupFields);
    const int32_t i0 = 0;
    w->writeString(&i0, name);
    w->endFields();
    req->invoke();
    // Id 0 stands for no object, as in findName() on the serving side. An id this connection has
    // not recorded as announced is treated the same way, so no stub is built for it.
    if (id == 0 || !conn_->isAnnounced(id))
        return nullptr;
    return new RemoteObjectImpl(conn_.get(), id);
}

// ---------------------------------------------------------------- listener

namespace {

// How long accepting pauses when the process has no descriptor or memory
// left for a new connection.
constexpr int64_t kAcceptPauseMs = 100;
// Connections accepted per round, so that pending handshakes keep their turn.
constexpr int kAcceptsPerRound = 64;
constexpr int64_t kWarningPeriodMs = 10000;
// The values index the per-kind arrays in warnThrottled(), so a flood of one kind does not hide
// the first warning of the other.
enum Warning { Refusing = 0, Exhausted = 1 };
constexpr const char* kNoDescriptorLeft = "the host has no file descriptor left for the connection";

// Holds one descriptor in reserve. When the process runs out, acceptReady() closes it to free a
// slot, accepts one waiting connection into that slot, refuses it and opens the spare again.
int openSpare()
{
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

} // namespace

ListenerImpl::ListenerImpl(CoreImpl* core, int fd, std::string url, bool tcp, std::string unixPath,
                           std::string token)
    : core_(core),
      fd_(fd),
      url_(std::move(url)),
      tcp_(tcp),
      unixPath_(std::move(unixPath)),
      token_(std::move(token))
{}

ListenerImpl::~ListenerImpl()
{
    close();
}

// Creates the wake-up and spare descriptors before the thread, because the accept loop uses both
// without a lock. If this throws, listen() cleans up through close().
void ListenerImpl::start()
{
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0)
        throw RuntimeException(std::string("cannot listen at '") + url_ + "': " + std::strerror(errno));
    spareFd_ = openSpare();
    // Held while the thread object is assigned, so a close() running at the same time sees either
    // no thread or a complete one to join.
    Common::LockGuard g(m_);
    try {
        thread_ = std::thread([this] { acceptLoop(); });
    } catch (const std::exception& e) {
        throw RuntimeException("cannot listen at '" + url_ + "': cannot start a thread: " + e.what());
    }
}

// Stops accepting and releases the socket. The first caller does the work; the exchange makes
// later calls, such as the one from the destructor, return at once.
void ListenerImpl::close()
{
    Common::LockGuard g(m_);
    if (closed_.exchange(true))
        return;
    // The loop may be asleep in poll() without a timeout, and setting the flag does not wake it;
    // the write makes its wake descriptor readable.
    if (wakeFd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }
    if (thread_.joinable()) {
        // A thread cannot join itself, and destroying a joinable std::thread ends the process, so
        // a close() that runs on the accept thread detaches it instead.
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
    ::close(fd_);
    for (int fd : {wakeFd_, spareFd_})
        if (fd >= 0)
            ::close(fd);
    // bind() leaves a file at the path that outlives the socket, and a later bind() to the same
    // path would fail with EADDRINUSE.
    if (!unixPath_.empty())
        ::unlink(unixPath_.c_str());
}

// Logs at most one warning per kind in each 10-second period and counts the rest. With events at
// 0, 3, 7 and 12 seconds, the first is logged, the next two are counted, and the last is logged
// with "and 2 more". The state has no lock because the accept thread is its one user.
void ListenerImpl::warnThrottled(int kind, const std::string& text)
{
    const Common::Time now = Common::Time::now();
    if (!nextWarning_[kind].isNull() && now < nextWarning_[kind]) {
        ++unlogged_[kind];
        return;
    }
    const size_t more = unlogged_[kind];
    unlogged_[kind] = 0;
    nextWarning_[kind] = now + Common::TimeDelta::fromMilliseconds(kWarningPeriodMs);
    LOG4CXX_WARN(logger,
                 "listener " << url_ << ": " << text
                             << (more ? " (and " + std::to_string(more) + " more since the last warning)"
                                      : std::string()));
}

// Refuses a connection for which no connection object exists, and takes over the descriptor: it is
// closed on return.
void ListenerImpl::refuseRaw(int fd, const std::string& message)
{
    const std::string bytes = Handshake::refusal(wire::RefusalReason::Busy, message);
    // The accepted socket is blocking, so MSG_DONTWAIT keeps a slow peer from stalling the accept
    // thread, and MSG_NOSIGNAL turns a SIGPIPE into an ignored error.
    [[maybe_unused]] const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    // What came already (a hello) is read first: a close over unread bytes
    // resets the connection, which may overtake the refusal.
    char sink[4096];
    // The 16 rounds limit the drain to 64 KiB, so a peer that keeps sending cannot hold the accept
    // thread here.
    for (int i = 0; i < 16 && ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {}
    ::close(fd);
}

// Advances one waiting handshake without blocking for the rest of it. True means the entry is
// finished, whether adopted or refused, and the loop removes it; false keeps it until more bytes
// arrive or its deadline passes.
bool ListenerImpl::step(Pending& p)
{
    Handshake::Failure failure;
    switch (p.conn->takeHello(failure)) {
    case ConnectionImpl::Hello::Incomplete:
        if (Common::Time::now() < p.deadline)
            return false;
        p.conn->closeWith("handshake failed: no hello within " +
                              std::to_string(core_->config()->getConnectTimeout()) + " ms",
                          Severity::Warn, true);
        return true;
    case ConnectionImpl::Hello::Refused:
        p.conn->closeWith(failure.reason, failure.severity, true);
        return true;
    case ConnectionImpl::Hello::Accepted: break;
    }
    try {
        // Adoption comes before the acknowledgement, so a peer is told of success once the core
        // holds the connection, and still gets a refusal if the core is shut down or cannot start
        // it.
        core_->adopt(p.conn.get());
    } catch (const Exception& e) {
        p.conn->refuseHello("the host cannot take the connection now", std::string("refused: ") + e.what());
        return true;
    }
    p.conn->acknowledgeHello();
    return true;
}

// Takes waiting connections until none are left or the round's limit is reached. Returns false
// when the listening socket is of no further use; a shortage returns true and sets acceptAgain,
// which makes the loop pause.
bool ListenerImpl::acceptReady(std::vector<Pending>& pending, Common::Time& acceptAgain)
{
    for (int n = 0; n < kAcceptsPerRound; ++n) {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        const int c = ::accept4(fd_, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
        if (c < 0) {
            // Saved at once, because the close, accept and open calls below may overwrite errno
            // before it is reported.
            const int err = errno;
            if (err == EAGAIN || err == EWOULDBLOCK)
                return true;
            // Affects a single connection or call, not the listener. The retry still uses up one
            // of the round's 64 turns, so the loop stays bounded.
            if (err == EINTR || err == ECONNABORTED)
                continue;
            if (err == EMFILE || err == ENFILE) {
                // The spare descriptor lets the connection in only to refuse
                // it, so that its peer learns at once instead of waiting in
                // the backlog.
                int refused = -1;
                if (spareFd_ >= 0) {
                    ::close(spareFd_);
                    refused = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                    if (refused >= 0)
                        refuseRaw(refused, kNoDescriptorLeft);
                    spareFd_ = openSpare();
                }
                warnThrottled(Exhausted, std::string("accepting failed: ") + std::strerror(err) +
                                             "; connections are refused until descriptors are free again");
                // Go on if the trick worked and the spare is back. Otherwise the waiting
                // connection stays readable, and polling again without a pause would spin.
                if (refused >= 0 && spareFd_ >= 0)
                    continue;
                acceptAgain = Common::Time::now() + Common::TimeDelta::fromMilliseconds(kAcceptPauseMs);
                return true;
            }
            if (err == ENOBUFS || err == ENOMEM) {
                warnThrottled(Exhausted, std::string("accepting failed: ") + std::strerror(err));
                acceptAgain = Common::Time::now() + Common::TimeDelta::fromMilliseconds(kAcceptPauseMs);
                return true;
            }
            if (!closed_.load())
                LOG4CXX_WARN(logger, "listener " << url_ << " stopped: " << std::strerror(err));
            return false;
        }
        if (spareFd_ < 0)
            spareFd_ = openSpare();
        // errno is that of the openSpare() just above, since a negative spareFd_ here means it was
        // tried and failed. Other causes do not refuse the connection; it simply goes on without a
        // spare.
        if (spareFd_ < 0 && (errno == EMFILE || errno == ENFILE)) {
            // The spare went in a shortage (another thread took the descriptor
            // it freed): this connection's descriptor becomes the spare, or
            // the next connections would wait in the backlog unanswered.
            const int err = errno;
            // Closes c, which frees the very descriptor that the next openSpare() needs.
            refuseRaw(c, kNoDescriptorLeft);
            spareFd_ = openSpare();
            warnThrottled(Exhausted, std::string("no spare descriptor: ") + std::strerror(err) +
                                         "; connections are refused until descriptors are free again");
            continue;
        }
        // At least 1, so a setting of zero does not refuse everyone and a negative one does not
        // become a huge size_t.
        const size_t cap = static_cast<size_t>(std::max(core_->config()->getMaxPendingConnections(), 1));
        if (pending.size() >= cap) {
            warnThrottled(Refusing, "refusing connections: " + std::to_string(pending.size()) +
                                        " wait for their handshake (maxPendingConnections)");
            refuseRaw(c, "too many connections wait for their handshake");
            continue;
        }
        std::string peer;
        if (tcp_) {
            setNoDelay(c);
            peer = "tcp " + addressText(reinterpret_cast<sockaddr*>(&addr));
        } else {
            peer = "unix " + unixPath_;
        }
        try {
            Common::SmartPtr<ConnectionImpl> conn(
                new ConnectionImpl(core_, c, peer, ConnectionImpl::Role::Server, token_));
            // The handshake gets the connect timeout, but at least 1 ms, so a zero or negative
            // setting still yields a deadline in the future.
            const int32_t wait = core_->config()->getConnectTimeout();
            pending.push_back(
                {conn, Common::Time::now() + Common::TimeDelta::fromMilliseconds(wait > 0 ? wait : 1)});
        } catch (const std::exception& e) {
            // The connection never took the descriptor.
            ::close(c);
            warnThrottled(Exhausted, "connection " + peer + " refused: " + e.what());
        }
    }
    return true;
}

// Body of the listener's thread. Each round builds the poll set, sleeps until an event or the
// nearest deadline, advances the handshakes and then accepts. After the listening socket has
// failed it keeps running until the remaining handshakes are done.
void ListenerImpl::acceptLoop()
{
    std::vector<Pending> pending;
    Common::Time acceptAgain; // accepting pauses until then
    std::vector<pollfd> fds;
    bool listening = true;
    while (!closed_.load() && (listening || !pending.empty())) {
        Common::Time now = Common::Time::now();
        const bool accepting = listening && (acceptAgain.isNull() || !(now < acceptAgain));
        Common::Time wake = accepting ? Common::Time() : acceptAgain;
        // Slot 0 is the wake descriptor, slot 1 the listening socket, and pending[i] sits in slot
        // 2 + i. During a pause slot 1 holds -1, which poll() skips, so the numbering stays the
        // same.
        fds.assign({pollfd{wakeFd_, POLLIN, 0}, pollfd{accepting ? fd_ : -1, POLLIN, 0}});
        for (const Pending& p : pending) {
            fds.push_back(pollfd{p.conn->descriptor(), POLLIN, 0});
            // A null time means nothing to wait for yet, so the first deadline replaces it and
            // later ones do so if they are earlier. If it stays null, poll() waits without limit.
            if (wake.isNull() || p.deadline < wake)
                wake = p.deadline;
        }
        int timeoutMs = -1;
        if (!wake.isNull()) {
            const int64_t left = (wake - now).microseconds();
            // Rounded up to whole milliseconds: 1500 microseconds become 2 ms. Rounding down would
            // wake the loop early and make it spin through zero timeouts until the deadline.
            timeoutMs = left > 0 ? static_cast<int>((left + 999) / 1000) : 0;
        }
        if (::poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) {
            LOG4CXX_WARN(logger, "listener " << url_ << " stopped: " << std::strerror(errno));
            break;
        }
        if (closed_.load())
            break;
        now = Common::Time::now();
        size_t kept = 0;
        for (size_t i = 0; i < pending.size(); ++i) {
            // An expired deadline calls step() even without an event, since that is where a silent
            // peer is timed out.
            const bool done = (fds[2 + i].revents != 0 || !(now < pending[i].deadline)) && step(pending[i]);
            // Moves the survivors to the front in their old order: if the second of three is done,
            // the third goes to index 1 and kept ends as 2.
            if (!done)
                pending[kept++] = std::move(pending[i]);
        }
        pending.resize(kept);
        if (!acceptAgain.isNull() && !(now < acceptAgain))
            acceptAgain = Common::Time();
        // Accepting comes last because it appends to pending, and the new entries have no slot in
        // this round's fds.
        if (accepting && (fds[1].revents & (POLLIN | POLLERR | POLLHUP)))
            listening = acceptReady(pending, acceptAgain);
    }
    // Peers still in their handshake are told that it is over instead of being left to run into
    // their own timeout.
    for (Pending& p : pending)
        p.conn->closeWith("listener closed", Severity::Debug, true);
}

// -------------------------------------------------------------------- core

IConfig* ICore::standardConfig()
{
    return new ConfigImpl();
}

ICore* ICore::createInstance(IResourceResolver*, IConfig* config)
{
    return new CoreImpl(config);
}

CoreImpl::CoreImpl(IConfig* config) : config_(ConfigImpl::copyOf(config)) {}

CoreImpl::~CoreImpl()
{
    shutdown(0);
}

// The answer can be outdated as soon as the lock is released. It serves to fail early; adopt() and
// listen() test the flag again under the lock that covers their insertion.
void CoreImpl::checkOpen()
{
    Common::LockGuard g(m_);
    checkOpenLocked();
}

// The caller must hold m_, as exportObject() does, so that the check and the change that follows
// form one step.
void CoreImpl::checkOpenLocked()
{
    if (shut_)
        throw RuntimeException("the runtime core is shut down");
}

IChildProcessFactory* CoreImpl::getChildProcessFactory()
{
    return new ChildProcessFactoryImpl(this);
}

void CoreImpl::setConnectionClosedHandler(std::function<void(IConnection*)> handler)
{
    Common::LockGuard g(m_);
    closedHandler_ = std::move(handler);
}

// Copies the handler under the lock and calls it without, so a slow handler does not block the
// other core methods. Exceptions stop here and are logged, because the closing connection has no
// use for them.
void CoreImpl::connectionClosed(ConnectionImpl* c)
{
    std::function<void(IConnection*)> h;
    {
        Common::LockGuard g(m_);
        h = closedHandler_;
    }
    if (!h)
        return;
    try {
        h(c);
    } catch (const std::exception& e) {
        LOG4CXX_WARN(logger, "connection-closed handler failed: " << e.what());
    } catch (...) {
        LOG4CXX_WARN(logger, "connection-closed handler failed");
    }
}

// Makes the core an owner of the connection and starts it. Throws if the core is shut down or the
// start fails, and then the connection is no longer in the table.
void CoreImpl::adopt(ConnectionImpl* c)
{
    Common::SmartPtr<ConnectionImpl> conn(c);
    {
        Common::LockGuard g(m_);
        // Tested under the same lock as the insertion: a connection is either in the table when
        // shutdown() empties it, or is turned away here.
        if (shut_) {
            conn->closeWith("the runtime core is shut down", ConnectionImpl::Level::Debug, true);
            throw ConnectionLostException("the runtime core is shut down");
        }
        connections_.push_back(conn);
    }
    try {
        conn->start();
    } catch (...) {
        // The dispatch thread may have started: joined here, unless its
        // last step already handed it to the core (dropConnection).
        conn->join();
        dropConnection(conn.get());
        throw;
    }
}

// Removes a connection from the table; a second call for the same one finds nothing and does
// nothing. Its threads are set aside, not joined, because one of them may be the caller.
void CoreImpl::dropConnection(ConnectionImpl* c)
{
    Common::SmartPtr<ConnectionImpl> last; // dropped outside the lock
    std::vector<std::thread> done;
    {
        Common::LockGuard g(m_);
        for (auto it = connections_.begin(); it != connections_.end(); ++it) {
            if (it->get() == c) {
                last = std::move(*it);
                *it = std::move(connections_.back());
                // The last entry fills the gap, so removal moves one element; the order of the
                // table has no meaning.
                connections_.pop_back();
                done.swap(endedThreads_);
                // Each drop joins the threads left by the one before: dropping A stores A's
                // threads, dropping B joins them and stores B's. The final set is joined by
                // shutdown().
                endedThreads_ = c->takeThreads();
                break;
            }
        }
    }
    // Past their last step: these joins are short.
    joinThreads(done);
}

// Returns a counted pointer, so the object survives a call in progress even if it is unexported
// meanwhile. An unknown id gives an empty pointer.
Common::SmartPtr<ISkeletonObject> CoreImpl::findExported(int32_t id)
{
    Common::LockGuard g(m_);
    auto it = exported_.find(id);
    return it == exported_.end() ? Common::SmartPtr<ISkeletonObject>() : it->second;
}

int32_t CoreImpl::findName(const std::string& name)
{
    Common::LockGuard g(m_);
    auto it = names_.find(name);
    return it == names_.end() ? 0 : it->second;
}

// Gives the id under which a peer can call back an object passed as an argument, exporting it on
// first use. Null and stubs fail the cast and are rejected.
int32_t CoreImpl::idForWrite(const IObject* object)
{
    auto* sk = dynamic_cast<ISkeletonObject*>(const_cast<IObject*>(object));
    if (!sk)
        throw RuntimeException("writeObject: only skeleton objects of this process can be sent, not a stub");
    if (!sk->isRegistered())
        exportObject(sk, nullptr, nullptr);
    else if (sk->getCore() != this)
        throw RuntimeException("writeObject: the object is exported by another core");
    return *sk->getObjectId();
}

// Enters the object in the table, which holds a reference until it is unexported or the core shuts
// down. Exporting it again in the same core changes nothing and keeps its id.
void CoreImpl::exportObject(ISkeletonObject* object, void*, void*)
{
    if (!object)
        throw RuntimeException("exportObject: null object");
    Common::LockGuard g(m_);
    checkOpenLocked();
    if (object->isRegistered()) {
        if (object->getCore() == this)
            return;
        throw RuntimeException("exportObject: the object is exported by another core");
    }
    // Ids count up and are not returned to a pool on unexport, so a peer that still holds an old
    // id does not reach a different object through it.
    const int32_t id = nextId_++;
    exported_[id] = object;
    object->setRegistration(id, this);
}

// Withdraws an object together with every name that leads to it. An object that is null or belongs
// to another core is left alone.
void CoreImpl::unexportObject(ISkeletonObject* object)
{
    if (!object)
        return;
    Common::SmartPtr<ICore> keep(this); // the object may hold the last reference
    Common::SmartPtr<ISkeletonObject> dropped;
    {
        Common::LockGuard g(m_);
        if (object->getCore() != this)
            return;
        const int32_t id = *object->getObjectId();
        auto it = exported_.find(id);
        if (it != exported_.end() && it->second.get() == object) {
            // Keeps the object alive past the erase, which may remove its last other reference, as
            // setRegistration() is still to be called on it. It is released after the lock, and
            // before keep lets go of the core.
            dropped = it->second;
            exported_.erase(it);
            // One object can have several names: if "a" and "b" both map to id 7, both go. erase()
            // returns the next position, which keeps the iteration valid.
            for (auto n = names_.begin(); n != names_.end();)
                n = n->second == id ? names_.erase(n) : std::next(n);
        }
        object->setRegistration(0, nullptr);
    }
}

// Exports the object if needed and binds the name to its id. A name already in use is rebound to
// the new object, while the old one stays exported.
void CoreImpl::registerName(const char* name, ISkeletonObject* object)
{
    if (!name || !object)
        throw RuntimeException("registerName: null name or object");
    exportObject(object, nullptr, nullptr);
    Common::LockGuard g(m_);
    names_[name] = *object->getObjectId();
}

// Builds a stub for an id received on this connection. Returns null for id 0, an id that was not
// announced there, or a connection of another type.
IRemoteObject* CoreImpl::resolveObject(IConnection* connection, int32_t id)
{
    auto* c = dynamic_cast<ConnectionImpl*>(connection);
    if (!c || id == 0 || !c->isAnnounced(id))
        return nullptr;
    return new RemoteObjectImpl(c, id);
}

// Empties the tables under the lock, then takes everything down without it; a repeated call
// returns at once. The self-reference is skipped when the count is already zero, as in a call from
// the destructor, because dropping it again would destroy the core a second time.
void CoreImpl::shutdown(int32_t)
{
    // A skeleton calling this may hold the core's last reference.
    Common::SmartPtr<ICore> keep(refCount() > 0 ? this : nullptr);
    std::vector<Common::SmartPtr<ConnectionImpl>> conns;
    std::vector<std::thread> ended;
    std::vector<Common::SmartPtr<ListenerImpl>> listeners;
    std::unordered_map<int32_t, Common::SmartPtr<ISkeletonObject>> taken;
    {
        Common::LockGuard g(m_);
        if (shut_)
            return;
        shut_ = true;
        conns.swap(connections_);
        ended.swap(endedThreads_);
        listeners.swap(listeners_);
        taken.swap(exported_);
        names_.clear();
    }
    // Let go in the order the objects were given their ids.
    std::vector<std::pair<int32_t, Common::SmartPtr<ISkeletonObject>>> exported(
        std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
    // The hash map has no useful order, so the entries are sorted by id before they are let go.
    std::sort(exported.begin(), exported.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    // Listeners go first: closing one normally waits for its accept thread, so no handshake is
    // still using the core when the connections are closed.
    for (auto& l : listeners)
        l->close();
    // All connections are closed before any is joined, so they wind down side by side and the
    // waits do not add up.
    for (auto& c : conns)
        c->closeWith("runtime shut down", ConnectionImpl::Level::Debug, true);
    for (auto& c : conns) {
        c->join();
        // After the join, because until then the connection's threads may still call into the
        // core. Whoever holds the connection longer no longer reaches the core through it.
        c->detachCore();
    }
    joinThreads(ended);
    // Runs once the connection threads have ended. Objects the program still holds would otherwise
    // go on naming a core that is gone.
    for (auto& e : exported)
        e.second->setRegistration(0, nullptr);
    exported.clear();
}

// Connects, shakes hands and returns the peer's register, from which objects are looked up. One
// deadline covers both waits: with 5000 ms allowed and 1200 ms spent connecting, the handshake has
// 3800 ms left.
IObjectRegister* CoreImpl::connect(const char* location, const char* extra)
{
    checkOpen();
    const Endpoint ep = parseEndpoint(location);
    const SocketAddress sa = resolve(ep);
    // Non-blocking for the connect phase, so that poll() can limit the wait; the flag is cleared
    // once connected.
    const int fd = ::socket(sa.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        throw RuntimeException(std::string("cannot create a socket: ") + std::strerror(errno));
    const std::string peer = endpointName(ep);
    const int32_t timeoutMs = config_->getConnectTimeout();
    const Common::Time deadline = Common::Time::now() + Common::TimeDelta::fromMilliseconds(timeoutMs);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa.storage), sa.length) < 0) {
        if (errno != EINPROGRESS && errno != EAGAIN) {
            // Taken before close(), which may overwrite errno.
            const std::string err = std::strerror(errno);
            ::close(fd);
            throw ConnectionLostException("cannot connect to " + peer + ": " + err);
        }
        for (;;) {
            pollfd pfd{fd, POLLOUT, 0};
            const int64_t left = (deadline - Common::Time::now()).milliseconds();
            // A negative timeout would make poll() wait forever, so an expired deadline becomes 0,
            // a last look without waiting.
            const int pr = ::poll(&pfd, 1, left > 0 ? static_cast<int>(left) : 0);
            if (pr < 0 && errno == EINTR)
                continue;
            if (pr <= 0) {
                ::close(fd);
                throw TimeOutException("connecting to " + peer + " timed out after " +
                                       std::to_string(timeoutMs) + " ms");
            }
            break;
        }
        // A writable socket says that the attempt has ended, not that it succeeded; SO_ERROR holds
        // the outcome.
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            ::close(fd);
            throw ConnectionLostException("cannot connect to " + peer + ": " + std::strerror(err));
        }
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (ep.tcp)
        setNoDelay(fd);
    Common::SmartPtr<ConnectionImpl> conn(
        new ConnectionImpl(this, fd, peer, ConnectionImpl::Role::Client, ""));
    const int64_t left = (deadline - Common::Time::now()).milliseconds();
    // The handshake runs on the calling thread and must be over before adopt() starts the
    // connection. If connecting used up the time, it still gets 1 ms.
    conn->clientHandshake(extra ? extra : "", left > 0 ? static_cast<int32_t>(left) : 1);
    adopt(conn.get());
    return new RegisterImpl(conn.get());
}

// Serves the channel whose descriptor number the parent process left in the environment. Returns
// null if there is none or it is unusable. The variable is removed on success, so a second call
// finds nothing.
IConnection* CoreImpl::serveInheritedChannel()
{
    checkOpen();
    const char* v = std::getenv("VORI_CHANNEL_FD");
    if (!v || !*v)
        return nullptr;
    char* end = nullptr;
    const long fd = std::strtol(v, &end, 10);
    // Rejects trailing text such as 12x and numbers too large for an int before the cast; F_GETFD
    // then fails if the descriptor is not open.
    if (*end != '\0' || fd < 0 || fd > INT32_MAX || ::fcntl(static_cast<int>(fd), F_GETFD) < 0) {
        LOG4CXX_WARN(logger, "VORI_CHANNEL_FD does not name an open descriptor");
        return nullptr;
    }
    // Our own children must neither inherit the channel nor find its number.
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    ::unsetenv("VORI_CHANNEL_FD");
    Common::SmartPtr<ConnectionImpl> conn(
        new ConnectionImpl(this, static_cast<int>(fd), "parent", ConnectionImpl::Role::Server, ""));
    adopt(conn.get());
    return conn.get();
}

// Binds the socket, starts a listener thread and returns the listener, which the core's table
// keeps alive. A socket file already at a Unix path makes bind() fail, and the error is reported.
IListener* CoreImpl::listen(const char* url, const std::string& token)
{
    checkOpen();
    const Endpoint ep = parseEndpoint(url);
    const SocketAddress sa = resolve(ep);
    // Non-blocking: the listener accepts until nothing waits.
    const int fd = ::socket(sa.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        throw RuntimeException(std::string("cannot create a socket: ") + std::strerror(errno));
    if (ep.tcp) {
        // Allows a restart on the same port while old connections are still in TIME_WAIT.
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa.storage), sa.length) < 0 ||
        ::listen(fd, SOMAXCONN) < 0) {
        const std::string err = std::strerror(errno);
        ::close(fd);
        throw RuntimeException("cannot listen at '" + std::string(url) + "': " + err);
    }
    std::string real = url;
    if (ep.tcp) {
        sockaddr_storage bound{};
        socklen_t len = sizeof bound;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
        real = "tcp://" + addressText(reinterpret_cast<sockaddr*>(&bound));
    }
    // From here the listener owns the descriptor, so the throw below needs no close(): its
    // destructor closes the socket and removes the Unix path.
    Common::SmartPtr<ListenerImpl> l(new ListenerImpl(this, fd, real, ep.tcp, ep.tcp ? "" : ep.path, token));
    {
        Common::LockGuard g(m_);
        if (shut_)
            throw RuntimeException("the runtime core is shut down");
        listeners_.push_back(l);
    }
    try {
        l->start();
    } catch (...) {
        // Closed before it leaves the table, and without holding m_, since close() may have to
        // wait for a thread.
        l->close();
        Common::LockGuard g(m_);
        listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), l), listeners_.end());
        throw;
    }
    LOG4CXX_INFO(logger, "listening at " << real << (token.empty() ? "" : " (token required)"));
    return l.get();
}

} // namespace VORI
