/*
 * Sends one heartbeat through a session's stub and reduces the outcome to yes or no. The
 * completion handler turns each failure the runtime reports into an exception, and the catch
 * clauses around the call log it and let the probe answer false.
 */
#include "HeartbeatProbe.h"

#include <exception>
#include <string>

#include "Common/SmartPtr.h"
#include "Logging.h"
#include "TAVI/Stubs.h"
#include "TAVI/Tables.h"
#include "VORI/Exceptions.h"

KELVO_DEFINE_LOGGER("tavi4cxx.Session")

namespace tavi4cxx {

namespace {

// The heartbeat's own descriptor and a handler whose failures throw the
// runtime's exceptions.
const VORI::MethodDescriptor heartbeatMethod{0, "heartbeat"};

class Async_heartbeat_CompletionHandler : public VORI::ICompletionHandler {
public:
    void onResult(VORI::IArgumentReader* reply) override
    {
        // The heartbeat's reply carries no values, so reading goes straight from the field names
        // to the end of the fields.
        reply->setFieldNames(TAVI::SessionTables::heartbeat_REPLY);
        reply->endFields();
    }
    void onTimeOut(const std::wstring& message) override { throw VORI::TimeOutException(message); }
    void onRemoteNullPointer(const std::wstring& message) override
    {
        throw VORI::RemoteNullPointerException(message);
    }
    void onRemoteException(const std::wstring& message) override { throw VORI::RemoteException(message); }
    // Throwing here makes an exception raised by the host's own method count as a no as well.
    void onUserException(const int32_t& code, const std::wstring& message) override
    {
        throw VORI::UserException(code, message);
    }
};

} // namespace

bool HeartbeatProbe::answers(TAVI::ISession* remote, int32_t timeoutMs)
{
    if (!remote)
        return false;
    auto* stub = dynamic_cast<TAVI::SessionStub*>(remote);
    if (!stub)
        return true;
    try {
        // Declared before the request, which is given its address, so that the request is
        // destroyed first.
        Async_heartbeat_CompletionHandler handler;
        Common::SmartPtr<VORI::IRemoteRequest> request(
            stub->getRemoteObject()->createRequest(heartbeatMethod, &handler, timeoutMs));
        VORI::IArgumentWriter* writer = request->arguments();
        writer->setFieldNames(TAVI::SessionTables::heartbeat_REQUEST);
        writer->endFields();
        request->invoke();
        // Reached only when invoke came back without an exception.
        return true;
    } catch (const VORI::TimeOutException& e) {
        KELVO_ERROR(logger, "isRemoteAlive: timeout: " << e.what());
    } catch (const VORI::ConnectionLostException& e) {
        KELVO_ERROR(logger, "isRemoteAlive: connection lost: " << e.what());
    } catch (const std::exception& e) {
        KELVO_ERROR(logger, "isRemoteAlive: exception occured: " << e.what());
    } catch (...) {
        KELVO_ERROR(logger, "isRemoteAlive: an unknown exception occured ");
    }
    return false;
}

} // namespace tavi4cxx
