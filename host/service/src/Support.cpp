// Conversions, the session's servant registry, and the road every call and
// callback takes past the trace, the faults and the hang gate.
#include <chrono>
#include <stdexcept>
#include <thread>

#include <log4cxx/logger.h>

#include "Servants.h"
#include "VORI/Exceptions.h"

namespace kvhost {

namespace {
log4cxx::LoggerPtr logger(log4cxx::Logger::getLogger("kvhost.Service"));
} // namespace

// Copies the flags and keeps the messages in their order, since proceedOrThrow reports the first
// one.
TAVI::Status toTavi(const kelvo3::Status& status)
{
    TAVI::Status out;
    out.flags = status.flags;
    for (const auto& [code, text] : status.messages) {
        TAVI::StatusMessage m;
        m.code = code;
        m.message = text;
        out.messages.push_back(std::move(m));
    }
    return out;
}

// Copies all value fields whatever the type says; nothing is checked or converted here.
kelvo3::Value fromTavi(const TAVI::Valuerecord& value)
{
    kelvo3::Value v;
    v.tag = value.type;
    v.dval = value.dval;
    v.ival = value.ival;
    v.sval = value.sval;
    return v;
}

void toTavi(const kelvo3::Value& value, TAVI::Valuerecord& out)
{
    out.type = value.tag;
    out.dval = value.dval;
    out.ival = value.ival;
    out.sval = value.sval;
}

kelvo3::FilterSpec fromTavi(const TAVI::Filter& filter)
{
    return {filter.domains, filter.elements};
}

// Builds a status with exactly one message, so the fault's flags, code and text reach the client
// as configured.
kelvo3::Status faultStatus(const kelvo3::Fault& fault)
{
    kelvo3::Status s;
    s.flags = fault.flags;
    s.messages.emplace_back(fault.code, fault.message);
    return s;
}

// ---------------- SessionCtx ----------------

namespace {
// One slot per thread. A getter returns a raw pointer, and another thread may release the servant
// before the reply is written; this reference keeps it alive until the thread holds its next
// servant or ends.
thread_local Common::SmartPtr<VORI::ISkeletonObject> t_replyObject;

// Expects a list already taken out of the ctx, so it runs without the mutex. Unregistering comes
// before the references are dropped, while the objects surely exist.
void withdraw(std::vector<Common::SmartPtr<VORI::ISkeletonObject>>& list)
{
    for (auto& s : list)
        s->unregister();
    list.clear();
}
} // namespace

SessionCtx::SessionCtx(Host& h, Common::SmartPtr<TAVI::ISessionCallback> cb,
                       Common::SmartPtr<VORI::IConnection> conn)
    : host(h),
      callback(std::move(cb)),
      connection(std::move(conn))
{}

SessionCtx::~SessionCtx()
{
    // Covers a ctx that goes away without shutdown; after a shutdown this is a repeated close.
    if (engine)
        engine->close();
}

std::optional<kelvo3::Fault> SessionCtx::fault(std::string_view method, const std::string& name,
                                               std::optional<int32_t> requestNr, std::optional<int32_t> seqNr,
                                               std::optional<int32_t> view)
{
    // The engine is null until createSession assigns it, so until then the host's faults are
    // matched directly.
    if (engine)
        return engine->matchFault(method, name, requestNr, seqNr, view);
    return host.faults()->match(method, name, requestNr, seqNr, view);
}

int32_t SessionCtx::nextViewNumber(const std::string& identifier)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A new key starts at zero and is incremented before it is returned, so the views of one
    // identifier count 1, 2, 3. Identifiers with the same upperKey share a count.
    return ++viewsOpened_[kelvo3::upperKey(identifier)];
}

// Returns false once shutdown has begun, and the servant is then not stored. The test and the
// insertion share the lock under which down_ is set, so nothing slips in behind the final
// releaseGroup.
bool SessionCtx::keep(const Common::SmartPtr<VORI::ISkeletonObject>& servant, Group group)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (down_)
        return false;
    (group == Group::Data ? data_ : procedures_).push_back(servant);
    return true;
}

