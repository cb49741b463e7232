/*
 * Plays the two ends of a protocol test. PeerParty makes the objects returned as results, calls
 * back the callback objects it receives, and reports the one-way calls that reach it as status
 * messages on the latest session callback. ClientParty calls the server, keeps the first object of
 * each interface that comes back and goes on to call those. Its receipts, from its own callbacks
 * and from the peer's reports, are gathered under a mutex until awaitReceipts compares them with
 * the expected list.
 */
#include "Parties.h"

#include <chrono>
#include <stdexcept>

namespace prototest {

// ---------------------------------------------------------------- peer

PeerParty::~PeerParty() = default;

// A two-way mismatch is thrown, so it travels back as the failure of that call. A one-way call has
// no reply, so its outcome, good or bad, goes through report().
void PeerParty::received(const char* interfaceName, const char* method, bool twoWay,
                         const std::string& mismatch)
{
    const std::string what = std::string(interfaceName) + "." + method;
    if (!twoWay)
        report(what, mismatch);
    else if (!mismatch.empty())
        throw std::runtime_error(what + " received wrong values: " + mismatch);
}

void PeerParty::report(const std::string& what, const std::string& mismatch)
{
    Common::SmartPtr<TAVI::ISessionCallback> channel;
    {
        // Only the copy is made under the lock. The call below can lead back into this party, on
        // the same thread with the loopback, and would then block on the mutex.
        std::lock_guard<std::mutex> lock(mutex_);
        channel = reports_;
    }
    // Until a session callback has arrived there is no channel, and the report is dropped.
    if (!channel)
        return;
    TAVI::Status status;
    // These flags are how the client's SessionCallback tells a report from an ordinary status
    // message.
    status.flags = REPORT_FLAGS;
    TAVI::StatusMessage message;
    // For a call "A.b" a match sends code 0 with the text "A.b"; a mismatch "x" sends code 1 with
    // "A.b: x". The receiver splits the text at the colon and the dot.
    message.code = mismatch.empty() ? 0 : 1;
    message.message = mismatch.empty() ? what : what + ": " + mismatch;
    status.messages.push_back(message);
    channel->onStatusMessage(status);
}

std::string PeerParty::checkArgument(TAVI::ISessionCallback* object)
{
    if (!object)
        return "null session callback; ";
    {
        // Stored before callAll, so that one-way calls arriving during it already have a channel
        // for their reports. A later session callback replaces this one.
        std::lock_guard<std::mutex> lock(mutex_);
        reports_ = object;
    }
    return callAll(object, *this);
}

// Every callback object that arrives is called back on every method.
std::string PeerParty::checkArgument(TAVI::IElementSpaceCallBack* object)
{
    return object ? callAll(object, *this) : "null argument; ";
}

std::string PeerParty::checkArgument(TAVI::IProcedureCallBack* object)
{
    return object ? callAll(object, *this) : "null argument; ";
}

std::string PeerParty::checkArgument(TAVI::IDataCallBack* object)
{
    return object ? callAll(object, *this) : "null argument; ";
}

std::string PeerParty::checkArgument(TAVI::IIteratorCallBack* object)
{
    return object ? callAll(object, *this) : "null argument; ";
}

template <class T>
T* PeerParty::make()
{
    // The object is built before the lock is taken. made_ then holds it until clear(), and the
    // caller gets a plain pointer.
    T* object = new T(*this);
    std::lock_guard<std::mutex> lock(mutex_);
    made_.emplace_back(object);
    return object;
}

TAVI::ISession* PeerParty::resultSession()
{
    return make<TestSession>();
}

TAVI::IData* PeerParty::resultData()
{
    return make<TestData>();
}

TAVI::IProcedure* PeerParty::resultProcedure()
{
    return make<TestProcedure>();
}

TAVI::IElementSpace* PeerParty::resultElementSpace()
{
    return make<TestElementSpace>();
}

TAVI::IIterator* PeerParty::resultIterator()
{
    return make<TestIterator>();
}

void PeerParty::clear()
{
    std::vector<Common::SmartPtr<VORI::IObject>> made;
    Common::SmartPtr<TAVI::ISessionCallback> reports;
    {
        // Both members are emptied under the lock, but unregistering and releasing happen after
        // it, so code run by them may use this party again.
        std::lock_guard<std::mutex> lock(mutex_);
        made.swap(made_);
        reports = reports_;
        reports_ = nullptr;
    }
    for (auto& object : made) {
        // Unregisters the skeletons before made goes out of scope and lets go of them; an object
        // that is not a skeleton is merely released.
        if (auto* skeleton = dynamic_cast<VORI::ISkeletonObject*>(object.get()))
            skeleton->unregister();
    }
}

// ---------------------------------------------------------------- client

// Takes the peer's reports out of the stream of onStatusMessage calls.
class ClientParty::SessionCallback : public TestSessionCallback {
public:
    explicit SessionCallback(ClientParty& owner) : TestSessionCallback(owner), owner_(owner) {}

