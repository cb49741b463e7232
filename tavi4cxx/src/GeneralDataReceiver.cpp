#include "GeneralDataReceiver.h"

#include <mutex>
#include <string>
#include <thread>

#include "Logging.h"

KELVO_DEFINE_LOGGER("tavi4cxx.GeneralDataReceiver")

namespace {
// How long a wait looks for the answer before it sleeps (the runtime's
// replies wait the same way).
constexpr int64_t spinMicros = 200;
} // namespace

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

void GeneralDataReceiver::waitForData(Common::TimeDelta& timeout, const char* what, ConnectionLoss* loss)
{
    const Common::Time deadline = Common::Time::now() + timeout;
    bool spun = false;
    bool lost = false;
    {
        ConnectionLoss::Watch watch(loss, *this);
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
            if (loss && loss->happened()) {
                lost = true;
                break;
            }
            KELVO_TRACE(logger, getName() << ": waiting for " << (what ? what : "") << " ("
                                          << timeout.microseconds() / 1000000 << " s)");
            // An answer usually comes within a round trip: look for a signal
            // for a short while before sleeping, which would add the
            // scheduler's wake-up to every wait.
            if (!spun) {
                spun = true;
                const uint32_t seen = signalCount();
                guard.unlock();
                const Common::Time spinEnd = Common::Time::now() + Common::TimeDelta(spinMicros);
                while (signalCount() == seen && Common::Time::now() < spinEnd)
                    std::this_thread::yield();
                guard.lock();
                continue;
            }
            // A signal that does not complete the data waits on to the same deadline.
            if (!waitUntil(deadline))
                break;
        }
        cancel();
    }
    if (lost)
        localError(kelvo::MessageCommunication, connectionLostText);
    localError(kelvo::MessageCommunication,
               (std::string("Timeout while waiting for ") + (what ? what : "") + ".").c_str());
}

} // namespace tavi4cxx