void SessionCtx::holdForReply(const Common::SmartPtr<VORI::ISkeletonObject>& servant)
{
    t_replyObject = servant;
}

void SessionCtx::setSessionServant(VORI::ISkeletonObject* servant)
{
    std::lock_guard<std::mutex> lock(mutex_);
    session_ = servant;
    // Touches only the thread's own slot, so calling it with the mutex held can't deadlock.
    holdForReply(session_);
}

void SessionCtx::release(VORI::ISkeletonObject* servant)
{
    // Must be declared before the lock: locals are destroyed in reverse order, so the mutex is
    // released before this reference is dropped.
    Common::SmartPtr<VORI::ISkeletonObject> last; // freed outside the lock
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto* list : {&data_, &procedures_}) {
        for (auto it = list->begin(); it != list->end(); ++it) {
            if (it->get() == servant) {
                // Copied before the erase, as the list may hold the last reference and servant is
                // still used below. A servant found in neither list is ignored.
                last = *it;
                list->erase(it);
                servant->unregister();
                return;
            }
        }
    }
}

// Swaps the lists out under the lock and withdraws them outside it. A second call finds empty
// lists and does nothing.
void SessionCtx::releaseGroup(bool withProcedures)
{
    std::vector<Common::SmartPtr<VORI::ISkeletonObject>> data, procedures;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        data.swap(data_);
        if (withProcedures)
            procedures.swap(procedures_);
    }
    withdraw(data);
    withdraw(procedures);
}

// Runs its body once; later calls return at down_. Setting the flag before the sweep makes keep
// refuse servants from calls still in progress.
void SessionCtx::shutdown()
{
    Common::SmartPtr<VORI::ISkeletonObject> session;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (down_)
            return;
        down_ = true;
        session = session_;
        session_.reset();
    }
    // Stops a running procedure first: its answers must not outlive the servants.
    if (engine)
        engine->close();
    // Takes the same non-recursive mutex, so it has to stay outside the locked block above.
    releaseGroup(true);
    if (session)
        session->unregister();
}

// ---------------- calls and callbacks ----------------

std::optional<kelvo3::Fault> received(Host& host, SessionCtx* ctx, const char* object, const char* method,
                                      const std::string& name, Fields makeFields,
                                      std::optional<int32_t> requestNr, std::optional<int32_t> view)
{
    // The gate comes first, so a call held there is neither traced nor matched until it gets
    // through. Tracing precedes the fault, so even a call that crashes the host is on record.
    host.gate();
    if (host.tracing()) {
        nlohmann::json fields = makeFields();
        if (!name.empty())
            fields["name"] = name;
        if (requestNr)
            fields["requestNr"] = *requestNr;
        if (view)
            fields["view"] = *view;
        host.trace("call", object, method, fields);
    }
    // The empty argument is the sequence number, which requests don't have.
    std::optional<kelvo3::Fault> f = ctx ? ctx->fault(method, name, requestNr, {}, view)
                                         : host.faults()->match(method, name, requestNr, {}, view);
    if (!f)
        return f;
    LOG4CXX_INFO(logger, "fault on " << object << "." << method << " ('" << name << "')");
    if (f->action == kelvo3::Fault::Action::Crash)
        Host::crash();
    if (f->action == kelvo3::Fault::Action::Hang)
        host.hang();
    // Crash and Hang are dealt with here; the remaining actions are left to the caller, through
    // proceed, shortcut or deliver.
    return f;
}

