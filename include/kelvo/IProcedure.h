#pragma once

#include <vector>

#include "kelvo/Export.h"
#include "kelvo/Forward.h"
#include "kelvo/IKelvoObject.h"

/// @file
/// @brief kelvo::IProcedure, a procedure of the model project.

namespace kelvo {

/// @brief A procedure of the model project, opened with
/// ISession::openProcedure() and given back with close().
///
/// @par Errors
/// As for every object of a session (see ISession): reported to the
/// callback, then the neutral value. Texts begin with the procedure's name.
///
/// @par Threads
/// One application thread at a time, except abort(): a second thread may
/// call it while the first waits in run(). While a run waits, the host's
/// answer arrives on a thread of the runtime, which only wakes the waiting
/// thread. Two runs of one procedure at the same time are not supported.
class KELVO_API IProcedure : public virtual IKelvoObject {
public:
    ~IProcedure() override;

    virtual int getNumberOfArguments() = 0;
    /// @brief The identifier of argument index (0-based), with one more
    /// reference that the application gives back with its close(); closing
    /// the procedure gives back the ones still held. The same object for the
    /// same index.
    /// @return null after an error: code 4 "Procedure has no arguments." or
    ///   "Argument index out of bounds.", code 9 "Argument could not be
    ///   retrieved.", host failures.
    virtual IData* getArgument(int index) = 0;
    /// @brief Runs the procedure with the given actual arguments and waits
    /// for the host's result.
    ///
    /// Everything buffered is sent first, so the run sees what was written;
    /// afterwards the open objects are brought up to date with what the run
    /// changed. While it waits it checks once per heartbeat interval
    /// ("heartbeatInterval" of IConfig::getCommunicationConfig(), 1 s by
    /// default) that the host is alive. A run given up (time-out, abort) is
    /// cancelled at the host, see IConfig::getWaitForProcedureCancel().
    ///
    /// The time-out is kept whatever the host does: the heartbeats and the
    /// wait for the cancel's confirmation take no longer than what is left of
    /// it, so a run given up returns within its time-out (plus the few
    /// milliseconds of the cancel). The changes of a run given up are fetched
    /// at once only from a host that confirmed the cancel in time, or when
    /// the run has no time-out; else the next ISession::updateData() fetches
    /// them.
    /// @param arguments one identifier per argument, in order.
    /// @param timeoutMs how long to wait, in milliseconds; negative: no limit.
    /// @return the host's result, or 1 after an error: code 4 "Incorrect
    ///   number of arguments." (nothing is sent); code 7 "Time out while
    ///   waiting for procedure to finish."; code 3 "Procedure was aborted."
    ///   (a kelvo::Exception with which() 3 by default); code 7 "KELVO
    ///   session does not respond." after two heartbeats failed (the session
    ///   then has lost its host); code 7 "The connection to the host was
    ///   lost." as soon as the connection closes (see ISession); the host's
    ///   own errors of the run. The run's own message comes first, before
    ///   any failure of fetching the changes.
    virtual int run(std::vector<IData*>& arguments, int timeoutMs) = 0;
    /// @brief run() with the arguments up to the first null one.
    virtual int run(IData* a1 = nullptr, IData* a2 = nullptr, IData* a3 = nullptr, IData* a4 = nullptr,
                    IData* a5 = nullptr, IData* a6 = nullptr, IData* a7 = nullptr, IData* a8 = nullptr,
                    int timeoutMs = -1) = 0;
    /// @brief From another thread: stops the run in progress.
    /// @param timeoutMs how long the stopped run waits for the host to
    ///   confirm the cancel.
    /// @return true when a run was in progress; that run() then reports code
    ///   3. Without a run it does nothing to later runs. Throws nothing.
    virtual bool abort(int timeoutMs) = 0;
};

} // namespace kelvo
