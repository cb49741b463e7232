#pragma once

#include <vector>

#include "kelvo/Export.h"
#include "kelvo/Forward.h"

/// @file
/// @brief kelvo::ISession, an open session on a model project.

namespace kelvo {

/// @brief An open session on a model project, from openSession() until
/// close().
///
/// @par Ownership
/// The application owns the session and ends it with close(), which deletes
/// it; never delete it. Every object the session hands out (identifiers,
/// procedures, elements, iterators) belongs to the session: give each back
/// with its own close() and never delete it; whatever is still open when the
/// session closes is closed with it, and no object of a session may be used
/// after its close().
///
/// @par Errors
/// Every operation reports a failure to the session's callback (see
/// ICallBack: by default, the exception of the message's code) and then
/// returns its neutral value (null, nothing). Common to all calls that talk
/// to the host: code 7 when the host does not answer within
/// IConfig::getTimeout(), code 9 for other failures of the call, and the
/// host's own codes and texts.
///
/// @par A lost host
/// When the connection to the host is lost (the host ended or was killed,
/// the connection broke), every wait for the host ends at once (flushes,
/// labels, set contents, procedure runs) with code 7 "<name>: The connection
/// to the host was lost.", and from then on every call that needs the host
/// reports the same code and text at once (a call that needs no host, such
/// as a read of a value already fetched, still works). The session stays
/// usable only to be closed: its close reports the loss once. A host that
/// stops answering without closing the connection (a stopped or hung
/// process) is noticed by the waits' own time-outs and by the heartbeats of
/// a procedure run.
///
/// @par Threads
/// Not thread-safe: use a session and all its objects from one application
/// thread at a time (they hold no locks of their own for the application).
/// The one exception is IProcedure::abort(), meant to be called from a second
/// thread while the first waits in IProcedure::run(). The host's answers
/// arrive on threads of the runtime, which only hand them to the waiting
/// application thread; no application code runs on them (callbacks run on
/// the application thread, see ICallBack). Separate sessions share no state
/// and may each have a thread of their own; let the first open of the
/// process return before other threads open sessions (it sets up logging,
/// unlocked).
///
/// The order of the operations is part of the binary interface.
class KELVO_API ISession {
public:
    virtual ~ISession();

    /// @brief Ends the session: sends and waits for everything buffered,
    /// closes every object still open, ends the host session, stops the host
    /// it started and deletes the session.
    ///
    /// It never stops half-way: the messages of every step that failed are
    /// handed to the callback once, at the end, after which the session is
    /// gone (with the default callback the first of them is thrown, the
    /// session already deleted). Closing twice is not allowed: the object no
    /// longer exists.
    virtual void close() = 0;

    /// @brief Closes every open identifier, locally and at the host, after
    /// sending what is buffered; the session and its procedures stay open,
    /// and "Integers" is made anew. Pointers to identifiers, elements and
    /// tuples handed out before are invalid afterwards.
    virtual void closeAllData() = 0;

    /// @brief Where failures of this session and all its objects go from now
    /// on.
    /// @param cb not owned: it must outlive its use; null restores the
    ///   default callback, which throws.
    virtual void setCallBack(ICallBack* cb) = 0;

    /// @name Opening identifiers and procedures
    /// Each open of a name returns the same object with one more reference,
    /// which the application gives back with the object's close(). Names are
    /// compared without regard to letter case; the object carries the
    /// spelling the host uses. A name that is not in the project gets the
    /// host's error and null.
    /// @{

    /// @brief An identifier of any kind.
    /// @throws (through the callback) code 4 "Session: The name argument
    ///   cannot be null."; code 9 "Session: Unexpected identifier type: N for
    ///   identifier X." for a kind this SDK does not support yet.
    virtual IData* openData(const char* name) = 0;
    /// @brief A set of labels or of integers ("Integers" is always there).
    /// @throws (through the callback) code 4 "Session: Symbol (already
    ///   retrieved) is not of requested type." when the name is open as
    ///   another kind; as openData().
    virtual ISetData* openSet(const char* name) = 0;
    /// @brief A scalar identifier. Errors as openSet().
    virtual IScalarData* openScalar(const char* name) = 0;
    /// @brief A multi-dimensional identifier. Errors as openSet().
    virtual IMultiDimData* openMultiDim(const char* name) = 0;
    /// @brief A procedure. Errors as openData().
    virtual IProcedure* openProcedure(const char* name) = 0;
    /// @}

    /// @brief Sends everything buffered, waits for the host's
    /// acknowledgements and brings every open object up to date with the
    /// changes the host reports (also those of procedure runs).
    ///
    /// Without anything written since the last update it makes no host call.
    /// @param timeoutSeconds above 0: one deadline for all its waits; 0 or
    ///   less: IConfig::getTimeout() for each wait.
    /// @throws (through the callback, once per call, all messages together)
    ///   code 7 "Session: Timeout while waiting for flushes to return." or
    ///   "... for new elementnumbers."; code 7 "Session: The connection to
    ///   the host was lost." at once when it is (see above); the host's
    ///   refusals of sent changes. Changes not yet sent stay buffered; the
    ///   session stays usable, unless its connection was lost.
    virtual void updateData(int timeoutSeconds) = 0;
    /// @brief updateData(), and appends to changed every open identifier the
    /// application holds that changed since the last update (by the host or
    /// by the application's own scalar writes), in name order; changed is not
    /// cleared first.
    virtual void updateData(std::vector<IData*>& changed, int timeoutSeconds) = 0;

    /// @brief Drops every change not yet sent, without talking to the host.
    /// Element handles and tuples of the session lose their elements (they
    /// read as invalid until set again). Reports nothing.
    virtual void clearBuffers() = 0;

    /// @brief The session's own copy of the configuration, valid until
    /// close(); read only.
    virtual const IConfig* getConfig() = 0;
};

} // namespace kelvo