// True means go on with the call; false means status holds the answer. Corrupt and TypeCode take
// the default branch, because they change a later result and don't stop the call.
bool proceed(Host& host, const std::optional<kelvo3::Fault>& fault, TAVI::Status& status)
{
    if (!fault)
        return true;
    switch (fault->action) {
    case kelvo3::Fault::Action::Delay:
        // A two-way answer is written by the dispatch thread: it can only wait here.
        std::this_thread::sleep_for(std::chrono::milliseconds(fault->ms));
        return true;
    case kelvo3::Fault::Action::Drop:
        // A two-way call can't simply go unanswered, so the thread waits here until the host stops
        // and then returns an error.
        host.holdUntilStopped();
        status = toTavi(kelvo3::Status::error(kelvo3::General, "The host is stopping."));
        return false;
    case kelvo3::Fault::Action::Error: status = toTavi(faultStatus(*fault)); return false;
    default: return true;
    }
}

// For methods without a Status parameter: the first message becomes the exception text, so an
// Error fault saying "busy" throws "busy".
void proceedOrThrow(Host& host, const std::optional<kelvo3::Fault>& fault)
{
    TAVI::Status status;
    if (!proceed(host, fault, status))
        throw std::runtime_error(status.messages.empty() ? "failed" : status.messages.front().message);
}

// True means the request is finished and the caller must stop: Drop answers nothing, Error answers
// through the callback given. Delay and Corrupt return false, since deliver applies them when it
// gets the same fault.
bool shortcut(const std::optional<kelvo3::Fault>& fault,
              const std::function<void(const kelvo3::Status&)>& answerError)
{
    if (!fault)
        return false;
    if (fault->action == kelvo3::Fault::Action::Drop)
        return true;
    if (fault->action == kelvo3::Fault::Action::Error) {
        answerError(faultStatus(*fault));
        return true;
    }
    return false;
}

namespace {
const char* corruptionName(kelvo3::Fault::Corruption c)
{
    switch (c) {
    case kelvo3::Fault::Corruption::Overrun: return "overrun";
    case kelvo3::Fault::Corruption::Count: return "count";
    case kelvo3::Fault::Corruption::Order: return "order";
    case kelvo3::Fault::Corruption::Seq: return "seq";
    case kelvo3::Fault::Corruption::Generation: return "generation";
    case kelvo3::Fault::Corruption::Kind: return "kind";
    case kelvo3::Fault::Corruption::Zero: return "zero";
    }
    return "?";
}

Corruption corruptionOf(const std::optional<kelvo3::Fault>& f)
{
    if (f && f->action == kelvo3::Fault::Action::Corrupt)
        return f->corruption;
    return std::nullopt;
}
} // namespace

// An empty Corruption never equals a value, so without a fault the number passes unchanged; the
// same holds for the helpers below.
int32_t echoed(int32_t requestNr, Corruption c)
{
    return c == kelvo3::Fault::Corruption::Generation ? requestNr + kelvo3::CORRUPT_NUMBER_SHIFT : requestNr;
}

int32_t sequenced(int32_t seqNr, Corruption c)
{
    return c == kelvo3::Fault::Corruption::Seq ? seqNr + kelvo3::CORRUPT_NUMBER_SHIFT : seqNr;
}

// Makes the list one entry too long, where an entry is per numbers. With per 2, {1,2,3,4} becomes
// {1,2,3,4,3,4}; with per 3, {5} holds no full entry and becomes {5,1}.
void miscount(std::vector<int32_t>& numbers, std::size_t per, Corruption c)
{
    if (c != kelvo3::Fault::Corruption::Count)
        return;
    if (numbers.size() < per || per == 0) {
        numbers.push_back(1); // nothing to repeat: one number too many
        return;
    }
    // Fixed before the loop, because size() grows with each push_back.
    const std::size_t last = numbers.size() - per;
    for (std::size_t i = 0; i < per; ++i)
        numbers.push_back(numbers[last + i]);
}

// Breaks the ascending order: {3,5,9} becomes {5,3,9} and {4} becomes {4,4}. An empty list stays
// empty.
void disorder(std::vector<int32_t>& ascending, Corruption c)
{
    if (c != kelvo3::Fault::Corruption::Order || ascending.empty())
        return;
    if (ascending.size() == 1)
        ascending.push_back(ascending[0]); // a repeat is out of order too
    else
        std::swap(ascending[0], ascending[1]);
}