    void onStatusMessage(const TAVI::Status& status) override
    {
        // Ordinary messages go on to the base class as test calls; reports must not, or they would
        // be checked as if they were one.
        if (status.flags != REPORT_FLAGS) {
            TestSessionCallback::onStatusMessage(status);
            return;
        }
        for (const TAVI::StatusMessage& m : status.messages) {
            // Undoes the text made in PeerParty::report: "A.b: x" gives "A.b", then "A" and "b".
            // Without a colon, find returns npos and the whole text is kept.
            const std::string what = m.message.substr(0, m.message.find(':'));
            // The temporary strings live until received() returns, so the pointers from c_str()
            // stay valid for it. On a mismatch the whole text is passed on, name included.
            owner_.received(what.substr(0, what.find('.')).c_str(), what.substr(what.find('.') + 1).c_str(),
                            false, m.code == 0 ? "" : m.message);
        }
    }

private:
    ClientParty& owner_;
};

ClientParty::ClientParty()
    : sessionCallback_(new SessionCallback(*this)),
      elementSpaceCallBack_(new TestElementSpaceCallBack(*this)),
      procedureCallBack_(new TestProcedureCallBack(*this)),
      dataCallBack_(new TestDataCallBack(*this)),
      iteratorCallBack_(new TestIteratorCallBack(*this))
{}

ClientParty::~ClientParty() = default;

// Throws nothing on a mismatch, whether the call was one-way or two-way; the text is saved for
// awaitReceipts. A receipt with wrong values still counts as received.
void ClientParty::received(const char* interfaceName, const char* method, bool, const std::string& mismatch)
{
    const std::string what = std::string(interfaceName) + "." + method;
    std::lock_guard<std::mutex> lock(mutex_);
    ++receipts_[what];
    if (!mismatch.empty())
        mismatches_ += what + " received wrong values: " + mismatch + "\n";
    changed_.notify_all();
}

// Hands out the same object on each call; the party goes on holding it, as with the other callback
// getters.
TAVI::ISessionCallback* ClientParty::argumentSessionCallback()
{
    return sessionCallback_.get();
}

TAVI::IElementSpaceCallBack* ClientParty::argumentElementSpaceCallBack()
{
    return elementSpaceCallBack_.get();
}

TAVI::IProcedureCallBack* ClientParty::argumentProcedureCallBack()
{
    return procedureCallBack_.get();
}

TAVI::IDataCallBack* ClientParty::argumentDataCallBack()
{
    return dataCallBack_.get();
}

TAVI::IIteratorCallBack* ClientParty::argumentIteratorCallBack()
{
    return iteratorCallBack_.get();
}

// The first object of each interface is kept for the calls on it; a later
// one must not replace a stub that a callAll is still using.
std::string ClientParty::keep(const Common::SmartPtr<TAVI::ISession>& object)
{
    if (!session_)
        session_ = object;
    // The base class gets each object, also one that was not stored here, and its result is passed
    // on.
    return Caller::keep(object);
}

std::string ClientParty::keep(const Common::SmartPtr<TAVI::IData>& object)
{
    if (!data_)
        data_ = object;
    return Caller::keep(object);
}

std::string ClientParty::keep(const Common::SmartPtr<TAVI::IProcedure>& object)
{
    if (!procedure_)
        procedure_ = object;
    return Caller::keep(object);
}

std::string ClientParty::keep(const Common::SmartPtr<TAVI::IElementSpace>& object)
{
    if (!elementSpace_)
        elementSpace_ = object;
    return Caller::keep(object);
}

std::string ClientParty::keep(const Common::SmartPtr<TAVI::IIterator>& object)
{
    if (!iterator_)
        iterator_ = object;
    return Caller::keep(object);
}

std::vector<VORI::ISkeletonObject*> ClientParty::callbackObjects() const
{
    return {sessionCallback_.get(), elementSpaceCallBack_.get(), procedureCallBack_.get(),
            dataCallBack_.get(), iteratorCallBack_.get()};
}

// The order matters: callAll stores returned objects through keep(), and the next stage needs
// them. If one is missing, the failures so far are returned together with the reason for stopping.
std::string ClientParty::callEverything(TAVI::IServer* server)
{
    std::string failures = callAll(server, *this);
    if (!session_)
        return failures + "no session to go on with";
    failures += callAll(session_.get(), *this);
    if (!data_ || !procedure_ || !elementSpace_)
        return failures + "no data, procedure or element space to go on with";
    failures += callAll(procedure_.get(), *this);
    failures += callAll(elementSpace_.get(), *this);
    failures += callAll(data_.get(), *this);
    // Checked only now, since an iterator may come from the calls just made.
    if (!iterator_)
        return failures + "no iterator to go on with";
    failures += callAll(iterator_.get(), *this);
    return failures;
}

std::string ClientParty::awaitReceipts(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(mutex_);
    // Reads receipts_, so it may run only with mutex_ held; wait_until holds it whenever it tests
    // the condition.
    const auto missingOnes = [this] {
        std::string missing;
        for (const std::string& expected : EXPECTED_RECEIPTS)
            if (!receipts_.count(expected))
                missing += expected + " ";
        return missing;
    };
    // The condition is tested before the first wait, so receipts that came earlier are not missed.
    // Mismatches do not end the wait.
    changed_.wait_until(lock, deadline, [&] { return missingOnes().empty(); });
    const std::string missing = missingOnes();
    // An empty result means that all expected receipts came and no mismatch was noted. If only
    // "A.b" is missing, the text starts with "missing: A.b" and the mismatches follow on the next
    // lines.
    return (missing.empty() ? "" : "missing: " + missing + "\n") + mismatches_;
}

// Lets go of the kept objects, so that keep() can store new ones. Receipts and mismatches stay and
// still count in a later awaitReceipts.
void ClientParty::clear()
{
    session_ = nullptr;
    data_ = nullptr;
    procedure_ = nullptr;
    elementSpace_ = nullptr;
    iterator_ = nullptr;
}

} // namespace prototest
