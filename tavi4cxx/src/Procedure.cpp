/*
 * Runs a procedure on the host and blocks the calling thread until the run ends in one way or
 * another. init hands the host a callback object; the host's answers come in through it, land in
 * the shared run state and wake the thread waiting in run. A run given up by time-out or abort is
 * cancelled on the host, and changed data is fetched before the outcome is reported. Argument
 * identifiers are fetched on demand and cached, and how the cache is emptied depends on whether
 * the procedure alone or the whole session closes.
 */
#include "Procedure.h"

#include <sstream>
#include <string>

#include "Logging.h"
#include "Session.h"
#include "Wire/Codes.h"

KELVO_DEFINE_LOGGER("tavi4cxx.Procedure")

namespace kelvo {

IProcedure::~IProcedure() = default;

} // namespace kelvo

namespace tavi4cxx {

namespace {

// Now plus ms; a negative ms is no deadline (null).
Common::Time deadlineAfter(int ms)
{
    // Zero is a real deadline that has passed by the first wait; only a negative value waits
    // without a limit.
    return ms >= 0 ? Common::Time::now() + Common::TimeDelta::fromMilliseconds(ms) : Common::Time();
}

// The earlier of two deadlines; null is none.
Common::Time earlier(const Common::Time& a, const Common::Time& b)
{
    // The null checks must come before the comparison, because null stands for "later than any
    // time". With 500 ms for the abort and 2000 ms left of the run the first wins; with -1 for the
    // abort the run's 2000 ms stay.
    if (a.isNull())
        return b;
    if (b.isNull())
        return a;
    return b < a ? b : a;
}

} // namespace

Procedure::Procedure(TAVI::IProcedure* remote, Session* session, const char* name)
    : InternalObject(ProcedureKind, session, name),
      remoteProcedure(remote),
      numberOfArguments(0),
      abortTimeout(-1)
{
    KELVO_TRACE(logger, name << ": ctor()");
    // Counted separately from this object, since the callback holds it too and may still deliver
    // an answer after the procedure is gone.
    shared = new ProcedureShared(session, name, session->getCallBackField());
}

Procedure::~Procedure()
{
    KELVO_TRACE(logger, getName() << ": dtor()");
    // Each slot is emptied before its reference is released, so nothing reached from the release
    // finds the old pointer. After either close method the slots are already null and the loop
    // does nothing.
    for (BaseData*& slot : argumentCache) {
        BaseData* held = slot;
        slot = nullptr;
        if (held)
            held->releaseRef();
    }
    shared.reset();
    callBack.reset();
    remoteProcedure.reset();
}

void Procedure::init()
{
    KELVO_TRACE(logger, getName() << ": init()");
    // The callback has to exist and be exported before initProcedure, which passes it to the host.
    callBack = new ProcedureCallBack(shared.get());
    Session* session = getSession();
    if (session->getCore())
        session->getCore()->exportObject(callBack.get(), nullptr, nullptr);
    try {
        KELVO_DEBUG(logger, getName() << ": wrapped.initProcedure()");
        numberOfArguments = shared->callHost("initProcedure", [&](TAVI::Status& status) {
            return remoteProcedure->initProcedure(callBack.get(), status);
        });
        // Checked before the cast below, where -1 would turn into an enormous cache size.
        if (numberOfArguments < 0)
            shared->localError(kelvo::MessageGeneral,
                               "initProcedure: The host answered a negative number of arguments.");
        argumentCache.assign(static_cast<size_t>(numberOfArguments), nullptr);
    } catch (const InternalException&) {
        shared->convertFailures("close", [&] { remoteProcedure->close(); });
        unexportCallBack();
        throw;
    }
}

// Used by a failed init and by both close methods. A second call does nothing, because the first
// one resets the pointer.
void Procedure::unexportCallBack()
{
    if (!callBack)
        return;
    try {
        callBack->unregister();
    } catch (...) {
        // The runtime may already be gone; the object is released either way.
    }
    callBack.reset();
}

int Procedure::getNumberOfArguments()
{
    KELVO_TRACE(logger, getName() << ": getNumberOfArguments");
    return numberOfArguments;
}

// The first request for an index goes to the host, later ones are answered from the cache. Each
// call adds a user reference for the caller, separate from the internal one the cache keeps.
kelvo::IData* Procedure::getArgument(int index)
{
    return shared->guard([&]() -> kelvo::IData* {
        // With three arguments the indices 0 to 2 pass. The check also protects the cast to an
        // unsigned index below.
        if (index < 0 || index >= numberOfArguments)
            shared->localError(kelvo::MessageInvalidUse, numberOfArguments == 0
                                                             ? "Procedure has no arguments."
                                                             : "Argument index out of bounds.");
        BaseData*& slot = argumentCache[static_cast<size_t>(index)];
        if (slot) {
            slot->_addRef();
            return slot;
        }
        Session* session = getSession();
        // Asked for only after the cache lookup, so an argument fetched earlier is returned
        // without needing the host.
        session->requireRemote();
        KELVO_DEBUG(logger, getName() << ":wrapped.getArgument(index " << index << ")");
        int32_t type = Wire::AnyKind;
        std::string name;
        Common::SmartPtr<TAVI::IData> remote(shared->callHost("getArgument", [&](TAVI::Status& status) {
            return remoteProcedure->getArgument(index, type, name, status);
        }));
        if (!remote)
            shared->localError(kelvo::MessageGeneral, "Argument could not be retrieved.");
        // An identifier that is already open is the one object for its name:
        // the host's second handle on it is closed again.
        BaseData* data = nullptr;
        auto open = session->getDataRegistry().find(name);
        if (open != session->getDataRegistry().end() && open->second.data) {
            data = open->second.data;
            shared->convertFailures("close", [&] { remote->close(); });
        } else {
            data = session->createData(remote.get(), type, name.c_str());
        }
        // One internal reference for the slot and one user reference for the caller. The slot is
        // filled only once nothing before it has thrown, so a failed fetch leaves it null and the
        // next call asks the host again.
        data->addRef();
        slot = data;
        data->_addRef();
        return data;
    });
}

int Procedure::run(std::vector<kelvo::IData*>& arguments, int timeoutMs)
{
    KELVO_INFO(logger, getName() << ": run(time out : " << timeoutMs << ")");
    return shared->guard(
        [&]() -> int {
            // Both argument checks run before prepareNewRun, so a refused call uses up no run
            // number and leaves no run to end.
            if (static_cast<int64_t>(arguments.size()) != numberOfArguments)
                shared->localError(kelvo::MessageInvalidUse, "Incorrect number of arguments.");
            for (size_t i = 0; i < arguments.size(); ++i) {
                if (!arguments[i]) {
                    std::ostringstream text;
                    text << "The argument at position " << i << " cannot be null.";
                    shared->localError(kelvo::MessageInvalidUse, text.str().c_str());
                }
            }
            Session* session = getSession();
            session->requireRemote();
            // The number is taken before the host is called: an answer that arrives before
            // waitForFinish starts already matches this run and is kept in the shared flags.
            const int runNr = shared->prepareNewRun();
            ProcedureShared::FinishStatus status;
            Common::Time deadline;
            int result = 0;
            try {
                // Flushed first so that the procedure works on what the client has written. The
                // host then gets the arguments by name, not as objects.
                session->flushAll(false, -1);
                std::vector<std::string> names;
                names.reserve(arguments.size());
                for (kelvo::IData* argument : arguments)
                    names.emplace_back(argument->getName());
                KELVO_DEBUG(logger, getName() << ": wrapped.run( runNr:" << runNr << ")");
                shared->convertFailures("run", [&] { remoteProcedure->run(runNr, names); });
                // The clock starts once the host has accepted the call. With 5000 ms, time spent
                // on flushing and sending is not taken from the 5000.
                deadline = deadlineAfter(timeoutMs);
                status = shared->waitForFinish(deadline, result);
            } catch (...) {
                // waitForFinish ends the run itself when it returns; this covers an exception on
                // the way there, such as a failed flush or send.
                shared->endRun();
                throw;
            }
            // A run given up is cancelled within what is left of its time-out.
            bool answered = false;
            switch (status) {
            case ProcedureShared::TimedOut:
                // The deadline has already been reached here, so the cancel is sent but its
                // confirmation gets practically no waiting time.
                answered = cancel(kelvo::MessageCommunication,
                                  "Time out while waiting for procedure to finish.", runNr, deadline);
                break;
            case ProcedureShared::Aborted:
                // The abort's time-out counts from this point, not from the call of abort. If
                // neither it nor the run has a limit, the wait for the confirmation has no
                // deadline.
                answered = cancel(kelvo::MessageAborted, "Procedure was aborted.", runNr,
                                  earlier(deadlineAfter(abortTimeout), deadline));
                break;
            case ProcedureShared::NotResponding:
                // Neither this case nor the next sends a cancel, as there is no host left to take
                // it. The message is handled at once, ahead of the fetch below.
                shared->storeLocalError(kelvo::MessageCommunication, "KELVO session does not respond.");
                shared->handleMessages();
                break;
            case ProcedureShared::ConnectionLost:
                shared->storeLocalError(kelvo::MessageCommunication, connectionLostText);
                shared->handleMessages();
                break;
            // Also covers a run that the host ended with an error: its status was stored on
            // arrival and is handled after the fetch.
            case ProcedureShared::Finished: answered = true; break;
            }
            // The changes are fetched now from a host that answered, or when
            // the run has no time-out to keep; else the next updateData
            // fetches them, so that a stopped host cannot hold the run past
            // its time-out. The run's own messages come first.
            std::vector<kelvo::Message> fetchFailure;
            if (answered || deadline.isNull())
                ErrorHandler::collect(fetchFailure, [&] { session->getChangedData(); });
            else
                session->setDataChanged();
            if (!fetchFailure.empty()) {
                // Both lists go into one exception; throwing the fetch failure alone would lose
                // the reason the run itself ended.
                std::vector<kelvo::Message> all;
                shared->moveMessagesTo(all);
                all.insert(all.end(), fetchFailure.begin(), fetchFailure.end());
                throw InternalException(std::move(all));
            }
            // After a time-out or an abort, result is still the initial 0, so the stored message
            // is what tells the caller that no result came.
            if (shared->hasError())
                shared->handleMessages();
            return result;
        },
        1);
}

// Takes the arguments up to the first null: (a, b, null, d) passes two, and d is ignored. The
// count is then checked by the other overload.
int Procedure::run(kelvo::IData* a1, kelvo::IData* a2, kelvo::IData* a3, kelvo::IData* a4, kelvo::IData* a5,
                   kelvo::IData* a6, kelvo::IData* a7, kelvo::IData* a8, int timeoutMs)
{
    std::vector<kelvo::IData*> arguments;
    for (kelvo::IData* a : {a1, a2, a3, a4, a5, a6, a7, a8}) {
        if (!a)
            break;
        arguments.push_back(a);
    }
    return run(arguments, timeoutMs);
}

bool Procedure::abort(int timeoutMs)
{
    KELVO_INFO(logger, getName() << ": aborted (timeout = " << timeoutMs << ")");
    // Set before the request wakes the waiting thread, which reads it to work out the cancel
    // deadline. Without a run in progress the answer is false, and the next run clears the
    // request.
    abortTimeout = timeoutMs;
    return shared->requestAbort();
}

bool Procedure::cancel(kelvo::KelvoMessageCode code, const char* message, int runNr,
                       const Common::Time& deadline)
{
    shared->storeLocalError(code, message);
    KELVO_DEBUG(logger, getName() << ": wrapped.cancelRun( runNr:" << runNr << ")");
    // A failed send leaves the run's message as the one reported.
    ErrorHandler::capture(
        [&] { shared->convertFailures("cancelRun", [&] { remoteProcedure->cancelRun(); }); });
    // Without WaitForProcedureCancel the answer is false at once, and run then postpones the fetch
    // if it has a time-out.
    return getSession()->getSessionConfig().getWaitForProcedureCancel() && shared->waitForCancel(deadline);
}

void Procedure::dropArguments()
{
    for (BaseData*& slot : argumentCache)
        slot = nullptr;
}

// Closes this procedure while its session lives on, so the cached identifiers have to be released
// properly.
void Procedure::onSingleClose()
{
    for (BaseData*& slot : argumentCache) {
        BaseData* held = slot;
        if (!held)
            continue;
        // The user may hold several references, so close is repeated until none is left. The
        // slot's internal reference keeps the object alive meanwhile.
        while (held->hasUserReferences())
            held->close();
        slot = nullptr;
        held->releaseRef();
    }
    unexportCallBack();
    shared->detachSession();
    // After the host was given up there is nobody to tell.
    Common::SmartPtr<TAVI::IProcedure> closing(std::move(remoteProcedure));
    // The handle was moved to a local before the call, so it is given up even when the host's
    // close fails.
    if (closing && !getSession()->isRemoteDropped())
        shared->convertFailures("close", [&] { closing->close(); });
}

// In contrast to onSingleClose, no close is sent to the host and no identifier is released; the
// handle is simply let go.
void Procedure::onSessionClose()
{
    dropArguments();
    remoteProcedure.reset();
    unexportCallBack();
    shared->detachSession();
}

} // namespace tavi4cxx