int32_t overrunOffset(int32_t offset, int32_t total, std::size_t size, Corruption c)
{
    if (c != kelvo3::Fault::Corruption::Overrun)
        return offset;
    // With total 10 and a chunk of 4 the offset becomes 7, so the chunk ends at 11.
    return total - static_cast<int32_t>(size) + 1; // the chunk ends one past the total
}

// Despite the name, it returns the value configured in the fault, which need not be 0.
int32_t zeroed(int32_t answer, const std::optional<kelvo3::Fault>& fault)
{
    return corruptionOf(fault) == kelvo3::Fault::Corruption::Zero ? fault->value : answer;
}

// Sends one callback, combining the fault already found on the request with one matched for the
// callback itself.
void deliver(Host& host, SessionCtx* ctx, Outgoing out, const std::optional<kelvo3::Fault>& requestFault,
             const kelvo3::Status& status, std::function<void(const TAVI::Status&, Corruption)> send)
{
    // A delay on the request is carried out here and adds to one on the callback: 200 ms and 300
    // ms send after 500 ms.
    int32_t delay =
        requestFault && requestFault->action == kelvo3::Fault::Action::Delay ? requestFault->ms : 0;
    Corruption corruption = corruptionOf(requestFault);
    kelvo3::Status carried = status;
    std::optional<kelvo3::Fault> f =
        ctx ? ctx->fault(out.method, out.name, out.requestNr, out.seqNr, out.view)
            : host.faults()->match(out.method, out.name, out.requestNr, out.seqNr, out.view);
    if (f) {
        LOG4CXX_INFO(logger, "fault on callback " << out.method << " ('" << out.name << "')");
        switch (f->action) {
        case kelvo3::Fault::Action::Crash: Host::crash();
        case kelvo3::Fault::Action::Hang: host.hang();
        // The callback is never sent, but the trace still records it, marked as dropped.
        case kelvo3::Fault::Action::Drop:
            if (host.tracing()) {
                out.fields["requestNr"] = out.requestNr;
                out.fields["dropped"] = true;
                host.trace("callback", out.object, out.method, out.fields);
            }
            return;
        case kelvo3::Fault::Action::Error: carried = faultStatus(*f); break;
        case kelvo3::Fault::Action::Delay: delay += f->ms; break;
        // The callback's own corruption replaces the one taken from the request.
        case kelvo3::Fault::Action::Corrupt: corruption = f->corruption; break;
        default: break;
        }
    }
    // Owns copies of everything but the host, since it may run after deliver has returned; the
    // host must outlive the timer's job. It is mutable because the trace fields are filled in
    // inside.
    auto now = [&host, out = std::move(out), st = toTavi(carried), corruption,
                send = std::move(send)]() mutable {
        // Passed at sending time, so a hang that begins during the delay still applies to this
        // callback.
        host.gate();
        if (host.tracing()) {
            if (!out.name.empty())
                out.fields["name"] = out.name;
            out.fields["requestNr"] = out.requestNr;
            if (out.seqNr)
                out.fields["seqNr"] = *out.seqNr;
            if (out.view)
                out.fields["view"] = *out.view;
            if (st.flags != 0)
                out.fields["flags"] = st.flags;
            if (corruption)
                out.fields["corrupt"] = corruptionName(*corruption);
            host.trace("callback", out.object, out.method, out.fields);
        }
        // When the timer runs this, deliver's caller is no longer there to catch anything, so a
        // failed send is only logged.
        try {
            send(st, corruption);
        } catch (const std::exception& e) {
            LOG4CXX_WARN(logger, "callback " << out.method << " not sent: " << e.what());
        }
    };
    // Without a delay the callback is sent on this thread before deliver returns. A delayed one
    // can therefore be overtaken by callbacks delivered after it.
    if (delay > 0)
        host.timer().after(delay, std::move(now));
    else
        now();
}

} // namespace kvhost
