#include "GeneralDataReceiver.h"

#include <mutex>
#include <string>

#include "Logging.h"

KELVO_DEFINE_LOGGER("tavi4cxx.GeneralDataReceiver")

namespace tavi4cxx {

GeneralDataReceiver::GeneralDataReceiver(kelvo::ICallBack** callbackField, const char* name)
    : ErrorHandler(callbackField, name)
{}

GeneralDataReceiver::~GeneralDataReceiver() = default;

void GeneralDataReceiver::cancel() {}

void GeneralDataReceiver::raiseStoredErrors()
{
    handleMessages();
}

void GeneralDataReceiver::waitForData(Common::TimeDelta& timeout, const char* what)
{
    const Common::Time deadline = Common::Time::now() + timeout;
    {
        Common::UniqueLock guard(getLock());
        for (;;) {
            if (hasError()) {
                guard.unlock();
                raiseStoredErrors();
                // Another thread took the messages between the unlock and
                // handleMessages: look again.
                guard.lock();
                continue;
            }
            if (isComplete())
                return;
            KELVO_TRACE(logger, getName() << ": waiting for " << (what ? what : "") << " ("
                                          << timeout.microseconds() / 1000000 << " s)");
            // A signal that does not complete the data waits on to the same deadline.
            if (!waitUntil(deadline))
                break;
        }
        cancel();
    }
    localError(kelvo::MessageCommunication,
               (std::string("Timeout while waiting for ") + (what ? what : "") + ".").c_str());
}

} // namespace tavi4cxx
